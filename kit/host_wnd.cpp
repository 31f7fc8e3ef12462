/*
 * Builds a widget tree from an XML layout resource, creates the native window for it, paints the
 * tree into a cached cairo surface, and routes window messages and input to widgets. The host
 * keeps three pointers into the tree (hover, capture and focus) and clears them when a widget is
 * hidden or the window is destroyed or disabled. SHostDialog adds a modal loop that runs until
 * EndDialog is called, its window is destroyed or a stop is requested.
 */
#include "kit/host_wnd.h"

#include <pugixml.hpp>

#include <functional>

#include "kit/app.h"
#include "kit/wnd_core.h"
#include "platform/debug_output.h"

namespace SOUI {
namespace {

// Each element node, in document order, becomes a widget of the type its tag names. The widget is
// inserted into parent, given its attributes, and then built recursively. A widget with a name but
// no ID takes the ID the application maps that name to.
void BuildChildren(const pugi::xml_node& node, SWindow* parent, SApplication* app) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    auto w = CreateWidget(child.name());
    SWindow* raw = w.get();
    parent->InsertChild(std::move(w));
    for (pugi::xml_attribute a : child.attributes())
      raw->SetAttribute(FromUtf8(a.name()), FromUtf8(a.value()), TRUE);
    if (raw->GetID() == 0 && !raw->GetName().empty() && app) raw->SetID(app->NameToID(raw->GetName()));
    BuildChildren(child, raw, app);
  }
}

void ForEach(SWindow* w, const std::function<void(SWindow*)>& f) {
  f(w);
  for (int i = 0; i < w->GetChildrenCount(); ++i) ForEach(w->GetChild(i), f);
}

// True when ancestor is w itself or any parent of w, and false for a null w.
bool IsWithin(SWindow* w, SWindow* ancestor) {
  for (; w; w = w->GetParent())
    if (w == ancestor) return true;
  return false;
}

}  // namespace

SHostWnd::SHostWnd(const wchar_t* layoutName) : layoutName_(layoutName ? layoutName : L"") {}

SHostWnd::~SHostWnd() {
  // The window goes before the widget tree because WM_DESTROY calls OnKillFocus on the focused
  // widget, which must still exist.
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  root_.reset();
  if (surface_) cairo_surface_destroy(surface_);
}

bool SHostWnd::BuildFromLayout() {
  SApplication* app = SApplication::getSingletonPtr();
  std::string buf;
  // A missing application or resource, or malformed XML, returns false before any member changes,
  // and Create then returns null.
  if (!app || !app->GetRawResource(layoutName_, buf)) {
    OutputDebugStringW((L"kit: layout not found: " + layoutName_).c_str());
    return false;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(buf.data(), buf.size(), pugi::parse_default, pugi::encoding_utf8)) {
    OutputDebugStringW((L"kit: layout is not well-formed XML: " + layoutName_).c_str());
    return false;
  }
  pugi::xml_node soui = doc.document_element();
  wndName_ = FromUtf8(soui.attribute("name").as_string());
  title_ = app->GetString(FromUtf8(soui.attribute("title").as_string()));
  bigIcon_ = FromUtf8(soui.attribute("bigIcon").as_string());
  smallIcon_ = FromUtf8(soui.attribute("smallIcon").as_string());
  width_ = soui.attribute("width").as_int(0);
  height_ = soui.attribute("height").as_int(0);
  wndType_ = FromUtf8(soui.attribute("wndType").as_string("normal"));
  translucent_ = soui.attribute("translucent").as_int(0) != 0;
  toolWindow_ = soui.attribute("toolWindow").as_int(0) != 0 || soui.attribute("toolwindow").as_int(0) != 0;
  appWnd_ = soui.attribute("appWnd").as_int(1) != 0;

  // Skins declared in this layout replace the previous ones, and FindSkin looks here before asking
  // the application.
  localSkins_ = SkinPool();
  if (pugi::xml_node skins = soui.child("skin")) localSkins_.LoadSkins(skins);

  // These pointers would dangle once root_ is replaced, so they are cleared first.
  hover_ = capture_ = focus_ = nullptr;
  pointerKnown_ = false;
  root_ = std::make_unique<SWindow>();
  root_->SetHost(this);
  pugi::xml_node rootNode = soui.child("root");
  for (pugi::xml_attribute a : rootNode.attributes())
    root_->SetAttribute(FromUtf8(a.name()), FromUtf8(a.value()), TRUE);
  BuildChildren(rootNode, root_.get(), app);
  // OnCreated runs on every widget only after the whole tree is built and the root has its size.
  root_->SetRect(CRect{0, 0, width_, height_});
  ForEach(root_.get(), [](SWindow* w) { w->OnCreated(); });
  dirty_ = true;
  return true;
}

HWND SHostWnd::Create(HWND parent, int x, int y, int cx, int cy) {
  if (m_hWnd) return m_hWnd;
  if (!BuildFromLayout()) return nullptr;
  // An explicit size overrides the layout size only when both cx and cy are positive.
  if (cx > 0 && cy > 0 && (cx != width_ || cy != height_)) {
    width_ = cx;
    height_ = cy;
    root_->SetRect(CRect{0, 0, width_, height_});
  }
  SApplication* app = SApplication::getSingletonPtr();
  kit::WindowOptions o;
  o.native.x = x;
  o.native.y = y;
  o.native.width = width_;
  o.native.height = height_;
  o.native.title = ToUtf8(title_);
  o.native.wmClassName = ToUtf8(wndName_);
  o.native.wmClassClass = app ? ToUtf8(app->GetHostClassName()) : "";
  // Each icon the layout names and the application can load is passed on, and a missing name or
  // image is skipped.
  for (const auto& [ref, size] : {std::pair{bigIcon_, 32}, std::pair{smallIcon_, 16}}) {
    if (ref.empty() || !app) continue;
    if (IBitmap* bmp = app->LoadImage(L"ICON:" + ref)) o.native.icons.push_back(kit::IconImage{bmp->Width(), bmp->Surface()});
  }
  o.native.translucent = translucent_;
  o.native.toolWindow = toolWindow_;
  o.native.appWindow = appWnd_;
  o.native.owner = parent;
  o.native.modal = modal_;
  o.appMain = wndType_ == L"appMain";
  return CreateNative(o);
}

ISkinObj* SHostWnd::FindSkin(const std::wstring& name) const {
  if (ISkinObj* s = localSkins_.Find(name)) return s;
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->GetSkin(name) : nullptr;
}

void SHostWnd::InvalidateWidget(SWindow* w) {
  dirty_ = true;
  if (m_hWnd && w) kit::InvalidateWindow(m_hWnd, w->GetWindowRect());
}

// Any host pointer at w or inside it is dropped: capture silently, hover with OnMouseLeave, and
// focus with OnKillFocus.
void SHostWnd::OnWidgetHidden(SWindow* w) {
  if (IsWithin(capture_, w)) capture_ = nullptr;
  if (IsWithin(hover_, w)) {
    SWindow* old = hover_;
    hover_ = nullptr;
    old->OnMouseLeave();
  }
  if (IsWithin(focus_, w)) SetFocusWidget(nullptr);
}

void SHostWnd::OnVisibilityChanged() {
  // After a show or hide, a different widget may be under the last known pointer, so hover is
  // recomputed, but not while a widget holds capture.
  if (pointerKnown_ && !capture_ && root_ && m_hWnd) UpdateHover(pointerX_, pointerY_);
}

void SHostWnd::SetPointer(int x, int y) {
  pointerKnown_ = true;
  pointerX_ = x;
  pointerY_ = y;
}

BOOL SHostWnd::DispatchEvent(EventArgs& evt) {
  if (_HandleEvent(&evt)) return TRUE;
  return OnDefaultEvent(&evt);
}

void SHostWnd::SetFocusWidget(SWindow* w) {
  if (w == focus_) return;
  SWindow* old = focus_;
  focus_ = w;
  if (old) old->OnKillFocus();
  if (w) w->OnSetFocus();
}

cairo_surface_t* SHostWnd::Render() {
  if (!root_) return nullptr;
  // Sizes below 1 become 1. The surface is remade when the size changes and repainted only when
  // dirty, otherwise the cached one comes back as it is. The host keeps ownership, so callers must
  // not destroy it.
  int w = std::max(1, width_), h = std::max(1, height_);
  if (surface_ && (cairo_image_surface_get_width(surface_) != w || cairo_image_surface_get_height(surface_) != h)) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  if (!surface_) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    dirty_ = true;
  }
  if (dirty_) {
    cairo_t* cr = cairo_create(surface_);
    // Clearing first leaves every pixel fully transparent, so whatever no widget draws keeps alpha
    // 0.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    root_->Draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    dirty_ = false;
  }
  return surface_;
}

bool SHostWnd::RenderToPng(const std::string& path) {
  cairo_surface_t* s = Render();
  return s && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

LRESULT SHostWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // ProcessWindowMessage, called with id 0, claims a message by returning TRUE. Its result is then
  // returned and HostProc is skipped.
  if (ProcessWindowMessage(m_hWnd, msg, wParam, lParam, result, 0)) return result;
  return HostProc(msg, wParam, lParam);
}

LRESULT SHostWnd::HostProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      hover_ = capture_ = nullptr;
      pointerKnown_ = false;
      SetFocusWidget(nullptr);
      if (wndType_ == L"appMain") ::PostQuitMessage(0);
      return 0;
    case WM_ENABLE:
      // A disabled window takes no pointer (a modal box has it now): no
      // widget of it keeps the hover look.
      if (!wParam) {
        capture_ = nullptr;
        EndHover();
      }
      return 0;
    default:
      return DefWindowProc(msg, wParam, lParam);
  }
}

void SHostWnd::EndHover() {
  // Counts every call, so MouseUp can tell that hover ended while the release's command ran.
  ++hoverEnds_;
  pointerKnown_ = false;
  if (cursor_ != kit::Cursor::Arrow && m_hWnd) {
    cursor_ = kit::Cursor::Arrow;
    kit::Backend()->SetCursor(m_hWnd, cursor_);
  }
  if (!hover_) return;
  SWindow* old = hover_;
  hover_ = nullptr;
  old->OnMouseLeave();
}

void SHostWnd::UpdateHover(int x, int y) {
  SWindow* w = root_ ? root_->HitTest(x, y) : nullptr;
  if (w != hover_) {
    SWindow* old = hover_;
    hover_ = w;
    if (old) old->OnMouseLeave();
    if (w) w->OnMouseEnter();
  }
  kit::Cursor c = w ? w->GetCursor() : kit::Cursor::Arrow;
  if (c != cursor_ && m_hWnd) {
    cursor_ = c;
    kit::Backend()->SetCursor(m_hWnd, c);
  }
}

void SHostWnd::HandleInput(HWND hwnd, const kit::InputEvent& ev) {
  using T = kit::InputEvent::Type;
  if (!root_) return;
  switch (ev.type) {
    case T::MouseMove:
      SetPointer(ev.x, ev.y);
      // While a widget holds capture, moves go to it and hover stays frozen. If its handler
      // releases capture, this same move updates hover.
      if (capture_) capture_->OnMouseMove(ev.x, ev.y);
      if (!capture_) UpdateHover(ev.x, ev.y);
      break;
    case T::MouseLeave:
      if (!capture_) EndHover();
      break;
    case T::MouseDown: {
      SetPointer(ev.x, ev.y);
      UpdateHover(ev.x, ev.y);
      SWindow* w = hover_;
      if (!w) break;
      // The pressed widget takes capture either way, but gets focus only if it is focusable and
      // enabled.
      if (w->IsFocusable() && !w->IsDisabled(TRUE)) SetFocusWidget(w);
      capture_ = w;
      w->OnLButtonDown(ev.x, ev.y, ev);
      break;
    }
    case T::MouseUp: {
      SetPointer(ev.x, ev.y);
      SWindow* w = capture_;
      capture_ = nullptr;
      // Taken before the release handler runs, and a change afterwards means EndHover ran
      // meanwhile.
      const unsigned hoverEnds = hoverEnds_;
      if (w) w->OnLButtonUp(ev.x, ev.y);  // may raise a command that destroys the window
      // The command may have run a modal box meanwhile: the pointer is no
      // longer known to be where this release was, and the next move tells.
      if (m_hWnd == hwnd && root_ && hoverEnds == hoverEnds_) UpdateHover(ev.x, ev.y);
      break;
    }
    case T::KeyDown:
      // A key the focused widget handles stops there, and the rest go to OnHostKeyDown, where the
      // dialog turns Return and Escape into OK and Cancel.
      if (focus_ && focus_->OnKeyDown(ev)) break;
      OnHostKeyDown(ev);
      break;
    case T::Text:
      if (focus_) focus_->OnText(ev.text);
      break;
    case T::FocusIn:
    case T::FocusOut:
      active_ = ev.type == T::FocusIn;
      if (focus_) focus_->Invalidate();  // the caret shows only in the active window
      break;
    case T::CloseRequest:
      break;
  }
}

// ---------------------------------------------------------------- dialogs

INT_PTR SHostDialog::DoModal(HWND parent) {
  // The application is asked to end: nobody is asked anything any more.
  if (m_hWnd || kit::StopRequested()) return IDCANCEL;
  if (parent && !::IsWindow(parent)) parent = nullptr;
  ended_ = false;
  code_ = IDCANCEL;
  modal_ = true;
  HWND h = Create(parent);
  modal_ = false;
  if (!h) return IDCANCEL;
  // Sent synchronously before the owner is disabled and the box is shown. If a handler calls
  // EndDialog here, the box is never shown.
  SendMessage(WM_INITDIALOG, 0, 0);
  bool disabledOwner = false;
  // Only an owner this call disabled is re-enabled afterwards, and one that was already disabled
  // stays so.
  if (parent && ::IsWindowEnabled(parent)) {
    ::EnableWindow(parent, FALSE);
    disabledOwner = true;
  }
  if (!ended_ && ::IsWindow(h)) {
    RECT pr;
    if (parent && ::GetWindowRect(parent, &pr)) {
      // Centred on the owner: an owner spanning 100 to 900 with a box 400 wide gives x = 100 +
      // (800 - 400) / 2 = 300.
      int x = pr.left + ((pr.right - pr.left) - LayoutWidth()) / 2;
      int y = pr.top + ((pr.bottom - pr.top) - LayoutHeight()) / 2;
      ::MoveWindow(h, x, y, LayoutWidth(), LayoutHeight(), FALSE);
    } else {
      kit::CenterWindowInWorkArea(h);
    }
    ::ShowWindow(h, SW_SHOWNORMAL);
  }
  // When the loop ends because the window was destroyed elsewhere or a stop was requested, the
  // result is IDCANCEL.
  kit::RunMessageLoopUntil([&] { return ended_ || !::IsWindow(h) || kit::StopRequested(); });
  if (disabledOwner && ::IsWindow(parent)) ::EnableWindow(parent, TRUE);
  if (::IsWindow(h)) ::DestroyWindow(h);
  if (parent && ::IsWindow(parent)) ::SetActiveWindow(parent);
  return ended_ ? code_ : IDCANCEL;
}

void SHostDialog::EndDialog(INT_PTR code) {
  // Only the first EndDialog counts. Wake makes the modal loop check its condition again.
  if (ended_) return;
  ended_ = true;
  code_ = code;
  kit::Backend()->Wake();
}

LRESULT SHostDialog::HostProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A close request ends the dialog with IDCANCEL, and DoModal then destroys the window.
  if (msg == WM_CLOSE) {
    EndDialog(IDCANCEL);
    return 0;
  }
  return SHostWnd::HostProc(msg, wParam, lParam);
}

BOOL SHostDialog::OnDefaultEvent(EventArgs* evt) {
  if (evt->GetID() != EVT_CMD) return FALSE;
  if (evt->idFrom == IDOK) {
    EndDialog(IDOK);
    return TRUE;
  }
  if (evt->idFrom == IDCANCEL) {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

void SHostDialog::OnHostKeyDown(const kit::InputEvent& ev) {
  // Return maps to IDOK and Escape to IDCANCEL. The child with that ID fires its command only if
  // it is visible and enabled.
  int id = ev.key == kit::InputEvent::kKeyReturn ? IDOK : (ev.key == kit::InputEvent::kKeyEscape ? IDCANCEL : 0);
  if (!id) return;
  SWindow* w = FindChildByID(id);
  if (w && w->IsVisible(TRUE) && !w->IsDisabled(TRUE)) w->FireCommand();
}

}  // namespace SOUI
