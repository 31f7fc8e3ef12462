// Host windows: a native window whose content is a layout's widget tree.
//
// Every window message goes first to the window class's message map
// (CMessageMap::ProcessWindowMessage, map id 0); what it does not handle
// goes on to the host's own processing. Every event a widget raises goes to
// the event hook (_HandleEvent).
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "kit/simple_wnd.h"
#include "kit/skin.h"
#include "kit/swindow.h"

namespace SOUI {

class SHostWnd : public CSimpleWnd, public CMessageMap {
 public:
  explicit SHostWnd(const wchar_t* layoutName = nullptr);
  ~SHostWnd() override;

  // Builds the layout's widgets and creates the window (not shown). A size
  // of 0 takes the layout's width and height. Sends WM_CREATE, not
  // WM_INITDIALOG.
  HWND Create(HWND parent, int x = 0, int y = 0, int cx = 0, int cy = 0);
  HWND CreateEx(HWND parent, DWORD style, DWORD exStyle, int x, int y, int cx, int cy) {
    return Create(parent, x, y, cx, cy);
  }

  SWindow* GetRoot() const { return root_.get(); }
  SWindow* FindChildByName(const wchar_t* name, int depth = -1) const {
    return root_ ? root_->FindChildByName(name, depth) : nullptr;
  }
  SWindow* FindChildByID(int id, int depth = -1) const { return root_ ? root_->FindChildByID(id, depth) : nullptr; }
  template <class T>
  T* FindChildByName2(const wchar_t* name, int depth = -1) const {
    return root_ ? root_->FindChildByName2<T>(name, depth) : nullptr;
  }

  // The event hook: every event of the layout's widgets. Answer TRUE when
  // handled.
  virtual BOOL _HandleEvent(EventArgs* evt) { return FALSE; }

  // The window's drawing: an ARGB32 surface of the window's size.
  cairo_surface_t* Render();
  bool RenderToPng(const std::string& path);

  // Layout facts.
  const std::wstring& GetLayoutName() const { return layoutName_; }
  const std::wstring& GetWindowName() const { return wndName_; }
  const std::wstring& GetWndType() const { return wndType_; }
  std::wstring GetTitle() const { return title_; }
  int LayoutWidth() const { return width_; }
  int LayoutHeight() const { return height_; }
  bool IsTranslucent() const { return translucent_; }

  // Used by the widgets.
  ISkinObj* FindSkin(const std::wstring& name) const;
  void InvalidateWidget(SWindow* w);
  // A widget is being hidden: the hover and the capture within it end (the
  // hovered widget gets its mouse-leave).
  void OnWidgetHidden(SWindow* w);
  // Widgets appeared or went: the hover goes to what is under the pointer's
  // last known place now, when no press holds the pointer.
  void OnVisibilityChanged();
  BOOL DispatchEvent(EventArgs& evt);
  void SetFocusWidget(SWindow* w);
  SWindow* GetFocusWidget() const { return focus_; }
  SWindow* GetHoverWidget() const { return hover_; }
  // The desktop's keyboard focus is on this window (until it says otherwise).
  bool IsActive() const { return active_; }

  // CSimpleWnd / kit::WindowTarget
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void HandleInput(HWND hwnd, const kit::InputEvent& event) override;
  cairo_surface_t* RenderSurface(HWND hwnd) override { return Render(); }

 protected:
  // The host's own processing of a message the window class passed on.
  virtual LRESULT HostProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // An event the hook did not take.
  virtual BOOL OnDefaultEvent(EventArgs* evt) { return FALSE; }
  // A key the focused widget did not take.
  virtual void OnHostKeyDown(const kit::InputEvent& ev) {}
  // Set by a modal run before Create.
  bool modal_ = false;

 private:
  bool BuildFromLayout();
  void UpdateHover(int x, int y);
  void SetPointer(int x, int y);
  // The pointer left the window's widgets (it left the window, or the
  // window was disabled): the hovered widget loses its hover look.
  void EndHover();

  std::wstring layoutName_;
  std::unique_ptr<SWindow> root_;
  SkinPool localSkins_;
  std::wstring wndName_, wndType_, title_;
  std::wstring bigIcon_, smallIcon_;
  int width_ = 0, height_ = 0;
  bool translucent_ = false, toolWindow_ = false, appWnd_ = true;
  cairo_surface_t* surface_ = nullptr;
  bool dirty_ = true;
  SWindow* hover_ = nullptr;
  unsigned hoverEnds_ = 0;  // counts EndHover calls
  // Where the pointer was last seen over the window; unknown after it left
  // or a modal box took it.
  bool pointerKnown_ = false;
  int pointerX_ = 0, pointerY_ = 0;
  SWindow* capture_ = nullptr;
  SWindow* focus_ = nullptr;
  kit::Cursor cursor_ = kit::Cursor::Arrow;
  bool active_ = true;
};

// A modal dialog host: DoModal creates the window over its owner, sends
// WM_INITDIALOG once, disables the owner and runs a nested message loop
// (other windows keep getting their timers and posted messages) until
// EndDialog. Enter and Escape click the widget whose id is 1 or 2; a
// command from a widget with id 1 or 2 that the hook did not take ends the
// dialog with IDOK or IDCANCEL. Every other end without a button (the
// system close, WM_CLOSE, the owner's destruction, a quit, a stop request of
// kit::PostStopRequest) answers IDCANCEL.
class SHostDialog : public SHostWnd {
 public:
  explicit SHostDialog(const wchar_t* layoutName = nullptr) : SHostWnd(layoutName) {}
  INT_PTR DoModal(HWND parent = nullptr);
  void EndDialog(INT_PTR code);

 protected:
  LRESULT HostProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL OnDefaultEvent(EventArgs* evt) override;
  void OnHostKeyDown(const kit::InputEvent& ev) override;

 private:
  bool ended_ = false;
  INT_PTR code_ = IDCANCEL;
};

}  // namespace SOUI
