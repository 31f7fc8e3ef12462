// The window program's handling of the stop signals (installer::StopSignals,
// what main sets up first), each case in a process of its own: a signal arms
// the exit deadline, so a program whose ending hangs still exits, with 128
// plus the signal's number; and the exit status is that of the first signal
// that came, also of one that came after the window was gone.
#include "installer/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/wnd_core.h"

namespace {

using namespace std::chrono_literals;

// The child's own ends, told apart from every status under test.
constexpr int kHungStatus = 3;         // nothing ended the hanging process
constexpr int kNotTakenStatus = 4;     // a signal was never taken by the watcher
constexpr int kNotRequestedStatus = 5;  // the first signal never became the stop request

// The three signals at their default actions, as a terminal gives them,
// whatever the test runner ignores (a shell's background job ignores SIGINT).
void DefaultStopSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
}

// Sends `signal` to the process and waits until it is no longer pending:
// the watcher has read it. Its callback may still be running then (it has
// run by the time the watcher ends); WaitStopRequested waits for what the
// callback does.
void SendAndWaitTaken(int signal) {
  ::kill(::getpid(), signal);
  const auto end = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    sigset_t pending;
    ::sigpending(&pending);
    if (!::sigismember(&pending, signal)) return;
    if (std::chrono::steady_clock::now() >= end) ::_exit(kNotTakenStatus);
    std::this_thread::sleep_for(5ms);
  }
}

// Waits until the stop request has been posted, which the watcher's thread
// does in the callback of the first signal after it has read that signal.
void WaitStopRequested() {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!kit::StopRequested()) {
    if (std::chrono::steady_clock::now() >= end) ::_exit(kNotRequestedStatus);
    std::this_thread::sleep_for(1ms);
  }
}

class StopSignalsDeathTest : public ::testing::TestWithParam<int> {};

// A stop that never finishes: main never gets to its last steps. The signal
// alone must end the process, with its status and by an exit, within the
// limit (the program passes its own; a short one here).
TEST_P(StopSignalsDeathTest, ASignalEndsAProgramWhoseStopNeverFinishes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        DefaultStopSignals();
        installer::StopSignals stopSignals(200ms);
        ::kill(::getpid(), signal);
        std::this_thread::sleep_for(20s);  // the stop that never finishes, given a bound of its own
        ::_exit(kHungStatus);
      },
      ::testing::ExitedWithCode(128 + signal), "")
      << "exit status " << kHungStatus << " means that nothing ended the process 20 s after the signal";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsDeathTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

TEST(StopSignalsExitStatusDeathTest, TheFirstSignalSetsTheExitStatusAlsoAfterTheWindowIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent in this order before main's last steps
    int windowStatus;          // what the window's loop answered
    int status;                // the program's exit status
  };
  const Case cases[] = {
      {"no signal: the window's status", {}, 0, 0},
      {"no signal, the window failed", {}, 255, 255},
      {"one signal after a closed window", {SIGHUP}, 0, 128 + SIGHUP},
      {"two signals after a closed window: the first", {SIGTERM, SIGINT}, 0, 128 + SIGTERM},
      {"the window acted on the first, another came later", {SIGINT, SIGHUP}, 128 + SIGINT, 128 + SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          DefaultStopSignals();
          installer::StopSignals stopSignals(60s);
          for (int signal : c.signals) SendAndWaitTaken(signal);
          // The first signal was the stop request; later ones are not.
          if (!c.signals.empty()) WaitStopRequested();
          ::_exit(stopSignals.Finish(c.windowStatus));
        },
        ::testing::ExitedWithCode(c.status), "")
        << "exit status " << kNotTakenStatus << ": a signal stayed pending 30 s; " << kNotRequestedStatus
        << ": no stop request 30 s after the first signal was taken";
  }
}

// A signal that has just come when main's last steps begin counts, also
// before the watcher has taken it: Finish reads the first signal only once
// the watcher has handled every signal that came before. Each round sends
// its signal and calls Finish at once; the child's status is the number of
// rounds that answered the window's status instead.
[[noreturn]] void SendEachJustBeforeTheLastSteps(int rounds) {
  DefaultStopSignals();
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int lost = 0;
  for (int round = 0; round < rounds; ++round) {
    const int signal = signals[round % 3];
    installer::StopSignals stopSignals(60s);
    ::kill(::getpid(), signal);
    if (stopSignals.Finish(0) != 128 + signal) ++lost;
  }
  ::_exit(lost);
}

TEST(StopSignalsExitStatusDeathTest, ASignalSentJustBeforeTheLastStepsSetsTheExitStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kRounds = 200;
  EXPECT_EXIT(SendEachJustBeforeTheLastSteps(kRounds), ::testing::ExitedWithCode(0), "")
      << "the exit status is the number of rounds (of " << kRounds << ") whose signal was lost";
}

}  // namespace
