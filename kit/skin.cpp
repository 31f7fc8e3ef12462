/*
 * Draws image skins with cairo and keeps them by name. DrawImagePart maps a source rectangle of a
 * surface onto a destination rectangle. An image list picks one equal-sized cell of its bitmap for
 * each widget state. An image frame cuts that cell into nine parts, so the corners keep their size
 * while the edges and the middle stretch. SkinPool builds skins from XML child elements, and a
 * skin draws nothing until Load has found its image.
 */
#include "kit/skin.h"

#include <pugixml.hpp>

#include "kit/app.h"
#include "kit/values.h"

namespace SOUI {

void DrawImagePart(cairo_t* cr, cairo_surface_t* src, double sx, double sy, double sw, double sh, double dx,
                   double dy, double dw, double dh) {
  // Empty or negative rectangles draw nothing, which also keeps the scale factors below from
  // dividing by zero.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  // Translating, then scaling, then placing the source at (-sx, -sy) in source space lands source
  // point (sx, sy) on (dx, dy); e.g. sw 10 and dw 30 scale x by 3.
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, src, -sx, -sy);
  cairo_pattern_t* p = cairo_get_source(cr);
  // Stretched parts sample their own pixels only; unscaled parts copy.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, (dw == sw && dh == sh) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_restore(cr);
}

bool SSkinImgList::Load(const pugi::xml_node& node) {
  name_ = FromUtf8(node.attribute("name").as_string());
  std::wstring src = FromUtf8(node.attribute("src").as_string());
  // At least one state, so the cell size divisions never divide by zero; "states=0" becomes 1.
  states_ = std::max(1, node.attribute("states").as_int(1));
  vertical_ = node.attribute("vertical").as_int(0) != 0;
  tile_ = node.attribute("tile").as_int(0) != 0;
  std::wstring map = FromUtf8(node.attribute("stateMap").as_string());
  if (!map.empty()) stateMap_ = ParseIntList(map, L'-');
  // Without an application singleton the image stays null and Load answers false, though the name
  // and other attributes are kept.
  if (SApplication* app = SApplication::getSingletonPtr()) image_ = app->LoadImage(src);
  return image_ != nullptr;
}

int SSkinImgList::CellWidth() const {
  if (!image_) return 0;
  // A horizontal strip divides the width: 120 px and 4 states give 30 px cells, with any remainder
  // dropped.
  return vertical_ ? image_->Width() : image_->Width() / states_;
}

int SSkinImgList::CellHeight() const {
  if (!image_) return 0;
  return vertical_ ? image_->Height() / states_ : image_->Height();
}

int SSkinImgList::CellOfState(int state) const {
  int cell = state;
  // States past the end of the map use their own number as the cell.
  if (state >= 0 && state < static_cast<int>(stateMap_.size())) cell = stateMap_[state];
  // Out-of-range cells fall back to cell 0; e.g. 2 states with map "0-3" send state 1 to cell 3,
  // then to 0.
  if (cell >= states_ || cell < 0) cell = 0;
  return cell;
}

void SSkinImgList::CellSource(int cell, double& sx, double& sy, double& sw, double& sh) const {
  sw = CellWidth();
  sh = CellHeight();
  sx = vertical_ ? 0 : sw * cell;
  sy = vertical_ ? sh * cell : 0;
}

void SSkinImgList::Draw(cairo_t* cr, const kit::Rect& r, int state) const {
  if (!image_) return;
  double sx, sy, sw, sh;
  CellSource(CellOfState(state), sx, sy, sw, sh);
  DrawImagePart(cr, image_->Surface(), sx, sy, sw, sh, r.left, r.top, r.Width(), r.Height());
}

bool SSkinImgFrame::LoadFrame(const pugi::xml_node& node) {
  // The frame's result is that of Load, but margins are read even when the image is missing.
  bool ok = Load(node);
  int mx = node.attribute("margin-x").as_int(0), my = node.attribute("margin-y").as_int(0);
  margin_[0] = margin_[2] = mx;
  margin_[1] = margin_[3] = my;
  // "margin" overrides margin-x/margin-y: four values are left, top, right, bottom; two are x then
  // y; one sets all; any other count keeps the margin-x/margin-y values.
  if (auto m = node.attribute("margin")) {
    auto v = ParseIntList(FromUtf8(m.as_string()));
    if (v.size() == 4) {
      for (int i = 0; i < 4; ++i) margin_[i] = v[i];
    } else if (v.size() == 2) {
      margin_[0] = margin_[2] = v[0];
      margin_[1] = margin_[3] = v[1];
    } else if (v.size() == 1) {
      for (int i = 0; i < 4; ++i) margin_[i] = v[0];
    }
  }
  return ok;
}

void SSkinImgFrame::Draw(cairo_t* cr, const kit::Rect& r, int state) const {
  if (!image_) return;
  double sx, sy, sw, sh;
  CellSource(CellOfState(state), sx, sy, sw, sh);
  // Margins never take more than the source or the destination holds.
  double l = margin_[0], t = margin_[1], rr = margin_[2], b = margin_[3];
  double dw = r.Width(), dh = r.Height();
  // Margins wider than the cell are both halved to fit: sw 20 with left 15 and right 10 gives 10
  // and 10.
  if (l + rr > sw) l = rr = sw / 2;
  if (t + b > sh) t = b = sh / 2;
  double dl = l, dr = rr, dt = t, db = b;
  // Destination margins shrink proportionally: dw 10 with margins 8 and 12 gives k 0.5, so 4 and
  // 6.
  if (dl + dr > dw) {
    double k = dw / (dl + dr);
    dl *= k;
    dr *= k;
  }
  if (dt + db > dh) {
    double k = dh / (dt + db);
    dt *= k;
    db *= k;
  }
  // Four boundaries give three spans per axis; zero-width spans are skipped by DrawImagePart.
  const double srcX[4] = {sx, sx + l, sx + sw - rr, sx + sw};
  const double srcY[4] = {sy, sy + t, sy + sh - b, sy + sh};
  const double dstX[4] = {double(r.left), r.left + dl, r.right - dr, double(r.right)};
  const double dstY[4] = {double(r.top), r.top + dt, r.bottom - db, double(r.bottom)};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      DrawImagePart(cr, image_->Surface(), srcX[col], srcY[row], srcX[col + 1] - srcX[col],
                    srcY[row + 1] - srcY[row], dstX[col], dstY[row], dstX[col + 1] - dstX[col],
                    dstY[row + 1] - dstY[row]);
}

int SkinPool::LoadSkins(const pugi::xml_node& node) {
  int n = 0;
  for (pugi::xml_node child : node.children()) {
    std::string kind = child.name();
    std::unique_ptr<ISkinObj> skin;
    if (kind == "imglist") {
      auto s = std::make_unique<SSkinImgList>();
      // The load result is ignored, so a named skin without an image is still added and simply
      // draws nothing.
      s->Load(child);
      skin = std::move(s);
    } else if (kind == "imgframe") {
      auto s = std::make_unique<SSkinImgFrame>();
      s->LoadFrame(child);
      skin = std::move(s);
    } else {
      continue;
    }
    // Unknown elements and nameless skins are skipped; a repeated name replaces and destroys the
    // earlier skin, yet still adds one to the count.
    if (skin->GetName().empty()) continue;
    skins_[skin->GetName()] = std::move(skin);
    ++n;
  }
  return n;
}

ISkinObj* SkinPool::Find(const std::wstring& name) const {
  auto it = skins_.find(name);
  // The pool keeps ownership; the pointer stays valid while that name's entry is not replaced.
  return it == skins_.end() ? nullptr : it->second.get();
}

}  // namespace SOUI
