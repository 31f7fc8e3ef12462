/*
 * Decodes PNG bytes into ARGB32 Cairo surfaces and wraps them in reference-counted bitmaps. Every
 * decoder factory made here, whatever its name, is a PngDecoderFactory running DecodePng. The
 * render factory holds one decoder factory and passes each CreateBitmapFromMemory call to it,
 * answering null while it holds none. Each object starts with one reference, which goes to the
 * caller.
 */
#include "kit/render.h"

#include <cstring>
#include <string_view>

namespace SOUI {
namespace {

// A read cursor over the caller's buffer; pos only grows and never passes size.
struct PngReader {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
};

cairo_status_t ReadChunk(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // Written as a remainder so the sum cannot overflow. A short read fails the whole decode: size
  // 100, pos 96 and length 8 leave 4 < 8.
  if (r->size - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Owns the surface it is given and destroys it when the last reference is released.
class Bitmap : public TObjRefImpl<IBitmap> {
 public:
  explicit Bitmap(cairo_surface_t* s) : s_(s) {}
  ~Bitmap() override { cairo_surface_destroy(s_); }
  int Width() const override { return cairo_image_surface_get_width(s_); }
  int Height() const override { return cairo_image_surface_get_height(s_); }
  cairo_surface_t* Surface() const override { return s_; }

 private:
  cairo_surface_t* s_;
};

class PngDecoderFactory : public TObjRefImpl<IImgDecoderFactory> {
 public:
  explicit PngDecoderFactory(const wchar_t* desc) : desc_(desc) {}
  IBitmap* DecodeFromMemory(const void* data, std::size_t size) override {
    cairo_surface_t* s = DecodePng(data, size);
    return s ? new Bitmap(s) : nullptr;
  }
  const wchar_t* GetDescription() const override { return desc_; }

 private:
  // Kept as a pointer, not copied; MakeDecoder is only given string literals.
  const wchar_t* desc_;
};

class RenderFactory : public TObjRefImpl<IRenderFactory> {
 public:
  ~RenderFactory() override {
    if (decoder_) decoder_->Release();
  }
  // Hands out the held pointer without adding a reference.
  IImgDecoderFactory* GetImgDecoderFactory() override { return decoder_; }
  void SetImgDecoderFactory(IImgDecoderFactory* f) override {
    // The new factory gains its reference before the old one loses its, so setting the same
    // factory again cannot delete it; null clears it.
    if (f) f->AddRef();
    if (decoder_) decoder_->Release();
    decoder_ = f;
  }
  IBitmap* CreateBitmapFromMemory(const void* data, std::size_t size) override {
    return decoder_ ? decoder_->DecodeFromMemory(data, size) : nullptr;
  }

 private:
  IImgDecoderFactory* decoder_ = nullptr;
};

BOOL MakeDecoder(const wchar_t* desc, IImgDecoderFactory** out) {
  if (!out) return FALSE;
  *out = new PngDecoderFactory(desc);
  return TRUE;
}

}  // namespace

cairo_surface_t* DecodePng(const void* data, std::size_t size) {
  // Input shorter than the 8-byte PNG signature is refused before Cairo sees it.
  if (!data || size < 8) return nullptr;
  PngReader r{static_cast<const unsigned char*>(data), size, 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadChunk, &r);
  // Cairo answers an error surface rather than null on failure, so the status decides, and the
  // error surface must still be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    // Bring every picture to one format (RGB24 and others).
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Painting onto a new ARGB32 surface converts the pixels; the original is destroyed and the
    // copy is returned.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    s = argb;
  }
  return s;
}

BOOL SRenderFactory_Skia::Create(IRenderFactory** out) {
  if (!out) return FALSE;
  *out = new RenderFactory();
  return TRUE;
}

BOOL SImgDecoderFactory_WIC::Create(IImgDecoderFactory** out) { return MakeDecoder(L"imgdecoder-wic", out); }
BOOL SImgDecoderFactory_STB::Create(IImgDecoderFactory** out) { return MakeDecoder(L"imgdecoder-stb", out); }
BOOL SImgDecoderFactory_PNG::Create(IImgDecoderFactory** out) { return MakeDecoder(L"imgdecoder-png", out); }
BOOL SImgDecoderFactory_GDIP::Create(IImgDecoderFactory** out) { return MakeDecoder(L"imgdecoder-gdip", out); }

BOOL CreateImgDecoderFactory(const wchar_t* name, IImgDecoderFactory** out) {
  // Cleared first, so a FALSE answer given with a non-null out leaves it null.
  if (out) *out = nullptr;
  if (!name || !out) return FALSE;
  std::wstring_view n(name);
  if (n == L"imgdecoder-wic") return SImgDecoderFactory_WIC::Create(out);
  if (n == L"imgdecoder-stb") return SImgDecoderFactory_STB::Create(out);
  if (n == L"imgdecoder-png") return SImgDecoderFactory_PNG::Create(out);
  if (n == L"imgdecoder-gdip") return SImgDecoderFactory_GDIP::Create(out);
  return FALSE;
}

}  // namespace SOUI
