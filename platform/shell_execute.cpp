#include "platform/shell_execute.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/settings.h"
#include "platform/sync.h"

extern char** environ;

namespace platform {
namespace {

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

bool IsPlainFileName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F || c == L'"' || c == L'/' || c == L'\\') return false;
  }
  return true;
}

HINSTANCE Answer(int code, DWORD lastError) {
  SetLastError(lastError);
  return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
}

int CodeFromErrno(int err) {
  switch (err) {
    case ENOENT: return SE_ERR_FNF;
    case ENOTDIR: return SE_ERR_PNF;
    case ENOEXEC: return SE_ERR_BAD_FORMAT;
    case ENOMEM:
    case EAGAIN: return SE_ERR_OOM;
    default: return SE_ERR_ACCESSDENIED;
  }
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The settings that the programs we start do not get: the signing key, and
// the two URLs, which may carry a password. The game has no use for them.
constexpr settings::Key kWithheldSettings[] = {settings::Key::kUrlSignKey, settings::Key::kFileServerUrl,
                                               settings::Key::kTimeServiceUrl};

bool IsWithheld(std::string_view entry) {
  for (settings::Key key : kWithheldSettings) {
    const std::string_view name = settings::Describe(key).name;
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

// Our environment, less the withheld settings, as execve takes it. Made
// before the fork: the child may not allocate.
class StartedProgramEnvironment {
 public:
  StartedProgramEnvironment() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!IsWithheld(*entry)) pointers_.push_back(*entry);
    }
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

// In a forked child before its exec: the program starts as if from a fresh
// session, with no signal blocked (we block the stop signals in our threads
// and take them on a thread of our own) and none ignored (we ignore
// SIGPIPE). Only calls that are safe there are made.
void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
}

// The child that runs the program. Between fork and exec only calls that are
// safe in a forked child of a threaded process are made.
[[noreturn]] void ReportAndExit(int fd, int err) {
  ssize_t n;
  do { n = ::write(fd, &err, sizeof err); } while (n < 0 && errno == EINTR);
  _exit(127);
}

// Starts ./name in folder as a grandchild in its own session; answers 0 or
// the errno of the step that failed (the exec's included).
int SpawnDetached(const std::string& folder, const std::string& name) {
  std::string relative = "./" + name;
  char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
  struct rlimit lim {};
  unsigned int maxFd = 65535;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      lim.rlim_cur < UINT_MAX) {
    maxFd = static_cast<unsigned int>(lim.rlim_cur);
  }

  StartedProgramEnvironment environment;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;

  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return err;
  }
  if (child == 0) {
    // First child: a new session, then the program's process, then leave so
    // that init adopts the program and nobody has to reap it.
    ::close(pipeFds[0]);
    if (::setsid() < 0) ReportAndExit(pipeFds[1], errno);
    pid_t grandchild = ::fork();
    if (grandchild < 0) ReportAndExit(pipeFds[1], errno);
    if (grandchild > 0) _exit(0);

    ResetSignals();

    if (::chdir(folder.c_str()) != 0) ReportAndExit(pipeFds[1], errno);
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0) ReportAndExit(pipeFds[1], errno);
    for (int fd = 0; fd < 3; ++fd) {
      if (::dup2(devNull, fd) < 0) ReportAndExit(pipeFds[1], errno);
    }
    // Every other descriptor closes on exec; the report pipe stays usable
    // until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (unsigned int fd = 3; fd < maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    ::execve(relative.c_str(), argv, environment.get());
    ReportAndExit(pipeFds[1], errno);
  }

  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do { n = ::read(pipeFds[0], &err, sizeof err); } while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

// Runs in the application's process before its exec: the document's folder
// becomes its working folder, as "start" in that folder gives it, it leaves
// our session, and it gets the signal state of a fresh start (GLib's spawn
// keeps the mask of the thread that spawns).
void EnterFolder(gpointer folder) {
  ResetSignals();
  if (::chdir(static_cast<const char*>(folder)) != 0) {
    // The application still starts, in our working folder.
  }
  ::setsid();
}

// Opens the document with the desktop's default application for its type.
// GLib's spawn closes our descriptors and reaps what it starts.
HINSTANCE OpenWithDefaultApplication(const std::string& folder, const std::string& path) {
  GError* error = nullptr;
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const char* type = info ? g_file_info_get_content_type(info) : nullptr;
  GAppInfo* app = type ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
  HINSTANCE answer;
  if (!app) {
    answer = Answer(SE_ERR_NOASSOC, ERROR_NOT_SUPPORTED);
  } else {
    gchar* uri = g_file_get_uri(file);
    GList uris{uri, nullptr, nullptr};
    // The application gets our environment less the withheld settings.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (settings::Key key : kWithheldSettings) g_app_launch_context_unsetenv(context, settings::Describe(key).name);
    gboolean ok;
    if (G_IS_DESKTOP_APP_INFO(app)) {
      ok = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), &uris, context,
                                                     G_SPAWN_SEARCH_PATH, EnterFolder,
                                                     const_cast<char*>(folder.c_str()), nullptr,
                                                     nullptr, &error);
    } else {
      ok = g_app_info_launch_uris(app, &uris, context, &error);
    }
    g_object_unref(context);
    answer = ok ? Answer(42, ERROR_SUCCESS) : Answer(SE_ERR_NOASSOC, ERROR_NOT_SUPPORTED);
    g_clear_error(&error);
    g_free(uri);
    g_object_unref(app);
  }
  if (info) g_object_unref(info);
  g_object_unref(file);
  return answer;
}

}  // namespace

std::wstring ParseStartParameters(const wchar_t* parameters) {
  if (!parameters) return {};
  std::wstring_view text(parameters);
  constexpr std::wstring_view kHead = L"/c start \"\" \"";
  if (text.size() < kHead.size() + 1 || !EqualsNoCase(text.substr(0, kHead.size()), kHead) ||
      text.back() != L'"') {
    return {};
  }
  std::wstring_view name = text.substr(kHead.size(), text.size() - kHead.size() - 1);
  if (!IsPlainFileName(name)) return {};
  return std::wstring(name);
}

}  // namespace platform

HINSTANCE ShellExecuteW(HWND, const wchar_t* operation, const wchar_t* file,
                        const wchar_t* parameters, const wchar_t* directory, int) {
  using namespace platform;
  if (!operation || !EqualsNoCase(operation, L"open") || !file ||
      !(EqualsNoCase(file, L"cmd") || EqualsNoCase(file, L"cmd.exe"))) {
    return Answer(SE_ERR_NOASSOC, ERROR_NOT_SUPPORTED);
  }
  std::wstring name = ParseStartParameters(parameters);
  if (name.empty()) return Answer(SE_ERR_NOASSOC, ERROR_INVALID_PARAMETER);
  if (!directory || !*directory) return Answer(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);

  std::string folder = RealPath(NativePath(std::wstring_view(directory)));
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Answer(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
  }
  std::string fileName = WideToUtf8(name);
  std::string path = folder == "/" ? "/" + fileName : folder + "/" + fileName;
  std::string resolved = RealPath(path);
  if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
    return Answer(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  }
  // A link that leads out of the folder does not count as a file in it.
  std::string::size_type slash = resolved.rfind('/');
  std::string parent = slash == 0 ? "/" : resolved.substr(0, slash);
  if (parent != folder || !S_ISREG(st.st_mode)) {
    return Answer(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
  }

  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return OpenWithDefaultApplication(folder, resolved);

  int err = SpawnDetached(folder, fileName);
  if (err != 0) return Answer(CodeFromErrno(err), Win32ErrorFromErrno(err));
  return Answer(42, ERROR_SUCCESS);
}
