// A backend without a display: native windows are records that tests can
// inspect, the clipboard is a string, and the loop waits on a condition
// variable. With a virtual clock, waiting for a deadline jumps the clock
// there at once, so timer tests run without sleeping.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "kit/backend.h"

namespace kit {

class HeadlessBackend : public IBackend {
 public:
  struct WindowState {
    NativeWindowParams params;
    bool shown = false;
    bool minimized = false;
    int x = 0;
    int y = 0;
    Cursor cursor = Cursor::Arrow;
    int invalidations = 0;
    int moveDrags = 0;
  };

  explicit HeadlessBackend(bool virtualClock = false);

  bool CreateNativeWindow(const NativeWindowParams& params) override;
  void DestroyNativeWindow(HWND hwnd) override;
  void ShowNativeWindow(HWND hwnd, bool show) override;
  void MoveNativeWindow(HWND hwnd, int x, int y) override;
  void SetTitle(HWND hwnd, const std::string& utf8) override;
  void Invalidate(HWND hwnd, const Rect& rect) override;
  void Minimize(HWND hwnd) override;
  void SetCursor(HWND hwnd, Cursor cursor) override;
  void BeginMoveDrag(HWND hwnd, int rootX, int rootY, unsigned timeMs) override;
  Rect WorkArea(HWND hwnd) override;

  Clock::time_point Now() override;
  void Wait(std::optional<Clock::time_point> deadline) override;
  void Wake() override;

  void SetClipboardText(const std::string& utf8) override;
  std::optional<std::string> GetClipboardText() override;

  // Test seams.
  std::optional<WindowState> State(HWND hwnd);
  void SetWorkArea(const Rect& rect);
  // Moves the virtual clock forward (virtual clock only).
  void Advance(Clock::duration d);
  int WaitCount();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool wakePending_ = false;
  bool virtualClock_;
  Clock::time_point virtualNow_;
  int waits_ = 0;
  Rect workArea_{0, 0, 1280, 800};
  std::map<HWND, WindowState> windows_;
  std::optional<std::string> clipboard_;
};

}  // namespace kit
