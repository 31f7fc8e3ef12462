// A command-line tool run the way a user runs it, for tests: its own
// environment (no BRINDLE_* setting of the test's own leaks in), its own
// working folder, standard output and standard error kept in files, signals
// on request, and every wait bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codepage_strict.h"

extern char** environ;

namespace tool_test {

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;  // nullopt: unset

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Polls `done` every 20 ms until it answers true or `limit` has passed.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ToolProcess {
 public:
  // Starts argv[0] in `workDir` with the caller's environment minus every
  // BRINDLE_* variable, then `env` applied; its output goes to files in
  // `outputDir`. A `fileSizeLimit` caps every file it writes (RLIMIT_FSIZE).
  ToolProcess(const std::vector<std::string>& argv, const EnvList& env, const std::string& workDir,
              const std::string& outputDir, rlim_t fileSizeLimit = RLIM_INFINITY) {
    static std::atomic<int> counter{0};
    const std::string stem = outputDir + "/run-" + std::to_string(counter.fetch_add(1));
    outPath_ = stem + ".out";
    errPath_ = stem + ".err";
    // Everything the child needs is made here: after fork it only execs.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = name.rfind("BRINDLE_", 0) == 0;
      for (const auto& [n, v] : env) replaced = replaced || n == name;
      if (!replaced) envText.push_back(entry);
    }
    for (const auto& [n, v] : env) {
      if (v) envText.push_back(n + "=" + *v);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The program starts as from a shell: no signal blocked, SIGPIPE at
      // its default action (a test that ignores it would pass that on), and
      // the stop signals at theirs whatever the test runner ignores (a
      // background job of a shell ignores SIGINT).
      for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(workDir.c_str()) != 0) _exit(126);
      if (fileSizeLimit != RLIM_INFINITY) {
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      ::execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~ToolProcess() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  bool Signal(int signal) const { return pid_ > 0 && !ended_ && ::kill(pid_, signal) == 0; }

  // The exit status once the program has exited, or -1: when a signal
  // ended it (KilledBy names the signal) or when it has not ended within
  // `limit`. An exit with status 130 and a death by SIGINT are not the same
  // ending, so only an exit answers a status.
  int Wait(std::chrono::milliseconds limit) {
    WaitUntil(
        [this] {
          if (ended_ || pid_ <= 0) return true;
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          TakeEnding(status);
          return true;
        },
        limit);
    return status_;
  }

  // Stops the program where it is (SIGSTOP) and returns once it has
  // stopped: nothing of it runs until Thaw, and a signal sent meanwhile
  // waits for it. False when it had ended, ended meanwhile or did not stop
  // within `limit`.
  bool Freeze(std::chrono::milliseconds limit) {
    if (!Running() || ::kill(pid_, SIGSTOP) != 0) return false;
    bool stopped = false;
    WaitUntil(
        [this, &stopped] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_) return false;
          if (WIFSTOPPED(status)) {
            stopped = true;
          } else {
            TakeEnding(status);
          }
          return true;
        },
        limit);
    return stopped;
  }
  // Lets a frozen program go on (SIGCONT).
  bool Thaw() const { return Signal(SIGCONT); }

  // Whether the program still runs (it has neither exited nor been killed);
  // an ending is taken as Wait takes it.
  bool Running() {
    Wait(std::chrono::milliseconds(0));
    return pid_ > 0 && !ended_;
  }

  // The signal that ended the program; 0 when it exited or has not ended.
  int KilledBy() const { return killedBy_; }

  // How it ended, for a test's failure message.
  std::string Ending() const {
    if (pid_ <= 0) return "never started";
    if (!ended_) return "still running";
    if (killedBy_ != 0) return "killed by signal " + std::to_string(killedBy_) + " (" + ::strsignal(killedBy_) + ")";
    return "exited with status " + std::to_string(status_);
  }

  // Waits until standard error holds `text`; false after `limit`.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitUntil([&] { return Err().find(text) != std::string::npos; }, limit);
  }
  bool WaitForOut(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitUntil([&] { return Out().find(text) != std::string::npos; }, limit);
  }

  std::string Out() const { return ReadFile(outPath_); }
  std::string Err() const { return ReadFile(errPath_); }

 private:
  void TakeEnding(int status) {
    ended_ = true;
    if (WIFEXITED(status)) {
      status_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      killedBy_ = WTERMSIG(status);
    }
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  int killedBy_ = 0;
  std::string outPath_;
  std::string errPath_;
};

// Whether the bytes are strict UTF-8: the platform layer's check.
using platform::IsValidUtf8;

// The lines of a text, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tool_test
