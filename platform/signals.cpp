#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace platform {

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

namespace {
void DoNothing(int) {}
}  // namespace

void CatchFileSizeLimitSignalOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = &DoNothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &action, nullptr);
  });
}

namespace {

// The stop signals that this process was not started with ignored. One that
// the parent chose to ignore (nohup for SIGHUP, a shell's background job for
// SIGINT) stays ignored: blocked and read from a signalfd it would arrive
// all the same.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  const sigset_t set = StopSignals();
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return;
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd_ >= 0 && wakeFd_ >= 0) {
    try {
      thread_ = std::thread(&StopSignalWatcher::Run, this);
      return;
    } catch (...) {
    }
  }
  // Nobody would read them: give the signals their action back.
  if (signalFd_ >= 0) ::close(signalFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  signalFd_ = wakeFd_ = -1;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

StopSignalWatcher::~StopSignalWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (signalFd_ >= 0) ::close(signalFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void StopSignalWatcher::Run() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A signal that came before the end was asked for is still handled:
    // the end only comes once none is waiting.
    if (fds[0].revents == 0) {
      if (fds[1].revents != 0) return;
      continue;
    }
    signalfd_siginfo info{};
    const ssize_t got = ::read(signalFd_, &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info)) {
      if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
    } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

}  // namespace platform
