// ToolProcess tells an exit apart from a death by signal: a program that
// stops in order on SIGINT and exits with 130 answers 130, and one that the
// signal kills answers no exit status, whatever the signal's number.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "common/tests/temp_dir.h"
#include "tools/testing/tool_process.h"

namespace {

using namespace std::chrono_literals;
using tool_test::ToolProcess;

TEST(ToolProcessTest, AnExitStatusAndADeathBySignalAreToldApart) {
  TempDir dir;
  const std::string tmp = dir.path();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int signal;    // sent once the program says "ready" (0: none)
    int status;    // what Wait answers
    int killedBy;  // what KilledBy answers
    std::string ending;
  };
  const std::string sleeps = "echo ready; exec sleep 60";
  // The shell's trap runs once its `sleep` ends: the loop sleeps briefly.
  const std::string stopsInOrder = "trap 'exit 130' INT; echo ready; while :; do sleep 0.05; done";
  const std::vector<Case> cases = {
      {"exit 0", {"/bin/sh", "-c", "echo ready; exit 0"}, 0, 0, 0, "exited with status 0"},
      {"exit 130", {"/bin/sh", "-c", "echo ready; exit 130"}, 0, 130, 0, "exited with status 130"},
      {"exit 137", {"/bin/sh", "-c", "echo ready; exit 137"}, 0, 137, 0, "exited with status 137"},
      {"SIGINT caught, then exit 130", {"/bin/sh", "-c", stopsInOrder}, SIGINT, 130, 0, "exited with status 130"},
      {"killed by SIGINT", {"/bin/sh", "-c", sleeps}, SIGINT, -1, SIGINT, "killed by signal 2"},
      {"killed by SIGTERM", {"/bin/sh", "-c", sleeps}, SIGTERM, -1, SIGTERM, "killed by signal 15"},
      {"killed by SIGKILL", {"/bin/sh", "-c", sleeps}, SIGKILL, -1, SIGKILL, "killed by signal 9"},
      {"kills itself with SIGPIPE", {"/bin/sh", "-c", "echo ready; kill -PIPE $$"}, 0, -1, SIGPIPE,
       "killed by signal 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolProcess run(c.argv, {}, tmp, tmp);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOut("ready\n", 60s)) << run.Err();
    if (c.signal != 0) {
      ASSERT_TRUE(run.Signal(c.signal));
    }
    EXPECT_EQ(run.Wait(60s), c.status) << run.Ending();
    EXPECT_EQ(run.KilledBy(), c.killedBy) << run.Ending();
    EXPECT_EQ(run.Ending().rfind(c.ending, 0), 0u) << run.Ending();
    EXPECT_FALSE(run.Signal(SIGTERM));  // nothing left to signal
  }
}

// A program that has not ended within the limit answers no status and no
// signal, runs, and may still be waited for.
TEST(ToolProcessTest, AProgramStillRunningAnswersNeither) {
  TempDir dir;
  ToolProcess run({"/bin/sh", "-c", "echo ready; exec sleep 60"}, {}, dir.path(), dir.path());
  ASSERT_TRUE(run.WaitForOut("ready\n", 60s));
  EXPECT_EQ(run.Wait(100ms), -1);
  EXPECT_EQ(run.KilledBy(), 0);
  EXPECT_EQ(run.Ending(), "still running");
  EXPECT_TRUE(run.Running());
  ASSERT_TRUE(run.Signal(SIGTERM));
  EXPECT_TRUE(tool_test::WaitUntil([&] { return !run.Running(); }, 60s)) << run.Ending();
  EXPECT_EQ(run.Wait(60s), -1);
  EXPECT_EQ(run.KilledBy(), SIGTERM);
}

// A frozen program writes nothing more and acts on no signal until it is
// thawed; then the signal that came meanwhile ends it.
TEST(ToolProcessTest, AFrozenProgramWaitsUntilItIsThawed) {
  TempDir dir;
  ToolProcess run({"/bin/sh", "-c", "echo ready; while :; do echo tick; sleep 0.01; done"}, {}, dir.path(),
                  dir.path());
  ASSERT_TRUE(run.WaitForOut("tick\n", 60s));
  ASSERT_TRUE(run.Freeze(60s)) << run.Ending();
  const std::string frozen = run.Out();
  ASSERT_TRUE(run.Signal(SIGTERM));
  EXPECT_EQ(run.Wait(300ms), -1);
  EXPECT_TRUE(run.Running());
  EXPECT_EQ(run.Out(), frozen);
  ASSERT_TRUE(run.Thaw());
  EXPECT_TRUE(tool_test::WaitUntil([&] { return !run.Running(); }, 60s)) << run.Ending();
  EXPECT_EQ(run.KilledBy(), SIGTERM);
  EXPECT_FALSE(run.Freeze(1s));  // nothing left to freeze
}

// What the test ignores or blocks is not passed on: the program starts with
// SIGPIPE at its default action and no signal blocked, as from a shell.
TEST(ToolProcessTest, TheProgramStartsWithDefaultSignalDispositions) {
  TempDir dir;
  // A runner may ignore SIGINT (a shell's background job) or SIGHUP (nohup).
  const int ignoredHere[] = {SIGPIPE, SIGINT, SIGHUP};
  struct sigaction old[3] {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::sigaction(ignoredHere[i], &ignore, &old[i]), 0);
  sigset_t blocked, oldMask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
  ToolProcess run({"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {},
                  dir.path(), dir.path());
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  for (int i = 0; i < 3; ++i) ::sigaction(ignoredHere[i], &old[i], nullptr);
  ASSERT_EQ(run.Wait(60s), 0) << run.Ending() << run.Err();
  const std::string out = run.Out();
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // Signal n is bit n-1 of the ignored set.
  const auto at = out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long long ignored = std::stoull(out.substr(at + 8, 16), nullptr, 16);
  for (int signal : ignoredHere) EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << signal << "\n" << out;
}

}  // namespace
