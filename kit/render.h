// Reference-counted kit objects, the render factory and the image-decoder
// factories. Drawing is Cairo on ARGB32 image surfaces; every decoder
// factory decodes PNG through Cairo.
#pragma once

#include <cairo.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/win_types.h"

namespace SOUI {

class IObjRef {
 public:
  virtual long AddRef() = 0;
  virtual long Release() = 0;

 protected:
  virtual ~IObjRef() = default;
};

// A reference count starting at one; Release of the last one deletes.
template <class Base>
class TObjRefImpl : public Base {
 public:
  long AddRef() override { return ++refs_; }
  long Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<long> refs_{1};
};

// Holds one reference.
template <class T>
class CAutoRefPtr {
 public:
  CAutoRefPtr() = default;
  CAutoRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CAutoRefPtr(const CAutoRefPtr& o) : CAutoRefPtr(o.p_) {}
  CAutoRefPtr& operator=(const CAutoRefPtr& o) {
    if (o.p_) o.p_->AddRef();
    if (p_) p_->Release();
    p_ = o.p_;
    return *this;
  }
  ~CAutoRefPtr() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }
  // The address of the raw pointer, for factory functions that fill it
  // with a reference that this holder then owns.
  T** operator&() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A decoded picture: a premultiplied ARGB32 Cairo surface.
class IBitmap : public IObjRef {
 public:
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual cairo_surface_t* Surface() const = 0;
};

class IImgDecoderFactory : public IObjRef {
 public:
  // Decodes an image file held in memory; null when it cannot be read.
  virtual IBitmap* DecodeFromMemory(const void* data, std::size_t size) = 0;
  virtual const wchar_t* GetDescription() const = 0;
};

class IRenderFactory : public IObjRef {
 public:
  virtual IImgDecoderFactory* GetImgDecoderFactory() = 0;
  virtual void SetImgDecoderFactory(IImgDecoderFactory* factory) = 0;
  // Decodes through the decoder factory; null without one.
  virtual IBitmap* CreateBitmapFromMemory(const void* data, std::size_t size) = 0;
};

// The render factory (drawing through Cairo).
class SRenderFactory_Skia {
 public:
  static BOOL Create(IRenderFactory** out);
};

// The image-decoder factories. All of them decode PNG.
class SImgDecoderFactory_WIC {
 public:
  static BOOL Create(IImgDecoderFactory** out);
};
class SImgDecoderFactory_STB {
 public:
  static BOOL Create(IImgDecoderFactory** out);
};
class SImgDecoderFactory_PNG {
 public:
  static BOOL Create(IImgDecoderFactory** out);
};
class SImgDecoderFactory_GDIP {
 public:
  static BOOL Create(IImgDecoderFactory** out);
};

// Creates the decoder factory of that name ("imgdecoder-wic",
// "imgdecoder-stb", "imgdecoder-png", "imgdecoder-gdip"); any other name
// creates none and answers FALSE.
BOOL CreateImgDecoderFactory(const wchar_t* name, IImgDecoderFactory** out);

// Decodes a PNG held in memory into an owned surface (null on failure).
cairo_surface_t* DecodePng(const void* data, std::size_t size);

}  // namespace SOUI
