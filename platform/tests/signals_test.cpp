// The stop-signal watcher in a child process of its own: the three stop
// signals reach the callback, in order, and none of them ends the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>

#include "platform/signals.h"

namespace {

// Reads one byte from `fd`, waiting at most `ms`; -1 when none came.
int ReadByte(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return -1;
  unsigned char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

TEST(StopSignalWatcherTest, EachStopSignalReachesTheCallbackAndNoneEndsTheProcess) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Whatever the test runner ignores, the three start at their defaults.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    std::atomic<int> seen{0};
    {
      platform::StopSignalWatcher watcher([&](int signal) {
        const unsigned char c = static_cast<unsigned char>(signal);
        (void)!::write(toParent[1], &c, 1);
        seen.fetch_add(1);
      });
      const unsigned char ready = watcher.ok() ? 'R' : 'F';
      (void)!::write(toParent[1], &ready, 1);
      // The parent says when it has sent all three and seen them back.
      ReadByte(toChild[0], 60000);
    }
    _exit(seen.load() == 3 ? 0 : 10 + seen.load());
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  ASSERT_EQ(ReadByte(toParent[0], 60000), 'R');
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(::kill(pid, signal), 0);
    EXPECT_EQ(ReadByte(toParent[0], 60000), signal) << "no report of signal " << signal << " within a minute";
  }
  const unsigned char done = 'D';
  ASSERT_EQ(::write(toChild[1], &done, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(toParent[0]);
  ::close(toChild[1]);
}

// A signal that has come when the watcher ends reaches the callback before
// the end, however close the two are: the watcher's thread may see both at
// once. Many rounds in a child process, each with a signal sent just before
// the end.
TEST(StopSignalWatcherTest, ASignalThatCameBeforeTheEndIsHandled) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    int lost = 0;
    for (int round = 0; round < 200; ++round) {
      std::atomic<int> seen{0};
      {
        platform::StopSignalWatcher watcher([&](int) { seen.fetch_add(1); });
        if (!watcher.ok()) _exit(100);
        ::kill(::getpid(), SIGTERM);
      }
      if (seen.load() != 1) ++lost;
    }
    _exit(lost > 99 ? 99 : lost);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_NE(WEXITSTATUS(status), 100) << "the watcher could not start";
  EXPECT_EQ(WEXITSTATUS(status), 0) << WEXITSTATUS(status) << " of 200 signals were lost";
}

// A stop signal that the process was started with ignored (nohup, a shell's
// background job) stays ignored: it neither reaches the callback nor ends the
// process, while the others still reach it.
TEST(StopSignalWatcherTest, ASignalIgnoredAtTheStartStaysIgnored) {
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    {
      platform::StopSignalWatcher watcher([&](int signal) {
        const unsigned char c = static_cast<unsigned char>(signal);
        (void)!::write(toParent[1], &c, 1);
      });
      const unsigned char ready = watcher.ok() ? 'R' : 'F';
      (void)!::write(toParent[1], &ready, 1);
      ReadByte(toChild[0], 60000);
    }
    _exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  ASSERT_EQ(ReadByte(toParent[0], 60000), 'R');
  // Sent in this order: had either ignored one been taken, it would be read
  // before SIGTERM.
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) ASSERT_EQ(::kill(pid, signal), 0);
  EXPECT_EQ(ReadByte(toParent[0], 60000), SIGTERM);
  const unsigned char done = 'D';
  ASSERT_EQ(::write(toChild[1], &done, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadByte(toParent[0], 0), -1) << "a report after SIGTERM's";
  ::close(toParent[0]);
  ::close(toChild[1]);
}

}  // namespace
