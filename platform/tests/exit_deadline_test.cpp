// The exit deadline: an armed one ends the process with its status (an
// exit, whatever the process still waits for); a disarmed one never does.
#include "platform/exit_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The status of a hanging child that nothing ended: it is told apart from
// every status under test.
constexpr int kStillHanging = 99;

// Waits as a program whose work hangs. A deadline that never fires must not
// leave the test to its runner's time limit: after 20 s the child ends
// itself, with a status of its own.
[[noreturn]] void Hang() {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (cv.wait_until(lock, end) != std::cv_status::timeout) {
  }
  std::_Exit(kStillHanging);
}

TEST(ExitDeadlineDeathTest, AnArmedDeadlineEndsAHangingProcessWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::ExitDeadline deadline;
        std::thread([&deadline] { deadline.Arm(100ms, 143); }).join();
        deadline.Arm(1ms, 1);  // only the first call counts
        Hang();
      },
      ::testing::ExitedWithCode(143), "")
      << "exit status " << kStillHanging << " means that the deadline never ended the hanging process";
}

TEST(ExitDeadlineDeathTest, ADisarmedDeadlineLetsTheProcessEndAsItWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::ExitDeadline deadline;
        deadline.Arm(200ms, 143);
        deadline.Disarm();
        deadline.Arm(1ms, 143);  // after Disarm: nothing
        std::this_thread::sleep_for(400ms);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  // Disarmed before it was ever armed, and destroyed while armed.
  EXPECT_EXIT(
      {
        {
          platform::ExitDeadline never;
          never.Disarm();
          never.Arm(1ms, 143);
          platform::ExitDeadline armed;
          armed.Arm(100ms, 143);
        }
        std::this_thread::sleep_for(300ms);
        std::exit(8);
      },
      ::testing::ExitedWithCode(8), "");
}

}  // namespace
