#include "platform/shell.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/sync.h"

HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}

namespace platform {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// One line of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute
// path in quotes; a backslash takes the next character as it is.
bool ParseDesktopLine(std::string_view line, const std::string& home, std::string* out) {
  auto skipBlanks = [&line]() {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
  if (line.substr(0, kKey.size()) != kKey) return false;
  line.remove_prefix(kKey.size());
  skipBlanks();
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);
  skipBlanks();
  if (line.empty() || line.front() != '"') return false;
  line.remove_prefix(1);
  bool relative = false;
  if (line.substr(0, 5) == "$HOME") {
    line.remove_prefix(5);
    if (!line.empty() && line.front() == '/') {
      line.remove_prefix(1);
    } else if (!line.empty() && line.front() != '"') {
      return false;
    }
    relative = true;
  } else if (line.empty() || line.front() != '/') {
    return false;
  }
  std::string value;
  bool closed = false;
  while (!line.empty()) {
    char c = line.front();
    line.remove_prefix(1);
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && !line.empty()) {
      c = line.front();
      line.remove_prefix(1);
    }
    value.push_back(c);
  }
  if (!closed) return false;
  if (relative) {
    if (home.empty()) return false;
    value = value.empty() ? home : home + "/" + value;
  }
  *out = StripTrailingSlashes(value);
  return true;
}

// Desktop-entry values: the general escapes of the format. Control characters
// other than tab, line feed and carriage return have no escape and no place in
// a value.
bool HasBadControl(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

bool IsReservedInExec(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<':
    case '~': case '|': case '&': case ';': case '$': case '*': case '?': case '#':
    case '(': case ')': case '`':
      return true;
    default:
      return false;
  }
}

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Which mount an open file or folder lies on: the mount id when the system
// tells it (a bind mount of a folder on the same file system differs from its
// parent only there), else just the device.
struct MountKey {
  bool haveMountId = false;
  std::uint64_t mountId = 0;
  dev_t device = 0;
};

// The mount of the open file or folder `fd`, asked without triggering an
// automount; false when it cannot be asked.
bool MountKeyOf(int fd, MountKey* key) {
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &stx) == 0) {
    key->device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    key->haveMountId = (stx.stx_mask & STATX_MNT_ID) != 0;
    key->mountId = stx.stx_mnt_id;
    return true;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  key->device = st.st_dev;
  key->haveMountId = false;
  return true;
}

// True when the open folder `child` lies on the mount `parent`; false for a
// mount point, and when the child's mount cannot be asked.
bool OnMount(const MountKey& parent, int child) {
  MountKey inner;
  if (!MountKeyOf(child, &inner)) return false;
  if (parent.haveMountId && inner.haveMountId) return parent.mountId == inner.mountId;
  return parent.device == inner.device;
}

// Deletes what is inside the folder open as `dirfd`; true when all of it went.
bool RemoveContents(int dirfd) {
  int listFd = ::dup(dirfd);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return false;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  bool ok = errno == 0;
  ::closedir(dir);
  // The folder's own mount, which every child folder must share to be
  // entered; when it cannot be asked, no child folder is entered.
  MountKey here;
  const bool knowHere = MountKeyOf(dirfd, &here);

  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        ok = false;
        continue;
      }
      if (!knowHere || !OnMount(here, child)) {
        // A mount point (a bind mount, another file system): never entered.
        // Removing it as an empty folder fails while it is mounted, and so
        // does the delete.
        ::close(child);
        ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
        ok = false;
        continue;
      }
      bool emptied = RemoveContents(child);
      ::close(child);
      if (!emptied || ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (S_ISLNK(st.st_mode)) {
      if (::unlinkat(dirfd, name.c_str(), 0) != 0) ok = false;
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      ok = false;  // read-only: it stays, and its folders with it
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

std::string XdgDesktopFolder() {
  const std::string home = StripTrailingSlashes(HomeFolder());
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = home + "/.config";
  }
  std::string desktop;
  bool found = false;
  if (!config.empty()) {
    std::ifstream in(StripTrailingSlashes(config) + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      std::string value;
      if (ParseDesktopLine(line, home, &value)) {  // the last entry wins
        desktop = value;
        found = true;
      }
    }
  }
  if (!found) {
    if (home.empty()) return {};
    desktop = home + "/Desktop";
  }
  if (desktop == home) return {};  // the desktop is switched off
  return desktop;
}

std::string SpecialFolderPath(int csidl) {
  switch (csidl) {
    case CSIDL_COMMON_DESKTOPDIRECTORY: {
      std::string folder = settings::Get(settings::Key::kCommonDesktop);
      if (folder.empty()) folder = XdgDesktopFolder();
      folder = StripTrailingSlashes(folder);
      return IsDirectory(folder) ? folder : std::string();
    }
    case CSIDL_COMMON_PROGRAMS:
      return StripTrailingSlashes(settings::Get(settings::Key::kCommonPrograms));
    default:
      return {};
  }
}

std::string EscapeDesktopValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Blanks at either end would be lost to the reader's trimming.
        out += (i == 0 || i + 1 == value.size()) ? "\\s" : " ";
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string UnescapeDesktopValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      switch (next) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default:
          out.push_back('\\');
          out.push_back(next);
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string QuoteExecArgument(std::string_view argument) {
  std::string percent;
  percent.reserve(argument.size());
  bool reserved = argument.empty();
  for (char c : argument) {
    if (c == '%') {
      percent += "%%";
    } else {
      percent.push_back(c);
    }
    if (IsReservedInExec(c)) reserved = true;
  }
  if (!reserved) return percent;
  std::string out = "\"";
  for (char c : percent) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool SplitExecCommand(std::string_view exec, std::vector<std::string>* arguments) {
  arguments->clear();
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  auto finish = [&]() {
    // Literal percent signs are doubled; a lone one would be a field code.
    std::string plain;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (current[i] == '%' && i + 1 < current.size() && current[i + 1] == '%') ++i;
      plain.push_back(current[i]);
    }
    arguments->push_back(std::move(plain));
    current.clear();
    inArgument = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() &&
                 (exec[i + 1] == '"' || exec[i + 1] == '`' || exec[i + 1] == '$' || exec[i + 1] == '\\')) {
        current.push_back(exec[++i]);
      } else {
        current.push_back(c);
      }
    } else if (c == ' ') {
      if (inArgument) finish();
    } else if (c == '"') {
      quoted = true;
      inArgument = true;
    } else {
      current.push_back(c);
      inArgument = true;
    }
  }
  if (quoted) return false;
  if (inArgument) finish();
  return !arguments->empty();
}

std::vector<std::string> LauncherCommand(const std::string& program, const std::vector<std::string>& arguments) {
  struct stat st;
  if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    std::vector<std::string> command{program};
    // A '%' in the program's path is written doubled, and GLib looks the
    // program up before it turns "%%" back into '%': it would find nothing
    // and not load the launcher at all. The shell is found on PATH, gets the
    // program's path with its '%' restored as its "$0" and runs it with the
    // arguments as they are: no word is read as an option or a setting
    // (`env` would take the path and every word with a '=' after it for
    // settings, "--" or not).
    if (program.find('%') != std::string::npos) command = {"sh", "-c", kRunProgramScript, program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }
  // "--": a file name that starts with '-' is still the file.
  return {"gio", "open", "--", program};
}

bool WriteDesktopLauncher(const std::string& path, const DesktopLauncher& launcher) {
  if (path.empty() || launcher.command.empty() || launcher.command.front().empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string exec;
  for (const std::string& argument : launcher.command) {
    if (!exec.empty()) exec.push_back(' ');
    exec += QuoteExecArgument(argument);
  }
  for (std::string_view value : {std::string_view(launcher.name), std::string_view(launcher.comment),
                                 std::string_view(exec), std::string_view(launcher.workingFolder),
                                 std::string_view(launcher.icon)}) {
    if (HasBadControl(value)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  std::ostringstream text;
  text << "[Desktop Entry]\n";
  text << "Type=Application\n";
  text << "Name=" << EscapeDesktopValue(launcher.name) << "\n";
  if (!launcher.comment.empty()) text << "Comment=" << EscapeDesktopValue(launcher.comment) << "\n";
  text << "Exec=" << EscapeDesktopValue(exec) << "\n";
  if (!launcher.workingFolder.empty()) text << "Path=" << EscapeDesktopValue(launcher.workingFolder) << "\n";
  if (!launcher.icon.empty()) text << "Icon=" << EscapeDesktopValue(launcher.icon) << "\n";

  std::string::size_type slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string temp = folder + (folder.back() == '/' ? "" : "/") + ".launcher-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  bool ok = WriteAll(fd, text.str()) && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetLastError(Win32ErrorFromErrno(err));
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ReadDesktopLauncher(const std::string& path, DesktopLauncher* launcher) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  *launcher = DesktopLauncher();
  bool inGroup = false;
  bool sawGroup = false;
  bool sawExec = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string_view raw(line);
    raw.remove_prefix(eq + 1);
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    std::string value = UnescapeDesktopValue(raw);
    if (key == "Name") {
      launcher->name = value;
    } else if (key == "Comment") {
      launcher->comment = value;
    } else if (key == "Path") {
      launcher->workingFolder = value;
    } else if (key == "Icon") {
      launcher->icon = value;
    } else if (key == "Exec") {
      if (!SplitExecCommand(value, &launcher->command)) return false;
      sawExec = true;
    }
  }
  return sawGroup && sawExec;
}

bool DeleteTree(const std::string& rawPath) {
  if (rawPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::string path = StripTrailingSlashes(rawPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The folder's ".." lies outside it: when the two are on different
    // mounts, the folder is a mount point itself and is not entered either.
    int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    MountKey outside;
    const bool mountPoint = up < 0 || !MountKeyOf(up, &outside) || !OnMount(outside, fd);
    if (up >= 0) ::close(up);
    if (!mountPoint) RemoveContents(fd);
    ::close(fd);
  }
  if (::rmdir(path.c_str()) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
