/*
 * Keeps every window, the posted-message queue, the timers, the quit and stop-request state and
 * the active window in one process-wide Core under a single mutex. The Win32-style functions read
 * and change these records under the lock, then release it before they call window targets or the
 * backend. The loop takes posted messages before due timers, sends each to its target's
 * HandleMessage, and otherwise waits on the backend until the next timer deadline or a Wake.
 * DestroyWindow destroys owned windows first, sends WM_DESTROY and WM_NCDESTROY, and then removes
 * the timers, queued messages and references.
 */
#include "kit/wnd_core.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kit/headless_backend.h"

namespace kit {
namespace {

// owner is only a handle that existed at creation; it orders destruction and takes back
// activation. Once destroying is set, posts, timers, input and the stop request no longer reach
// the window. rect is kept here and never read back from the backend.
struct WndRec {
  WindowTarget* target = nullptr;
  HWND owner = nullptr;
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  Rect rect;
};

// The next due time is counted from the moment the timer fires, not from the old due time, so
// missed periods are never caught up.
struct TimerRec {
  HWND hwnd;
  UINT_PTR id;
  Clock::duration period;
  Clock::time_point due;
};

struct Core {
  std::mutex mu;
  std::unordered_map<std::uintptr_t, WndRec> wnds;
  // Pre-incremented, so the first handle is 0x10001.
  std::uintptr_t lastHandle = 0x10000;  // grows by one per window; never reused
  std::deque<MSG> posted;
  std::vector<TimerRec> timers;
  std::shared_ptr<IBackend> backend;
  bool quit = false;
  int quitCode = 0;
  // The number of RunMessageLoopUntil calls running; the quit flag is cleared only when it is
  // zero.
  int depth = 0;
  HWND active = nullptr;
  std::unordered_map<UINT, DroppedMessageCleanup> dropCleanups;
  // The stop request (PostStopRequest) and where it goes.
  bool stopRequested = false;
  // Set once the request is queued, so that choosing a target again does not queue it a second
  // time.
  bool stopPosted = false;
  int stopCode = 0;
  HWND stopTarget = nullptr;
  UINT stopMessage = 0;
};

Core& C() {
  static Core core;
  return core;
}

std::uintptr_t Key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }

WndRec* Find(Core& c, HWND h) {
  auto it = c.wnds.find(Key(h));
  return it == c.wnds.end() ? nullptr : &it->second;
}

// The target is looked up under the lock but called without it, so handlers may call back into the
// core. An unknown handle answers 0.
LRESULT Dispatch(const MSG& m) {
  WindowTarget* target = TargetOf(m.hwnd);
  if (!target) return 0;
  return target->HandleMessage(m.hwnd, m.message, m.wParam, m.lParam);
}

// Takes the next posted message, or a due timer's WM_TIMER. Fills nextDue
// with the earliest timer deadline when nothing is ready.
bool TakeWork(MSG& out, Clock::time_point now, std::optional<Clock::time_point>& nextDue) {
  // Posted messages go first. Of several due timers, the earliest fires: with timers due at 10 and
  // 20 and now at 15, the one at 10 fires and nextDue becomes 20. nextDue only records timers that
  // are not due yet.
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.posted.empty()) {
    out = c.posted.front();
    c.posted.pop_front();
    return true;
  }
  TimerRec* best = nullptr;
  for (auto& t : c.timers) {
    if (t.due <= now) {
      if (!best || t.due < best->due) best = &t;
    } else if (!nextDue || t.due < *nextDue) {
      nextDue = t.due;
    }
  }
  if (!best) return false;
  out = MSG{best->hwnd, WM_TIMER, best->id, 0};
  // With a period of 100 ms and a due time of 1000, a take at 1250 sets the next due time to 1350:
  // one WM_TIMER instead of three.
  best->due = now + best->period;
  return true;
}

// Under the core's lock: hands a request that is waiting to its target.
void PostStopRequestLocked(Core& c) {
  if (!c.stopRequested || c.stopPosted || !c.stopTarget) return;
  WndRec* r = Find(c, c.stopTarget);
  // A target that is unknown or being destroyed leaves the request pending (stopPosted stays
  // false).
  if (!r || r->destroying) return;
  c.posted.push_back(MSG{c.stopTarget, c.stopMessage, static_cast<WPARAM>(c.stopCode), 0});
  c.stopPosted = true;
}

}  // namespace

std::shared_ptr<IBackend> InstallBackend(std::shared_ptr<IBackend> backend) {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  // Returns the previous backend, which is null when none was installed yet.
  std::swap(c.backend, backend);
  return backend;
}

std::shared_ptr<IBackend> Backend() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.backend) c.backend = std::make_shared<HeadlessBackend>();
  return c.backend;
}

HWND CreateWindowHandle(WindowTarget* target, const WindowOptions& options) {
  if (!target) return nullptr;
  Core& c = C();
  HWND h;
  NativeWindowParams params = options.native;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    // An unknown owner is dropped, so that a record never names a handle the core does not hold.
    if (params.owner && !Find(c, params.owner)) params.owner = nullptr;
    h = reinterpret_cast<HWND>(++c.lastHandle);
    WndRec rec;
    rec.target = target;
    rec.owner = params.owner;
    rec.rect = Rect{params.x, params.y, params.x + params.width, params.y + params.height};
    c.wnds.emplace(Key(h), rec);
  }
  params.hwnd = h;
  // Backend() takes the lock itself, so it must be called outside the block above. On failure the
  // record is erased, and its handle number is still never reused.
  if (!Backend()->CreateNativeWindow(params)) {
    std::lock_guard<std::mutex> lock(c.mu);
    c.wnds.erase(Key(h));
    return nullptr;
  }
  return h;
}

WindowTarget* TargetOf(HWND hwnd) {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  WndRec* r = Find(c, hwnd);
  return r ? r->target : nullptr;
}

HWND OwnerOf(HWND hwnd) {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  WndRec* r = Find(c, hwnd);
  return r ? r->owner : nullptr;
}

bool QuitPending() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.quit;
}

// depth rises first, so a nested RunMessageLoop or DiscardQuit leaves the quit set for the outer
// loops. done is checked before the quit, so a done that is already true wins. The backend is
// fetched on each pass, so InstallBackend takes effect at once.
bool RunMessageLoopUntil(const std::function<bool()>& done) {
  Core& c = C();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    ++c.depth;
  }
  bool result;
  for (;;) {
    if (done && done()) {
      result = true;
      break;
    }
    if (QuitPending()) {
      result = false;
      break;
    }
    auto backend = Backend();
    std::optional<Clock::time_point> nextDue;
    MSG m;
    if (TakeWork(m, backend->Now(), nextDue)) {
      Dispatch(m);
      continue;
    }
    // nextDue is empty when no timer is waiting; then only a Wake (from PostMessageW, SetTimer,
    // PostQuitMessage or a stop request) ends the wait.
    backend->Wait(nextDue);
  }
  std::lock_guard<std::mutex> lock(c.mu);
  --c.depth;
  return result;
}

void DiscardQuit() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.depth == 0) {
    c.quit = false;
    c.quitCode = 0;
  }
}

// Inside another loop, depth is still above zero here, so the quit stays set and the outer loops
// end too.
int RunMessageLoop() {
  RunMessageLoopUntil(nullptr);
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  int code = c.quitCode;
  if (c.depth == 0) {
    c.quit = false;
    c.quitCode = 0;
  }
  return code;
}

// Ignores the quit flag. Messages posted by handlers while it runs are dispatched in the same
// call.
int PumpPending() {
  int n = 0;
  for (;;) {
    std::optional<Clock::time_point> nextDue;
    MSG m;
    if (!TakeWork(m, Backend()->Now(), nextDue)) return n;
    Dispatch(m);
    ++n;
  }
}

void DeliverInput(HWND hwnd, const InputEvent& event) {
  Core& c = C();
  WindowTarget* target;
  bool enabled;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    if (!r || r->destroying) return;
    target = r->target;
    enabled = r->enabled;
    // FocusIn makes the window active even when it is disabled.
    if (event.type == InputEvent::Type::FocusIn) c.active = hwnd;
  }
  switch (event.type) {
    case InputEvent::Type::CloseRequest:
      // A close request to a disabled window is dropped. Focus changes and mouse-leave still reach
      // a disabled window.
      if (enabled) SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    case InputEvent::Type::FocusIn:
    case InputEvent::Type::FocusOut:
    case InputEvent::Type::MouseLeave:
      break;
    default:
      if (!enabled) return;
  }
  target->HandleInput(hwnd, event);
}

cairo_surface_t* PaintWindow(HWND hwnd) {
  WindowTarget* target = TargetOf(hwnd);
  return target ? target->RenderSurface(hwnd) : nullptr;
}

// A pixel counts when its alpha, the top byte of the ARGB32 word, is at least 0x80. A run joins
// the rectangle above it only when left and right match: x 2..5 opaque in rows 0 and 1 gives
// {2,0,6,2}; x 2..3 in row 2 then starts {2,2,4,3}.
std::vector<Rect> CoveredRegion(cairo_surface_t* drawing) {
  std::vector<Rect> out;
  if (!drawing || cairo_surface_get_type(drawing) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(drawing) != CAIRO_FORMAT_ARGB32)
    return out;
  // Pending drawing must reach memory before the raw pixels are read.
  cairo_surface_flush(drawing);
  const unsigned char* data = cairo_image_surface_get_data(drawing);
  const int width = cairo_image_surface_get_width(drawing);
  const int height = cairo_image_surface_get_height(drawing);
  const int stride = cairo_image_surface_get_stride(drawing);
  if (!data) return out;
  // Rectangles of the previous row that may still grow downwards.
  std::vector<std::size_t> open, next;
  for (int y = 0; y < height; ++y) {
    // The stride may be larger than width*4, so each row starts at y*stride.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    next.clear();
    std::size_t o = 0;
    for (int x = 0; x < width;) {
      while (x < width && (row[x] >> 24) < 0x80) ++x;
      if (x == width) break;
      const int from = x;
      while (x < width && (row[x] >> 24) >= 0x80) ++x;
      // Runs come left to right, as do the open rectangles.
      while (o < open.size() && out[open[o]].left < from) ++o;
      if (o < open.size() && out[open[o]].left == from && out[open[o]].right == x) {
        out[open[o]].bottom = y + 1;
        next.push_back(open[o]);
        ++o;
      } else {
        out.push_back(Rect{from, y, x, y + 1});
        next.push_back(out.size() - 1);
      }
    }
    open.swap(next);
  }
  return out;
}

void InvalidateWindow(HWND hwnd, const Rect& rect) {
  if (!IsWindow(hwnd)) return;
  Backend()->Invalidate(hwnd, rect);
}

void CenterWindowInWorkArea(HWND hwnd) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return;
  Rect work = Backend()->WorkArea(hwnd);
  int w = r.right - r.left, h = r.bottom - r.top;
  // Work area 0,0,1920,1040 and an 800x600 window give x 560 and y 220.
  int x = work.left + (work.Width() - w) / 2;
  int y = work.top + (work.Height() - h) / 2;
  MoveWindow(hwnd, x, y, w, h, FALSE);
}

void SetDroppedMessageCleanup(UINT msg, DroppedMessageCleanup cleanup) {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  if (cleanup) {
    // One cleanup per message number; setting it again replaces the old one.
    c.dropCleanups[msg] = cleanup;
  } else {
    c.dropCleanups.erase(msg);
  }
}

// Only the first request counts. The wake uses the installed backend only, so no headless backend
// is created from another thread.
void PostStopRequest(int code) {
  Core& c = C();
  std::shared_ptr<IBackend> backend;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.stopRequested) return;
    c.stopRequested = true;
    c.stopCode = code;
    PostStopRequestLocked(c);
    backend = c.backend;
  }
  // Also without a target: a modal loop that waits ends now.
  if (backend) backend->Wake();
}

void SetStopRequestTarget(HWND hwnd, UINT message) {
  Core& c = C();
  std::shared_ptr<IBackend> backend;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = hwnd ? Find(c, hwnd) : nullptr;
    // A null, unknown or dying handle clears the target.
    c.stopTarget = r && !r->destroying ? hwnd : nullptr;
    c.stopMessage = c.stopTarget ? message : 0;
    PostStopRequestLocked(c);
    backend = c.backend;
  }
  if (backend) backend->Wake();
}

bool StopRequested() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.stopRequested;
}

// Wakes no loop; a loop that is waiting keeps waiting.
void ResetStopRequest() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  c.stopRequested = false;
  c.stopPosted = false;
  c.stopCode = 0;
  c.stopTarget = nullptr;
  c.stopMessage = 0;
}

int LiveWindowCount() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  return static_cast<int>(c.wnds.size());
}

}  // namespace kit

using kit::C;
using kit::Find;
using kit::WndRec;

// A window that is being destroyed still counts until DestroyWindow erases its record after
// WM_NCDESTROY.
BOOL IsWindow(HWND hwnd) {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  return Find(c, hwnd) != nullptr;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto& c = C();
  std::shared_ptr<kit::IBackend> backend;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    if (!r || r->destroying) return FALSE;
    c.posted.push_back(MSG{hwnd, msg, wParam, lParam});
    backend = c.backend;
  }
  // Backend() locks by itself, so a missing backend is made only after the lock above is released.
  if (!backend) backend = kit::Backend();
  backend->Wake();
  return TRUE;
}

// Synchronous and straight to the target, past the queue, without checking whether the window is
// enabled or being destroyed.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return kit::Dispatch(MSG{hwnd, msg, wParam, lParam});
}

BOOL DestroyWindow(HWND hwnd) {
  auto& c = C();
  kit::WindowTarget* target;
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    // A second call while the window is being destroyed, for example from a handler, answers
    // FALSE.
    if (!r || r->destroying) return FALSE;
    r->destroying = true;
    target = r->target;
    for (auto& [k, rec] : c.wnds)
      if (rec.owner == hwnd && !rec.destroying) owned.push_back(reinterpret_cast<HWND>(k));
  }
  // Owned windows (dialogs over this one) go first.
  for (HWND o : owned) DestroyWindow(o);
  // WM_DESTROY comes before the timers are removed, and the record is erased only after
  // WM_NCDESTROY, so both handlers can still query the window.
  target->HandleMessage(hwnd, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    std::erase_if(c.timers, [&](const kit::TimerRec& t) { return t.hwnd == hwnd; });
  }
  target->HandleMessage(hwnd, WM_NCDESTROY, 0, 0);
  std::vector<std::pair<MSG, kit::DroppedMessageCleanup>> dropped;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    HWND owner = nullptr;
    if (WndRec* r = Find(c, hwnd)) owner = r->owner;
    c.wnds.erase(kit::Key(hwnd));
    // Messages posted to the window that were not dispatched are dropped;
    // those whose message number has a cleanup get it below.
    std::erase_if(c.posted, [&](const MSG& m) {
      if (m.hwnd != hwnd) return false;
      auto it = c.dropCleanups.find(m.message);
      if (it != c.dropCleanups.end()) dropped.emplace_back(m, it->second);
      return true;
    });
    // Activation passes to the owner if the owner is still alive.
    if (c.active == hwnd) c.active = Find(c, owner) ? owner : nullptr;
    // A target that is gone is no target, so a later stop request waits for a new one instead of
    // going to a dead handle.
    if (c.stopTarget == hwnd) {
      c.stopTarget = nullptr;
      c.stopMessage = 0;
    }
  }
  // The cleanups run outside the lock. Destroying the native window and calling OnHandleGone come
  // last.
  for (auto& [m, cleanup] : dropped) cleanup(m);
  kit::Backend()->DestroyNativeWindow(hwnd);
  target->OnHandleGone(hwnd);
  return TRUE;
}

// Answers the previous visibility. Minimising marks the window visible, shows a hidden one first,
// sends no WM_SHOWWINDOW and leaves activation alone. SW_SHOWNOACTIVATE shows the window without
// activating it.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto& c = C();
  bool was;
  bool show = cmd != SW_HIDE;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    if (!r) return FALSE;
    was = r->visible;
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) {
      r->visible = true;
    } else {
      r->visible = show;
      if (show && cmd != SW_SHOWNOACTIVATE) c.active = hwnd;
      if (!show && c.active == hwnd) c.active = Find(c, r->owner) ? r->owner : nullptr;
    }
  }
  auto backend = kit::Backend();
  if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) {
    if (!was) backend->ShowNativeWindow(hwnd, true);
    backend->Minimize(hwnd);
    return was;
  }
  if (was != show) {
    SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The WM_SHOWWINDOW handler may have destroyed the window.
    if (IsWindow(hwnd)) backend->ShowNativeWindow(hwnd, show);
  } else if (cmd == SW_RESTORE) {
    // An already visible window is shown again on SW_RESTORE, which takes it out of the minimised
    // state.
    backend->ShowNativeWindow(hwnd, true);  // out of the minimised state
  }
  return was;
}

BOOL IsWindowVisible(HWND hwnd) {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  WndRec* r = Find(c, hwnd);
  return r && r->visible;
}

// Answers whether the window was disabled before. An unchanged state sends no WM_ENABLE. Disabling
// an enabled window answers FALSE and sends WM_ENABLE with 0.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto& c = C();
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    if (!r) return FALSE;
    wasDisabled = !r->enabled;
    if (r->enabled == (enable != FALSE)) return wasDisabled;
    r->enabled = enable != FALSE;
  }
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  WndRec* r = Find(c, hwnd);
  return r && r->enabled;
}

HWND GetActiveWindow() {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.active;
}

// Answers the previous active window even when the handle is unknown; in that case nothing
// changes. No message is sent.
HWND SetActiveWindow(HWND hwnd) {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  HWND old = c.active;
  if (Find(c, hwnd)) c.active = hwnd;
  return old;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (proc) return 0;  // timer procedures are not supported
  auto& c = C();
  auto backend = kit::Backend();
  auto now = backend->Now();
  // An elapse of 0 becomes 1 ms, and the current time is read before the lock because Backend()
  // locks by itself.
  auto period = std::chrono::milliseconds(std::max<UINT>(elapseMs, 1));
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    if (!r || r->destroying) return 0;
    auto it = std::find_if(c.timers.begin(), c.timers.end(),
                           [&](const kit::TimerRec& t) { return t.hwnd == hwnd && t.id == id; });
    // The same window and id restart the timer with the new period, counted from now.
    if (it != c.timers.end()) {
      it->period = period;
      it->due = now + period;
    } else {
      c.timers.push_back(kit::TimerRec{hwnd, id, period, now + period});
    }
  }
  backend->Wake();  // the loop may be waiting with a later deadline
  return id ? id : 1;
}

// Does not check the window, so timers are removed by window and id alone. Answers FALSE when
// there was no such timer.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  auto n = std::erase_if(c.timers, [&](const kit::TimerRec& t) { return t.hwnd == hwnd && t.id == id; });
  return n ? TRUE : FALSE;
}

// Only the first code is kept until the quit is cleared. No WM_QUIT message is queued; the loop
// checks the flag.
void PostQuitMessage(int exitCode) {
  auto& c = C();
  std::shared_ptr<kit::IBackend> backend;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.quit) {
      c.quit = true;
      c.quitCode = exitCode;
    }
    backend = c.backend;
  }
  if (backend) backend->Wake();
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  auto& c = C();
  std::lock_guard<std::mutex> lock(c.mu);
  WndRec* r = Find(c, hwnd);
  if (!r || !rect) return FALSE;
  *rect = RECT{r->rect.left, r->rect.top, r->rect.right, r->rect.bottom};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  auto& c = C();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    WndRec* r = Find(c, hwnd);
    if (!r) return FALSE;
    // The record takes the new size, but the backend is told only the new position.
    r->rect = kit::Rect{x, y, x + width, y + height};
  }
  kit::Backend()->MoveNativeWindow(hwnd, x, y);
  return TRUE;
}
