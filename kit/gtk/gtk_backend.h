// The desktop backend: host windows as GTK 3 top-level windows on X11.
//
// Each native window is an undecorated GtkWindow of the layout's size whose
// only child, a GtkDrawingArea, shows the kit's drawing and takes the mouse,
// the keyboard and the input method. The message loop waits on GLib's main
// loop, so GTK's events are handled while the kit waits for its own work.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/backend.h"

typedef struct _GtkWidget GtkWidget;

namespace kit {

class GtkBackend : public IBackend {
 public:
  // Opens the default display (GDK's X11 backend preferred). Null when no
  // display can be opened. Call on the thread that will run the UI.
  static std::shared_ptr<GtkBackend> Create();
  ~GtkBackend() override;

  bool CreateNativeWindow(const NativeWindowParams& params) override;
  void DestroyNativeWindow(HWND hwnd) override;
  void ShowNativeWindow(HWND hwnd, bool show) override;
  void MoveNativeWindow(HWND hwnd, int x, int y) override;
  void SetTitle(HWND hwnd, const std::string& utf8) override;
  void Invalidate(HWND hwnd, const Rect& rect) override;
  void Minimize(HWND hwnd) override;
  void SetCursor(HWND hwnd, Cursor cursor) override;
  void BeginMoveDrag(HWND hwnd, int rootX, int rootY, unsigned timeMs) override;
  void SetCaretRect(HWND hwnd, const Rect& caret) override;
  Rect WorkArea(HWND hwnd) override;

  void Wait(std::optional<Clock::time_point> deadline) override;
  void Wake() override;

  void SetClipboardText(const std::string& utf8) override;
  std::optional<std::string> GetClipboardText() override;

  // The native top-level window of a handle (null when there is none).
  GtkWidget* NativeWindow(HWND hwnd);

  // A modal folder chooser over owner (may be null) with the given title,
  // starting in root. Runs the kit's loop meanwhile, so timers and posted
  // messages keep reaching every window. The chosen folder, or nothing
  // (cancel, the owner destroyed, a quit, a stop request).
  std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                          const std::string& root);

  // Test seams.
  // Called with each window asked to minimise (nothing shows it without a
  // window manager).
  void SetMinimizeObserver(std::function<void(HWND)> observer);
  // Called once a folder chooser is shown, with its GtkFileChooserDialog.
  void SetFolderChooserObserver(std::function<void(GtkWidget*)> observer);
  // Hands text to the window's input method as if it had committed it.
  void CommitInputMethodText(HWND hwnd, const std::string& utf8);
  // True when the window draws with an alpha channel (a compositing desktop).
  bool IsTranslucent(HWND hwnd);

  struct Impl;

 private:
  GtkBackend();
  std::unique_ptr<Impl> impl_;
};

// Creates the desktop backend and installs it for the kit; false (and the
// headless backend stays) when no display can be opened.
bool InstallDesktopBackend();

}  // namespace kit
