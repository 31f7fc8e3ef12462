/*
 * Implements the backend without a display. Every call except a real-clock Now locks one mutex,
 * then reads or updates per-window records keyed by HWND, a work area, a clipboard string or a
 * wait counter. Updates to an HWND with no record change nothing. Wait and Wake form the loop's
 * sleep: Wake sets a pending flag and notifies, and Wait consumes the flag, while with a virtual
 * clock a wait for a deadline advances the clock instead of sleeping.
 */
#include "kit/headless_backend.h"

namespace kit {

HeadlessBackend::HeadlessBackend(bool virtualClock)
    : virtualClock_(virtualClock), virtualNow_(Clock::now()) {}

bool HeadlessBackend::CreateNativeWindow(const NativeWindowParams& params) {
  std::lock_guard<std::mutex> lock(mu_);
  WindowState s;
  s.params = params;
  s.x = params.x;
  s.y = params.y;
  // Creating again with an HWND that is already present replaces its record, which resets shown,
  // cursor and the counters.
  windows_[params.hwnd] = s;
  return true;
}

void HeadlessBackend::DestroyNativeWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.erase(hwnd);
}

void HeadlessBackend::ShowNativeWindow(HWND hwnd, bool show) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return;
  it->second.shown = show;
  // Showing clears minimized, and hiding leaves it as it was.
  if (show) it->second.minimized = false;
}

void HeadlessBackend::MoveNativeWindow(HWND hwnd, int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return;
  it->second.x = x;
  it->second.y = y;
}

void HeadlessBackend::SetTitle(HWND hwnd, const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it != windows_.end()) it->second.params.title = utf8;
}

void HeadlessBackend::Invalidate(HWND hwnd, const Rect&) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it != windows_.end()) ++it->second.invalidations;
}

void HeadlessBackend::Minimize(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it != windows_.end()) it->second.minimized = true;
}

void HeadlessBackend::SetCursor(HWND hwnd, Cursor cursor) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it != windows_.end()) it->second.cursor = cursor;
}

void HeadlessBackend::BeginMoveDrag(HWND hwnd, int, int, unsigned) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it != windows_.end()) ++it->second.moveDrags;
}

Rect HeadlessBackend::WorkArea(HWND) {
  std::lock_guard<std::mutex> lock(mu_);
  return workArea_;
}

Clock::time_point HeadlessBackend::Now() {
  if (!virtualClock_) return Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  return virtualNow_;
}

void HeadlessBackend::Wait(std::optional<Clock::time_point> deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  ++waits_;
  // A Wake that came before this Wait is not lost: the call returns at once and consumes it,
  // before any clock jump.
  if (wakePending_) {
    wakePending_ = false;
    return;
  }
  // The virtual clock jumps to the deadline, never backwards, and the call returns without
  // blocking. A virtual wait with no deadline falls through and blocks like a real one.
  if (virtualClock_ && deadline) {
    if (*deadline > virtualNow_) virtualNow_ = *deadline;
    return;
  }
  if (deadline)
    cv_.wait_until(lock, *deadline, [&] { return wakePending_; });
  else
    cv_.wait(lock, [&] { return wakePending_; });
  // Reached after a wake or when the real deadline has passed, and either way the flag is cleared.
  wakePending_ = false;
}

void HeadlessBackend::Wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    wakePending_ = true;
  }
  // Notifies after the lock is released, so a woken waiter can take it at once.
  cv_.notify_all();
}

void HeadlessBackend::SetClipboardText(const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_ = utf8;
}

std::optional<std::string> HeadlessBackend::GetClipboardText() {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

std::optional<HeadlessBackend::WindowState> HeadlessBackend::State(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessBackend::SetWorkArea(const Rect& rect) {
  std::lock_guard<std::mutex> lock(mu_);
  workArea_ = rect;
}

void HeadlessBackend::Advance(Clock::duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  virtualNow_ += d;
}

int HeadlessBackend::WaitCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return waits_;
}

}  // namespace kit
