// A deadline for a test that waits inside the kit's message loop (for a
// click, a window, a message): when what it waits for has not come within
// the limit, the test fails with a message saying what was awaited, and
// every running loop ends (a quit with code -1; a modal box answers
// IDCANCEL), so the test goes on to its checks instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "kit/win_ui.h"

namespace kittest {

class LoopDeadline {
 public:
  // `done`, when given, is asked from the deadline's own thread (so it may
  // only use what is safe there, such as IsWindow); once it answers true the
  // deadline is met. Otherwise it is met when the object goes.
  LoopDeadline(std::chrono::milliseconds limit, std::string what, std::function<bool()> done = nullptr)
      : what_(std::move(what)), done_(std::move(done)) {
    thread_ = std::thread([this, limit] {
      const auto end = std::chrono::steady_clock::now() + limit;
      std::unique_lock<std::mutex> lock(mu_);
      while (!met_) {
        if (done_ && done_()) return;
        if (std::chrono::steady_clock::now() >= end) {
          expired_ = true;
          lock.unlock();
          ADD_FAILURE() << "gave up after " << std::chrono::duration<double>(limit).count()
                        << " s waiting for: " << what_;
          ::PostQuitMessage(-1);
          return;
        }
        cv_.wait_for(lock, done_ ? std::chrono::milliseconds(10) : end - std::chrono::steady_clock::now());
      }
    });
  }
  ~LoopDeadline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      met_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  LoopDeadline(const LoopDeadline&) = delete;
  LoopDeadline& operator=(const LoopDeadline&) = delete;

  bool Expired() const { return expired_; }

 private:
  std::string what_;
  std::function<bool()> done_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool met_ = false;
  std::atomic<bool> expired_{false};
  std::thread thread_;
};

}  // namespace kittest
