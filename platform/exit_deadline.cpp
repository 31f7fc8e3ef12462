/*
 * Ends the process with _Exit from a helper thread once the deadline passes, unless Disarm signals
 * it first.
 */
#include "platform/exit_deadline.h"

#include <cstdlib>

namespace platform {

void ExitDeadline::Arm(std::chrono::milliseconds limit, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (armed_ || disarmed_) return;
  armed_ = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  try {
    thread_ = std::thread([this, deadline, status] {
      std::unique_lock<std::mutex> wait(mutex_);
      if (cv_.wait_until(wait, deadline, [this] { return disarmed_; })) return;
      std::_Exit(status);
    });
  } catch (...) {
    // Without a thread there is no deadline: the program ends as it would.
  }
}

void ExitDeadline::Disarm() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_ = true;
    // The thread is taken out under the lock but joined after it, since the waiter needs the mutex
    // to wake and return.
    thread = std::move(thread_);
  }
  cv_.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace platform
