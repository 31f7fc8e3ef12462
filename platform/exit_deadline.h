// The last resort of a program that must end within a bounded time once it
// is asked to: a deadline at which the process ends, whatever of its work
// still waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

class ExitDeadline {
 public:
  ExitDeadline() = default;
  ~ExitDeadline() { Disarm(); }
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  // Unless Disarm is called within `limit`, the process then ends with exit
  // status `status` at once: no destructor runs and no buffered output is
  // written. Only the first call counts; one after Disarm does nothing.
  // Safe from any thread.
  void Arm(std::chrono::milliseconds limit, int status);
  // Ends the wait (and its thread); the process goes on.
  void Disarm();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool disarmed_ = false;
  std::thread thread_;
};

}  // namespace platform
