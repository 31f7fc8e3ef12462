// How the window program answers SIGINT, SIGTERM and SIGHUP, from the start
// of main to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "platform/exit_deadline.h"
#include "platform/signals.h"

namespace installer {

class StopSignals {
 public:
  // Construct it at the start of main, before any other thread exists (see
  // platform::StopSignalWatcher). From then on each of the three signals,
  // instead of ending the process on the spot:
  //  - asks the window to end in order (kit::PostStopRequest; only the first
  //    request counts, also when it comes before the window exists), so
  //    that the download job is stopped and its temporary file removed;
  //  - arms the exit deadline: unless Finish is called within `exitLimit`
  //    of the first signal, the process then exits at once with 128 plus
  //    that signal's number, whatever still runs;
  //  - and, the first of them, sets the program's exit status (Finish).
  explicit StopSignals(std::chrono::milliseconds exitLimit);
  // Finish, if it was not called.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The program's last steps: the signals are no longer watched (one that
  // comes from here on is dropped) and the deadline is disarmed. Answers
  // the exit status: 128 plus the number of the first signal that came,
  // also one that came after the window was gone (while the services shut
  // down); `windowStatus` when none came. The window that acted on a
  // signal answers 128 plus that number itself: it was the first one.
  int Finish(int windowStatus);

 private:
  const std::chrono::milliseconds exitLimit_;
  std::atomic<int> first_{0};
  platform::ExitDeadline deadline_;
  // Declared last: it ends first, before the deadline it arms.
  std::optional<platform::StopSignalWatcher> watcher_;
};

}  // namespace installer
