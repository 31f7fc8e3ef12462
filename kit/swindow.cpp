/*
 * Implements the widget tree. Each SWindow owns its children, points to its parent and host, and
 * takes its settings as name/value attribute strings. A "pos" string parses into items that
 * Resolver turns into child rectangles relative to the parent and to siblings. Painting clips to
 * each widget's rectangle, draws its skin and text, then its children in order, while hit testing
 * walks children in reverse so the last drawn wins. Invalidation, events and host skin lookups
 * only happen once a host is set through InsertChild or SetHost; until then they are skipped.
 */
#include "kit/swindow.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <cstdio>
#include <cwchar>

#include "kit/host_wnd.h"
#include "kit/text.h"
#include "kit/wnd_core.h"
#include "platform/debug_output.h"

namespace SOUI {

// ---------------------------------------------------------------- events

EventArgs::EventArgs(SWindow* s) : sender(s), idFrom(s ? s->GetID() : 0) {
  // nameFrom points into the event's own copy of the name, not into the widget.
  if (s) nameStore_ = s->GetName();
  nameFrom = nameStore_.c_str();
}

// ------------------------------------------------------------ positions

namespace {

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// An empty number counts as 0, so "@" or "-" alone are valid; the whole token must be digits, so
// "12px" fails.
bool ParseNumber(const std::wstring& t, int& out) {
  if (t.empty()) {
    out = 0;
    return true;
  }
  wchar_t* end = nullptr;
  long v = std::wcstol(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != 0) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseItem(const std::wstring& raw, PosItem& it) {
  std::wstring t = Trim(raw);
  if (t.empty()) return false;
  // e.g. "sib.right@5:3" is sibling 5's right edge plus 3; the ":offset" part is optional and an
  // empty id reads as 0.
  if (t.rfind(L"sib.", 0) == 0) {
    // sib.EDGE@ID:OFFSET
    auto at = t.find(L'@');
    if (at == std::wstring::npos) return false;
    std::wstring edge = t.substr(4, at - 4);
    static const wchar_t* kEdges[] = {L"left", L"top", L"right", L"bottom"};
    it.sibEdge = -1;
    for (int i = 0; i < 4; ++i)
      if (edge == kEdges[i]) it.sibEdge = i;
    if (it.sibEdge < 0) return false;
    std::wstring rest = t.substr(at + 1);
    auto colon = rest.find(L':');
    if (!ParseNumber(rest.substr(0, colon), it.sibId)) return false;
    it.offset = 0;
    if (colon != std::wstring::npos && !ParseNumber(rest.substr(colon + 1), it.offset)) return false;
    it.kind = PosItem::kSib;
    return true;
  }
  // The first character picks the kind and the rest is the number: "-10" is 10 in from the
  // parent's end, "|-5" is 5 left of centre. A leading minus therefore never makes a negative
  // absolute value.
  wchar_t c = t[0];
  std::wstring rest = t.substr(1);
  switch (c) {
    case L'@': it.kind = PosItem::kSize; return ParseNumber(rest, it.offset);
    case L'|': it.kind = PosItem::kCenter; return ParseNumber(rest, it.offset);
    case L'[': it.kind = PosItem::kPrevEnd; return ParseNumber(rest, it.offset);
    case L'{': it.kind = PosItem::kPrevStart; return ParseNumber(rest, it.offset);
    case L']': it.kind = PosItem::kNextStart; return ParseNumber(rest, it.offset);
    case L'-': it.kind = PosItem::kFromEnd; return ParseNumber(rest, it.offset);
    // Plain numbers parse the whole token, so "10" is 10 from the parent's start.
    default: it.kind = PosItem::kAbs; return ParseNumber(t, it.offset);
  }
}

// Resolves the edges of a parent's children; references to siblings are
// followed in the order they need, forward ones included.
class Resolver {
 public:
  // Four slots per child, left, top, right, bottom, at index child*4+edge.
  Resolver(const CRect& parent, const std::vector<std::unique_ptr<SWindow>>& kids)
      : p_(parent), kids_(kids), val_(kids.size() * 4, 0), state_(kids.size() * 4, 0) {}

  CRect RectOf(int i) { return CRect{Edge(i, 0), Edge(i, 1), Edge(i, 2), Edge(i, 3)}; }

 private:
  int Start(int axis) const { return axis == 0 ? p_.left : p_.top; }
  int End(int axis) const { return axis == 0 ? p_.right : p_.bottom; }

  // Memoized recursion: state 1 marks an edge being resolved, so a reference loop ends by using
  // the parent's start on that axis, even for a right or bottom edge.
  int Edge(int i, int e) {
    int k = i * 4 + e;
    if (state_[k] == 2) return val_[k];
    if (state_[k] == 1) return Start(e % 2);  // a cycle: fall back to the parent's edge
    state_[k] = 1;
    int axis = e % 2;
    const PosSpec& pos = kids_[i]->GetPos();
    int v;
    // A widget without "pos" fills its parent.
    if (pos.count == 0) {
      v = e < 2 ? Start(axis) : End(axis);
    } else if (e < 2) {
      v = Coord(i, pos.items[e], axis);
    } else if (pos.count == 2 || pos.items[e].kind == PosItem::kSize) {
      int size = pos.count == 2 ? -1 : pos.items[e].offset;
      if (size < 0) {
        int w = 0, h = 0;
        kids_[i]->GetDesiredSize(w, h);
        size = axis == 0 ? w : h;
      }
      v = Edge(i, e - 2) + size;
    } else {
      v = Coord(i, pos.items[e], axis);
    }
    val_[k] = v;
    state_[k] = 2;
    return v;
  }

  int Coord(int i, const PosItem& it, int axis) {
    int n = static_cast<int>(kids_.size());
    switch (it.kind) {
      case PosItem::kAbs: return Start(axis) + it.offset;
      case PosItem::kFromEnd: return End(axis) - it.offset;
      case PosItem::kCenter: return (Start(axis) + End(axis)) / 2 + it.offset;
      // Previous and next are neighbours in child order, hidden ones included; the first child
      // measures from the parent's start and the last from its end.
      case PosItem::kPrevEnd: return (i > 0 ? Edge(i - 1, axis + 2) : Start(axis)) + it.offset;
      case PosItem::kPrevStart: return (i > 0 ? Edge(i - 1, axis) : Start(axis)) + it.offset;
      case PosItem::kNextStart: return (i + 1 < n ? Edge(i + 1, axis) : End(axis)) + it.offset;
      case PosItem::kSib:
        // The first other child with a matching id wins; an unknown id counts from the parent's
        // start.
        for (int j = 0; j < n; ++j)
          if (j != i && kids_[j]->GetID() == it.sibId) return Edge(j, it.sibEdge) + it.offset;
        return Start(axis) + it.offset;
      // A size item in a near-edge slot ignores its offset and takes the parent's start.
      case PosItem::kSize: return Start(axis);
    }
    return Start(axis);
  }

  CRect p_;
  const std::vector<std::unique_ptr<SWindow>>& kids_;
  std::vector<int> val_;
  std::vector<int> state_;  // 0 unknown, 1 resolving, 2 known
};

std::string Utf8Prefix(const std::wstring& text, int chars) {
  // The character count is clamped to the text length, giving the UTF-8 byte prefix that Pango's
  // byte indices need.
  return ToUtf8(text.substr(0, static_cast<std::size_t>(std::clamp<int>(chars, 0, static_cast<int>(text.size())))));
}

void SetSourceColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

}  // namespace

// Every comma splits, and an empty item fails; only two or four items are accepted, and out is
// unchanged on failure.
bool ParsePos(const std::wstring& text, PosSpec& out) {
  PosSpec p;
  std::vector<std::wstring> items;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(L',', start);
    items.push_back(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  if (items.size() != 2 && items.size() != 4) return false;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!ParseItem(items[i], p.items[i])) return false;
  p.count = static_cast<int>(items.size());
  out = p;
  return true;
}

// ---------------------------------------------------------------- SWindow

SWindow::SWindow() {
  if (SApplication* app = SApplication::getSingletonPtr()) font_ = app->GetDefaultFont();
}

SWindow::~SWindow() = default;

// Exact class-name comparison; a null class never matches.
bool SWindow::IsClass(const wchar_t* cls) const { return cls && std::wcscmp(GetObjectClass(), cls) == 0; }

SWindow* SWindow::GetChild(int index) const {
  return index >= 0 && index < GetChildrenCount() ? children_[index].get() : nullptr;
}

SWindow* SWindow::FindChildByName(const wchar_t* name, int depth) {
  // Depth 0 finds nothing, 1 searches direct children only, and a negative depth is unlimited;
  // each level's children are checked before any deeper level.
  if (!name || !*name || depth == 0) return nullptr;
  for (auto& c : children_)
    if (c->name_ == name) return c.get();
  for (auto& c : children_)
    if (SWindow* w = c->FindChildByName(name, depth < 0 ? -1 : depth - 1)) return w;
  return nullptr;
}

SWindow* SWindow::FindChildByID(int id, int depth) {
  if (depth == 0) return nullptr;
  for (auto& c : children_)
    if (c->id_ == id) return c.get();
  for (auto& c : children_)
    if (SWindow* w = c->FindChildByID(id, depth < 0 ? -1 : depth - 1)) return w;
  return nullptr;
}

// Only the first widget with that name is tested for the class; a mismatch or miss is logged and
// answers null.
SWindow* SWindow::FindChildByName2(const wchar_t* name, const wchar_t* cls, int depth) {
  SWindow* w = FindChildByName(name, depth);
  if (w && w->IsClass(cls)) return w;
  wchar_t msg[512];
  std::swprintf(msg, 512,
                L"FindChildByName2 Failed, no window of class [%ls] with name of [%ls] was found within [%d] levels",
                cls ? cls : L"", name ? name : L"", depth);
  OutputDebugStringW(msg);
  return nullptr;
}

void SWindow::SetWindowText(const wchar_t* text) {
  std::wstring t = text ? text : L"";
  // The text goes through the application's GetString first, so the stored text is what that
  // lookup returns.
  if (SApplication* app = SApplication::getSingletonPtr()) t = app->GetString(t);
  // Unchanged text neither relays out nor repaints.
  if (t == text_) return;
  text_ = t;
  // A widget sized by its content moves its neighbours.
  if (pos_.count == 2 || (pos_.count == 4 && ((pos_.items[2].kind == PosItem::kSize && pos_.items[2].offset < 0) ||
                                              (pos_.items[3].kind == PosItem::kSize && pos_.items[3].offset < 0))))
    RequestRelayout();
  Invalidate();
}

void SWindow::EnableWindow(BOOL enable, BOOL update) {
  bool e = enable != FALSE;
  if (enabled_ == e) return;
  enabled_ = e;
  // Clearing pushed stops a widget disabled mid-press from staying drawn pushed.
  if (!e) pushed_ = false;
  Invalidate();
}

BOOL SWindow::IsDisabled(BOOL checkParent) const {
  if (!enabled_) return TRUE;
  // With checkParent, any disabled ancestor makes this widget disabled.
  return checkParent && parent_ ? parent_->IsDisabled(TRUE) : FALSE;
}

void SWindow::SetVisible(BOOL visible, BOOL update) {
  bool v = visible != FALSE;
  if (visible_ == v) return;
  visible_ = v;
  if (!v) {
    // The host first, so that the hovered widget gets its mouse-leave; then
    // nothing of the hidden part keeps a hover or pushed look.
    if (host_) host_->OnWidgetHidden(this);
    DropPointerLook();
  }
  // The widget's own area and, when it disappears, what lies beneath.
  if (host_) host_->InvalidateWidget(parent_ ? parent_ : this);
  // What is under the pointer now may be another widget.
  if (host_) host_->OnVisibilityChanged();
}

void SWindow::DropPointerLook() {
  hover_ = pushed_ = false;
  for (auto& c : children_) c->DropPointerLook();
}

BOOL SWindow::IsVisible(BOOL checkParent) const {
  if (!visible_) return FALSE;
  return checkParent && parent_ ? parent_->IsVisible(TRUE) : TRUE;
}

int SWindow::GetState() const {
  // Disabled beats pushed, which beats hover; the result is the state index handed to skins.
  if (IsDisabled(TRUE)) return WndState_Disable;
  if (pushed_) return WndState_PushDown;
  if (hover_) return WndState_Hover;
  return WndState_Normal;
}

// While loading, pos changes do not relayout and nothing is invalidated; an unknown name or bad
// value answers E_FAIL and keeps the old value.
HRESULT SWindow::SetAttribute(const SStringW& name, const SStringW& value, BOOL loading) {
  SApplication* app = SApplication::getSingletonPtr();
  if (name == L"name") {
    name_ = value;
  } else if (name == L"id") {
    id_ = ParseInt(value, 0);
  } else if (name == L"pos") {
    PosSpec p;
    if (!ParsePos(value, p)) return E_FAIL;
    pos_ = p;
    if (!loading) RequestRelayout();
  } else if (name == L"skin") {
    // The host's skins are searched when there is a host, otherwise the application's; a named
    // skin not found is logged.
    skin_ = host_ ? host_->FindSkin(value) : (app ? app->GetSkin(value) : nullptr);
    if (!skin_ && !value.empty()) OutputDebugStringW((L"kit: skin not found: " + value).c_str());
  } else if (name == L"font") {
    // Each font attribute applies to the default font afresh, so earlier font attributes do not
    // accumulate.
    font_ = ApplyFontChanges(app ? app->GetDefaultFont() : FontSpec(), value);
  } else if (name == L"colorText") {
    auto c = ParseColor(value);
    if (!c) return E_FAIL;
    colorText_ = *c;
  } else if (name == L"cursor") {
    // Any name other than hand or ibeam gives the arrow.
    cursor_ = value == L"hand" ? kit::Cursor::Hand : (value == L"ibeam" ? kit::Cursor::IBeam : kit::Cursor::Arrow);
  } else if (name == L"text") {
    SetWindowText(value.c_str());
  } else if (name == L"visible" || name == L"show") {
    SetVisible(ParseBool(value), !loading);
  } else if (name == L"enable") {
    EnableWindow(ParseBool(value), !loading);
  } else if (name == L"disable") {
    EnableWindow(!ParseBool(value), !loading);
  } else if (name == L"focusable") {
    focusable_ = ParseBool(value);
  } else if (name == L"padding") {
    // Order is left, top, right, bottom, as ContentRect uses it; one value sets all, two set x
    // then y.
    auto v = ParseIntList(value);
    if (v.size() == 4) {
      for (int i = 0; i < 4; ++i) padding_[i] = v[i];
    } else if (v.size() == 2) {
      padding_[0] = padding_[2] = v[0];
      padding_[1] = padding_[3] = v[1];
    } else if (v.size() == 1) {
      for (int& p : padding_) p = v[0];
    } else {
      return E_FAIL;
    }
  } else if (name == L"align") {
    align_ = value == L"center" ? TextAlign::Center : (value == L"right" ? TextAlign::Right : TextAlign::Left);
  } else if (name == L"valign") {
    // "center" is accepted as a synonym for middle.
    valign_ = value == L"middle" || value == L"center" ? TextVAlign::Middle
              : value == L"bottom"                     ? TextVAlign::Bottom
                                                       : TextVAlign::Top;
  } else if (name == L"multiLines") {
    multiLines_ = ParseBool(value);
  } else if (name == L"lineWidth") {
    lineWidth_ = ParseInt(value, 0);
  } else {
    return E_FAIL;
  }
  if (!loading) Invalidate();
  return S_OK;
}

void SWindow::GetWindowRect(RECT* rc) const {
  if (rc) *rc = RECT{rect_.left, rect_.top, rect_.right, rect_.bottom};
}

void SWindow::UpdateChildrenPosition() {
  // A fresh Resolver per pass, so no edge is cached between layouts; each child's SetRect then
  // lays out its own children.
  Resolver r(rect_, children_);
  for (int i = 0; i < GetChildrenCount(); ++i) children_[i]->SetRect(r.RectOf(i));
  Invalidate();
}

void SWindow::RequestRelayout() {
  // A widget without a parent has no one to lay it out, so nothing happens.
  if (parent_) parent_->UpdateChildrenPosition();
}

void SWindow::SetRect(const CRect& rect) {
  rect_ = rect;
  UpdateChildrenPosition();
}

// Text, with padding, decides the size before the skin; the skin's cell is used only when there is
// no text.
void SWindow::GetDesiredSize(int& width, int& height) {
  width = height = 0;
  if (!text_.empty()) {
    MeasureText(text_, font_, width, height);
    width += padding_[0] + padding_[2];
    height += padding_[1] + padding_[3];
  } else if (skin_) {
    width = skin_->CellWidth();
    height = skin_->CellHeight();
  }
}

void SWindow::Invalidate() {
  if (host_) host_->InvalidateWidget(this);
}

BOOL SWindow::FireEvent(EventArgs& evt) { return host_ ? host_->DispatchEvent(evt) : FALSE; }

void SWindow::FireCommand() {
  EventCmd evt(this);
  FireEvent(evt);
}

void SWindow::InsertChild(std::unique_ptr<SWindow> child) {
  // Ownership moves into children_, and the host is passed down the whole added subtree.
  child->parent_ = this;
  child->SetHost(host_);
  children_.push_back(std::move(child));
}

void SWindow::SetHost(SHostWnd* host) {
  host_ = host;
  for (auto& c : children_) c->SetHost(host);
}

// Offset -1 is the previous sibling, +1 the next; outside the list gives null.
SWindow* SWindow::Sibling(int offset) const {
  if (!parent_) return nullptr;
  auto& kids = parent_->children_;
  for (std::size_t i = 0; i < kids.size(); ++i)
    if (kids[i].get() == this) {
      long j = static_cast<long>(i) + offset;
      return j >= 0 && j < static_cast<long>(kids.size()) ? kids[j].get() : nullptr;
    }
  return nullptr;
}

void SWindow::Draw(cairo_t* cr) {
  // Hidden or empty widgets skip their whole subtree.
  if (!visible_ || rect_.Width() <= 0 || rect_.Height() <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, rect_.left, rect_.top, rect_.Width(), rect_.Height());
  // Clips nest, so children are cut to their parent's rectangle.
  cairo_clip(cr);
  OnPaint(cr);
  for (auto& c : children_) c->Draw(cr);
  cairo_restore(cr);
}

SWindow* SWindow::HitTest(int x, int y) {
  if (!visible_ || !rect_.Contains(x, y)) return nullptr;
  // Reverse order so the child drawn last, on top, is hit first; a mouse-transparent widget passes
  // clicks only to its children.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (SWindow* w = (*it)->HitTest(x, y)) return w;
  return IsMouseTransparent() ? nullptr : this;
}

void SWindow::OnMouseEnter() {
  hover_ = true;
  Invalidate();
}

void SWindow::OnMouseLeave() {
  hover_ = false;
  Invalidate();
}

CRect SWindow::ContentRect() const {
  // Large padding can leave this rectangle empty or inverted.
  return CRect{rect_.left + padding_[0], rect_.top + padding_[1], rect_.right - padding_[2],
               rect_.bottom - padding_[3]};
}

int SWindow::DrawText(cairo_t* cr, const std::wstring& text, const CRect& r, TextAlign align, TextVAlign valign) {
  if (text.empty()) return 0;
  // -1 means no wrapping; multi-line text wraps at lineWidth capped to the rectangle, or at the
  // rectangle's width.
  int wrap = multiLines_ ? (lineWidth_ > 0 ? std::min(lineWidth_, r.Width()) : r.Width()) : -1;
  PangoLayout* layout = CreateTextLayout(text, font_, wrap);
  if (wrap > 0)
    pango_layout_set_alignment(layout, align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                       : align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                   : PANGO_ALIGN_LEFT);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  double x = r.left, y = r.top;
  // A wrapped block is placed by its wrap width, not its measured width: a 200 px rectangle, 120
  // px wrap and centre alignment give x = left + 40.
  if (wrap > 0) {
    // The wrapped block is centred in the rectangle as a whole.
    x = r.left + (r.Width() - wrap) / 2.0;
    if (align == TextAlign::Left) x = r.left;
    if (align == TextAlign::Right) x = r.right - wrap;
  } else if (align == TextAlign::Center) {
    x = r.left + (r.Width() - w) / 2.0;
  } else if (align == TextAlign::Right) {
    x = r.right - w;
  }
  if (valign == TextVAlign::Middle) y = r.top + (r.Height() - h) / 2.0;
  if (valign == TextVAlign::Bottom) y = r.bottom - h;
  int unknown = pango_layout_get_unknown_glyphs_count(layout);
  cairo_save(cr);
  SetSourceColor(cr, colorText_);
  // Floored to whole pixels before drawing.
  cairo_move_to(cr, std::floor(x), std::floor(y));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  // Answers the number of glyphs the font could not show.
  return unknown;
}

int SWindow::UnknownGlyphs() {
  if (text_.empty()) return 0;
  // The wrap width is kept at 1 or more for multi-line text.
  PangoLayout* layout = CreateTextLayout(text_, font_, multiLines_ ? std::max(1, lineWidth_ > 0 ? lineWidth_ : rect_.Width()) : -1);
  int n = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return n;
}

void SWindow::OnPaint(cairo_t* cr) {
  if (skin_) skin_->Draw(cr, rect_, GetState());
  DrawText(cr, text_, ContentRect(), align_, valign_);
}

// ---------------------------------------------------------------- SCaption

void SCaption::OnLButtonDown(int x, int y, const kit::InputEvent& ev) {
  // Starts a window move with the event's root coordinates and timestamp.
  if (host_ && host_->m_hWnd) kit::Backend()->BeginMoveDrag(host_->m_hWnd, ev.rootX, ev.rootY, ev.timeMs);
}

// ---------------------------------------------------------------- tabs

HRESULT STabPage::SetAttribute(const SStringW& name, const SStringW& value, BOOL loading) {
  if (name == L"title") {
    title_ = value;
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

HRESULT STabCtrl::SetAttribute(const SStringW& name, const SStringW& value, BOOL loading) {
  if (name == L"curSel") {
    curSel_ = ParseInt(value, 0);
    // While loading the index is only stored; OnCreated applies it.
    if (!loading) SetCurSel(curSel_);
    return S_OK;
  }
  if (name == L"tabHeight" || name == L"tabWidth" || name == L"animateSteps" || name == L"animateType" ||
      name == L"focusable" || name == L"dotted") {
    // Accepted so that loading does not fail, and ignored.
    return S_OK;  // no tab strip and no animation are drawn
  }
  return SWindow::SetAttribute(name, value, loading);
}

void STabCtrl::OnCreated() {
  int sel = curSel_;
  // With no pages both calls fail and curSel_ stays -1.
  curSel_ = -1;
  if (!SetCurSel(sel)) SetCurSel(0);  // a page that does not exist: the first
}

int STabCtrl::GetItemCount() const {
  int n = 0;
  for (auto& c : children_)
    if (c->IsClass(STabPage::GetClassName())) ++n;
  return n;
}

STabPage* STabCtrl::GetItem(int index) const {
  int n = 0;
  for (auto& c : children_)
    if (c->IsClass(STabPage::GetClassName()) && n++ == index) return static_cast<STabPage*>(c.get());
  return nullptr;
}

BOOL STabCtrl::SetCurSel(int index) {
  int count = GetItemCount();
  if (index < 0 || index >= count) return FALSE;
  // Pages are shown or hidden one by one, and hidden pages lose their hover and pushed look.
  for (int i = 0; i < count; ++i) GetItem(i)->SetVisible(i == index, TRUE);
  curSel_ = index;
  Invalidate();
  return TRUE;
}

// ---------------------------------------------------------------- text, image

SStatic::SStatic() {}

// Text only; a static's skin never sizes it.
void SStatic::GetDesiredSize(int& width, int& height) {
  width = height = 0;
  if (text_.empty()) return;
  MeasureText(text_, font_, width, height);
  width += padding_[0] + padding_[2];
  height += padding_[1] + padding_[3];
}

void SImageWnd::GetDesiredSize(int& width, int& height) {
  width = skin_ ? skin_->CellWidth() : 0;
  height = skin_ ? skin_->CellHeight() : 0;
}

// ---------------------------------------------------------------- image button

SImageButton::SImageButton() {
  align_ = TextAlign::Center;
  valign_ = TextVAlign::Middle;
}

void SImageButton::GetDesiredSize(int& width, int& height) {
  width = skin_ ? skin_->CellWidth() : 0;
  height = skin_ ? skin_->CellHeight() : 0;
}

void SImageButton::OnLButtonDown(int x, int y, const kit::InputEvent&) {
  if (IsDisabled(TRUE)) return;
  pushed_ = true;
  Invalidate();
}

void SImageButton::OnMouseMove(int x, int y) {
  bool inside = rect_.Contains(x, y);
  if (inside != hover_) {
    hover_ = inside;
    Invalidate();
  }
}

void SImageButton::OnLButtonUp(int x, int y) {
  bool wasPushed = pushed_;
  pushed_ = false;
  Invalidate();
  // A command fires only if the press began here and the release is inside while enabled and
  // visible; pressing then dragging out and releasing fires nothing.
  if (wasPushed && rect_.Contains(x, y) && !IsDisabled(TRUE) && IsVisible(TRUE)) FireCommand();
}

// ---------------------------------------------------------------- progress

HRESULT SProgress::SetAttribute(const SStringW& name, const SStringW& value, BOOL loading) {
  if (name == L"bkgndSkin") {
    bkgndSkin_ = host_ ? host_->FindSkin(value) : nullptr;
  } else if (name == L"posSkin") {
    posSkin_ = host_ ? host_->FindSkin(value) : nullptr;
  } else if (name == L"min") {
    min_ = ParseInt(value, 0);
  } else if (name == L"max") {
    max_ = ParseInt(value, 100);
  } else if (name == L"value") {
    value_ = ParseInt(value, 0);
  } else {
    return SWindow::SetAttribute(name, value, loading);
  }
  if (!loading) Invalidate();
  return S_OK;
}

BOOL SProgress::SetValue(int value) {
  // Clamping uses the smaller and larger bound, so a reversed range still clamps.
  value = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
  if (value != value_) {
    value_ = value;
    Invalidate();
  }
  return TRUE;
}

void SProgress::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  value_ = std::clamp(value_, std::min(min_, max_), std::max(min_, max_));
  Invalidate();
}

void SProgress::GetRange(int* min, int* max) const {
  if (min) *min = min_;
  if (max) *max = max_;
}

void SProgress::OnPaint(cairo_t* cr) {
  if (bkgndSkin_) bkgndSkin_->Draw(cr, rect_, WndState_Normal);
  // A reversed or empty range draws no position bar.
  if (posSkin_ && max_ > min_) {
    // The 64-bit product avoids overflow: width 200, range 0 to 100 and value 25 give 50 px.
    int w = static_cast<int>(static_cast<long long>(rect_.Width()) * (value_ - min_) / (max_ - min_));
    if (w > 0) posSkin_->Draw(cr, CRect{rect_.left, rect_.top, rect_.left + w, rect_.bottom}, WndState_Normal);
  }
  DrawText(cr, text_, ContentRect(), TextAlign::Center, TextVAlign::Middle);
}

// ---------------------------------------------------------------- edit

SEdit::SEdit() {
  focusable_ = true;
  cursor_ = kit::Cursor::IBeam;
  valign_ = TextVAlign::Middle;
}

HRESULT SEdit::SetAttribute(const SStringW& name, const SStringW& value, BOOL loading) {
  if (name == L"transparent") return S_OK;  // the edit never paints a background colour
  if (name == L"autoSel") {
    autoSel_ = ParseBool(value);
    return S_OK;
  }
  if (name == L"notifyChange") {
    notifyChange_ = ParseBool(value);
    return S_OK;
  }
  // An explicit "arrow" becomes the I-beam.
  if (name == L"cursor") return SWindow::SetAttribute(name, value == L"arrow" ? L"ibeam" : value, loading);
  return SWindow::SetAttribute(name, value, loading);
}

void SEdit::SetWindowText(const wchar_t* text) {
  // An edit shows what it is given, "@string/" and all.
  text_ = text ? text : L"";
  caret_ = anchor_ = static_cast<int>(text_.size());
  scroll_ = 0;
  Invalidate();
}

int SEdit::GetState() const {
  if (IsDisabled(TRUE)) return WndState_Disable;
  // A focused edit draws with the pushed-down skin state.
  if (focused_) return WndState_PushDown;
  if (hover_) return WndState_Hover;
  return WndState_Normal;
}

void SEdit::SetSel(int start, int end) {
  int n = static_cast<int>(text_.size());
  if (start < 0) start = 0;
  // A negative or too large end means the text's end, and start is capped at the length.
  if (end < 0 || end > n) end = n;
  anchor_ = std::min(start, n);
  caret_ = end;
  Invalidate();
}

void SEdit::GetSel(int* start, int* end) const {
  if (start) *start = std::min(anchor_, caret_);
  if (end) *end = std::max(anchor_, caret_);
}

void SEdit::ReplaceSel(const std::wstring& text) {
  std::wstring clean;
  for (wchar_t c : text)
    if (c >= 0x20 && c != 0x7F) clean.push_back(c);
  int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  text_.replace(a, b - a, clean);
  caret_ = anchor_ = a + static_cast<int>(clean.size());
  Changed();
}

void SEdit::Changed() {
  Invalidate();
}

int SEdit::IndexAt(int x) const {
  CRect r = ContentRect();
  // Position in the unscrolled layout, measured from the content's left edge.
  int rel = x - r.left + scroll_;
  std::string utf8 = ToUtf8(text_);
  PangoLayout* layout = CreateTextLayout(text_, font_);
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout, rel * PANGO_SCALE, 0, &index, &trailing);
  g_object_unref(layout);
  // Byte offset -> character offset.
  std::wstring before = FromUtf8(utf8.substr(0, static_cast<std::size_t>(std::max(index, 0))));
  return std::min(static_cast<int>(before.size()) + (trailing ? 1 : 0), static_cast<int>(text_.size()));
}

int SEdit::CaretX(int index) const {
  PangoLayout* layout = CreateTextLayout(text_, font_);
  PangoRectangle pos;
  // Character index to UTF-8 byte offset for Pango.
  pango_layout_index_to_pos(layout, static_cast<int>(Utf8Prefix(text_, index).size()), &pos);
  g_object_unref(layout);
  return PANGO_PIXELS(pos.x);
}

void SEdit::OnLButtonDown(int x, int y, const kit::InputEvent& ev) {
  if (IsDisabled(TRUE)) return;
  caret_ = IndexAt(x);
  // Shift keeps the old anchor, extending the selection.
  if (!(ev.modifiers & kit::InputEvent::kShift)) anchor_ = caret_;
  dragging_ = true;
  Invalidate();
}

void SEdit::OnMouseMove(int x, int y) {
  if (!dragging_) return;
  int c = IndexAt(x);
  if (c != caret_) {
    caret_ = c;
    Invalidate();
  }
}

void SEdit::OnLButtonUp(int x, int y) { dragging_ = false; }

bool SEdit::OnKeyDown(const kit::InputEvent& ev) {
  if (IsDisabled(TRUE)) return false;
  using IE = kit::InputEvent;
  bool shift = ev.modifiers & IE::kShift, ctrl = ev.modifiers & IE::kControl;
  int n = static_cast<int>(text_.size());
  int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  // Clamps the caret and collapses the selection unless shift is held.
  auto move = [&](int to) {
    caret_ = std::clamp(to, 0, n);
    if (!shift) anchor_ = caret_;
    Invalidate();
  };
  auto backend = kit::Backend();
  switch (ev.key) {
    // Without shift, a selection collapses to its start (left) or end (right) instead of moving.
    case IE::kKeyLeft: move(a != b && !shift ? a : caret_ - 1); return true;
    case IE::kKeyRight: move(a != b && !shift ? b : caret_ + 1); return true;
    case IE::kKeyHome: move(0); return true;
    case IE::kKeyEnd: move(n); return true;
    case IE::kKeyBackspace:
      // Without a selection, the character before the caret is selected first; at the start
      // nothing is removed.
      if (a == b && a > 0) anchor_ = a - 1, caret_ = a;
      ReplaceSel(L"");
      return true;
    case IE::kKeyDelete:
      if (a == b && b < n) anchor_ = a, caret_ = a + 1;
      ReplaceSel(L"");
      return true;
    default: break;
  }
  // Control shortcuts are reached only by keys not handled above.
  if (ctrl) {
    switch (ev.key) {
      case 'A': anchor_ = 0; caret_ = n; Invalidate(); return true;
      case 'C':
        if (a != b) backend->SetClipboardText(ToUtf8(text_.substr(a, b - a)));
        return true;
      case 'X':
        if (a != b) {
          backend->SetClipboardText(ToUtf8(text_.substr(a, b - a)));
          ReplaceSel(L"");
        }
        return true;
      case 'V':
        if (auto t = backend->GetClipboardText()) ReplaceSel(FromUtf8(*t));
        return true;
      default: break;
    }
  }
  // False lets the caller handle the key.
  return false;
}

void SEdit::OnText(const std::string& utf8) {
  if (IsDisabled(TRUE)) return;
  ReplaceSel(FromUtf8(utf8));
}

void SEdit::OnSetFocus() {
  focused_ = true;
  if (autoSel_) {
    anchor_ = 0;
    caret_ = static_cast<int>(text_.size());
  }
  Invalidate();
}

void SEdit::OnKillFocus() {
  focused_ = false;
  dragging_ = false;
  Invalidate();
}

void SEdit::OnPaint(cairo_t* cr) {
  if (skin_) skin_->Draw(cr, rect_, GetState());
  CRect r = ContentRect();
  if (r.Width() <= 0) return;
  // Keep the caret in view.
  int cx = CaretX(caret_);
  // Scrolls just enough to show the caret: width 100, caret at 150 and scroll 0 give scroll 51, so
  // the caret sits at x 99.
  if (cx - scroll_ > r.Width() - 1) scroll_ = cx - r.Width() + 1;
  if (cx - scroll_ < 0) scroll_ = cx;
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_clip(cr);
  int w = 0, h = 0;
  // An empty edit measures a space, so the caret still has a height.
  if (!text_.empty()) MeasureText(text_, font_, w, h);
  else MeasureText(L" ", font_, w, h);
  double y = r.top + (r.Height() - h) / 2.0;
  int a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  if (focused_ && a != b) {
    int x1 = CaretX(a) - scroll_, x2 = CaretX(b) - scroll_;
    cairo_set_source_rgba(cr, 0x33 / 255.0, 0x99 / 255.0, 1.0, 0.6);
    cairo_rectangle(cr, r.left + x1, std::floor(y), x2 - x1, h);
    cairo_fill(cr);
  }
  // A very wide rectangle so the text is only shifted by the scroll and cut by the clip above.
  CRect textRect{r.left - scroll_, r.top, r.right + 10000, r.bottom};
  DrawText(cr, text_, textRect, TextAlign::Left, TextVAlign::Middle);
  // The caret is drawn and reported to the backend only while the host window is active.
  if (focused_ && host_ && host_->IsActive()) {
    SetSourceColor(cr, colorText_);
    cairo_rectangle(cr, r.left + cx - scroll_, std::floor(y), 1, h);
    cairo_fill(cr);
    if (host_->m_hWnd) {
      int top = static_cast<int>(std::floor(y));
      kit::Backend()->SetCaretRect(host_->m_hWnd, kit::Rect{r.left + cx - scroll_, top, r.left + cx - scroll_ + 1, top + h});
    }
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------- factory

std::unique_ptr<SWindow> CreateWidget(const std::string& element) {
  if (element == "caption") return std::make_unique<SCaption>();
  if (element == "tabctrl") return std::make_unique<STabCtrl>();
  if (element == "page") return std::make_unique<STabPage>();
  if (element == "edit") return std::make_unique<SEdit>();
  if (element == "text") return std::make_unique<SStatic>();
  if (element == "img") return std::make_unique<SImageWnd>();
  if (element == "imgbtn") return std::make_unique<SImageButton>();
  if (element == "progress") return std::make_unique<SProgress>();
  // Unknown names become plain windows and are logged; "window" and "root" are not.
  if (element != "window" && element != "root")
    OutputDebugStringA(("kit: unknown widget class, drawn as a window: " + element).c_str());
  return std::make_unique<SWindow>();
}

}  // namespace SOUI
