// Skins: an image list draws one equal cell per state; an image frame
// stretches its cell keeping the margins unscaled.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/backend.h"
#include "kit/render.h"

namespace pugi {
class xml_node;
}

namespace SOUI {

// The widget states a skin draws.
enum WndState { WndState_Normal = 0, WndState_Hover = 1, WndState_PushDown = 2, WndState_Disable = 3 };

class ISkinObj {
 public:
  virtual ~ISkinObj() = default;
  virtual const wchar_t* GetObjectClass() const = 0;
  virtual void Draw(cairo_t* cr, const kit::Rect& rect, int state) const = 0;
  // One cell's size.
  virtual int CellWidth() const = 0;
  virtual int CellHeight() const = 0;
  virtual int GetStates() const = 0;
  // The image cell a state draws (after the state map).
  virtual int CellOfState(int state) const = 0;
  const std::wstring& GetName() const { return name_; }

 protected:
  std::wstring name_;
};

class SSkinImgList : public ISkinObj {
 public:
  static const wchar_t* GetClassName() { return L"imglist"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  void Draw(cairo_t* cr, const kit::Rect& rect, int state) const override;
  int CellWidth() const override;
  int CellHeight() const override;
  int GetStates() const override { return states_; }
  int CellOfState(int state) const override;

  // Reads the skin's attributes; the image is looked up by its reference.
  bool Load(const pugi::xml_node& node);

 protected:
  CAutoRefPtr<IBitmap> image_;
  int states_ = 1;
  bool vertical_ = false;
  std::vector<int> stateMap_;
  bool tile_ = false;
  void CellSource(int cell, double& sx, double& sy, double& sw, double& sh) const;
};

class SSkinImgFrame : public SSkinImgList {
 public:
  static const wchar_t* GetClassName() { return L"imgframe"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  void Draw(cairo_t* cr, const kit::Rect& rect, int state) const override;
  bool LoadFrame(const pugi::xml_node& node);
  int MarginLeft() const { return margin_[0]; }
  int MarginTop() const { return margin_[1]; }
  int MarginRight() const { return margin_[2]; }
  int MarginBottom() const { return margin_[3]; }

 private:
  int margin_[4] = {0, 0, 0, 0};
};

// A named set of skins (the application's table, the system skins, or the
// skins a layout declares for itself).
class SkinPool {
 public:
  // Adds every skin element under node; answers the number added.
  int LoadSkins(const pugi::xml_node& node);
  ISkinObj* Find(const std::wstring& name) const;
  int Count() const { return static_cast<int>(skins_.size()); }

 private:
  std::map<std::wstring, std::unique_ptr<ISkinObj>> skins_;
};

// Draws part of a surface scaled into a destination rectangle.
void DrawImagePart(cairo_t* cr, cairo_surface_t* src, double sx, double sy, double sw, double sh, double dx,
                   double dy, double dw, double dh);

}  // namespace SOUI
