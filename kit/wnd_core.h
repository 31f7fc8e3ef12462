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
#include <vector>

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
// The part of the window that a drawing (ARGB32) covers: its pixels that are
// at least half opaque, as rectangles that do not overlap (the runs of each
// row; equal runs of neighbouring rows joined). A backend that cannot show
// the drawing's alpha shapes the native window to it, so that the desktop
// shows through the transparent parts (round corners, a page whose frame is
// smaller than the window) instead of a fill colour. Empty for a drawing
// that covers nothing.
std::vector<Rect> CoveredRegion(cairo_surface_t* drawing);
// Asks the backend to draw part of the window again.
void InvalidateWindow(HWND hwnd, const Rect& rect);

// Centres the window in the work area of the monitor nearest to it.
void CenterWindowInWorkArea(HWND hwnd);

// The number of live window handles (tests).
int LiveWindowCount();

// A request to end the application that comes from outside its windows (a
// stop signal to the process); safe from any thread. Only the first request
// counts. It reaches the window set as its target, as a posted `message`
// whose wParam is the request's code: at once when a target is set, or else
// as soon as one is. From the request on, every modal loop of the kit (a
// dialog's, the folder chooser's) ends as cancelled, and one that starts
// later ends at once: nothing waits for the user any more.
void PostStopRequest(int code);
// The window that takes the request, and the message it takes it as; null
// for none. A target that is destroyed is no target any more.
void SetStopRequestTarget(HWND hwnd, UINT message);
bool StopRequested();
// Forgets the request and the target (tests: many windows in one process).
void ResetStopRequest();

// A posted message whose window is destroyed before it is dispatched is
// dropped. When what it carries must be freed (a heap record in wParam), the
// cleanup set for its message number is called with it, on the thread that
// destroys the window and outside the core's lock. Null removes the cleanup.
using DroppedMessageCleanup = void (*)(const MSG& msg);
void SetDroppedMessageCleanup(UINT msg, DroppedMessageCleanup cleanup);

}  // namespace kit
