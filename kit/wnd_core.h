// The window core: window handles, the message queue, timers and the
// message loop, over a backend (kit/backend.h).
//
// - Handles are never reused. IsWindow and PostMessageW are safe from any
//   thread; everything else runs on the UI thread.
// - The core never holds its own lock while it calls window code.
// - Timers are produced when the loop looks for work, so at most one
//   WM_TIMER per timer is ever pending.
// - The loop ends when PostQuitMessage was called; the code is its result.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>

#include "kit/backend.h"
#include "kit/win_ui.h"

namespace kit {

// What the core calls on the object behind a window handle.
class WindowTarget {
 public:
  virtual ~WindowTarget() = default;
  virtual LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual void HandleInput(HWND hwnd, const InputEvent& event) {}
  // The window's current drawing (ARGB32, premultiplied), or null.
  virtual cairo_surface_t* RenderSurface(HWND hwnd) { return nullptr; }
  // The handle is gone (after WM_DESTROY and WM_NCDESTROY).
  virtual void OnHandleGone(HWND hwnd) {}
};

struct WindowOptions {
  NativeWindowParams native;  // hwnd is filled in by the core
  bool appMain = false;       // informational: the host posts the quit
};

// Installs the backend the core uses from now on; returns the previous one.
// With none installed, a headless backend is made on first use.
std::shared_ptr<IBackend> InstallBackend(std::shared_ptr<IBackend> backend);
std::shared_ptr<IBackend> Backend();

// Creates a window handle for the target and its native window (not yet
// shown). Sends no message; the caller sends WM_CREATE. Null on failure.
HWND CreateWindowHandle(WindowTarget* target, const WindowOptions& options);
WindowTarget* TargetOf(HWND hwnd);
HWND OwnerOf(HWND hwnd);

// Runs the message loop until PostQuitMessage; returns the quit code. The
// quit flag is cleared when the outermost loop returns.
int RunMessageLoop();
// A nested loop: runs until done() answers true (checked after each piece of
// work) or a quit is pending. Answers false when it ended because of a quit.
bool RunMessageLoopUntil(const std::function<bool()>& done);
// Dispatches everything that is due now without waiting; answers the number
// of messages dispatched (tests and pumping).
int PumpPending();
bool QuitPending();
// Drops a pending quit (outside any loop: a quit raised after the loop ended).
void DiscardQuit();

// Input from the backend, on the UI thread. Mouse and key input to a
// disabled window is dropped; a close request becomes WM_SYSCOMMAND/SC_CLOSE.
void DeliverInput(HWND hwnd, const InputEvent& event);
// The window's drawing for the backend's paint (borrowed; null when none).
cairo_surface_t* PaintWindow(HWND hwnd);
// Asks the backend to draw part of the window again.
void InvalidateWindow(HWND hwnd, const Rect& rect);

// Centres the window in the work area of the monitor nearest to it.
void CenterWindowInWorkArea(HWND hwnd);

// The number of live window handles (tests).
int LiveWindowCount();

}  // namespace kit
