// Runs a test body in a child process inside a private mount namespace.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace platform_test {

// Runs `body` in a child process inside a private mount namespace, so that
// whatever it mounts vanishes with it. The child answers with a text: empty
// for success, the first failure otherwise. Nothing when mounting is not
// allowed here (skip).
inline constexpr int kNoMounting = 77;

inline std::optional<std::string> InPrivateMountNamespace(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(kNoMounting);
    }
    const std::string failure = body();
    if (!failure.empty()) (void)!::write(pipeFds[1], failure.data(), failure.size());
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMounting) return std::nullopt;
  if (!WIFEXITED(status)) return "child did not exit normally";
  if (WEXITSTATUS(status) != 0 && text.empty()) return "child failed";
  return text;
}

}  // namespace platform_test
