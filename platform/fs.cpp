/*
 * Maps Windows-style file calls onto POSIX. Paths are rewritten to '/' separators, and names with
 * a drive letter are placed under a configured root folder. Failures become Win32 codes through
 * SetLastError. The Win32-named functions at the bottom convert wide input to UTF-8 and normalise
 * it with NativePath. They then call stat, mkdir, unlink, rmdir or chdir, sharing the errno
 * conversion in FromSysResult.
 */
#include "platform/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/module.h"
#include "platform/settings.h"
#include "platform/sync.h"

namespace platform {

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = kPathSeparator;
  }
  return out;
}

std::string NativePath(std::wstring_view path) { return NativePath(WideToUtf8(path)); }

std::string MapDrivePath(std::string_view path) {
  std::string p = NativePath(path);
  // With drive root "/data", "C:\logs\a.txt" becomes "C:/logs/a.txt". The slashes after the colon
  // are skipped from index 2, giving "/data/logs/a.txt"; a bare "C:" maps to the root itself.
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    std::string root = settings::Get(settings::Key::kDriveRoot);
    if (root.empty() || root.back() != '/') root.push_back('/');
    size_t restStart = p.find_first_not_of('/', 2);
    return restStart == std::string::npos ? root : root + p.substr(restStart);
  }
  return p;
}

std::string ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::FILE* OpenFileForReading(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  struct stat st;
  // fopen succeeds on a folder here, so an fstat of the open stream is what rejects it.
  if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

}  // namespace platform

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

int CreateDirectoryTree(const std::string& raw) {
  std::string path = platform::NativePath(raw);
  // Only absolute paths are accepted, because the loop below builds every prefix from the leading
  // '/'.
  if (path.empty() || path.front() != '/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return static_cast<int>(ERROR_BAD_PATHNAME);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    DWORD code = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    SetLastError(code);
    return static_cast<int>(code);
  }
  // Create each missing folder from the top down.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // Stops at each '/' and at the end. For "/a/b" the prefixes made are "/a" and "/a/b"; pos
    // starts at 1, so the root "/" is never passed to mkdir.
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    // A prefix that already exists is not an error, so the walk passes through folders that are
    // already there.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      DWORD code = Win32ErrorFromErrno(errno);
      if (code == ERROR_FILE_NOT_FOUND) code = ERROR_PATH_NOT_FOUND;
      SetLastError(code);
      return static_cast<int>(code);
    }
    // errno holds EEXIST here only when mkdir found this prefix existing. A file standing where a
    // folder belongs then fails as a missing path.
    if (errno == EEXIST && ::stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return static_cast<int>(ERROR_PATH_NOT_FOUND);
    }
    // Cleared so the EEXIST test above reads the next mkdir's errno rather than this one's.
    errno = 0;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(ERROR_SUCCESS);
}

BOOL FromSysResult(int rc) {
  if (rc == 0) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  SetLastError(Win32ErrorFromErrno(errno));
  return FALSE;
}

}  // namespace

BOOL PathFileExistsA(const char* path) {
  return path && Exists(platform::NativePath(path)) ? TRUE : FALSE;
}

BOOL PathFileExistsW(const wchar_t* path) {
  return path && Exists(platform::NativePath(std::wstring_view(path))) ? TRUE : FALSE;
}

int SHCreateDirectoryExA(HWND, const char* path, const void*) {
  return CreateDirectoryTree(path ? path : "");
}

int SHCreateDirectoryExW(HWND, const wchar_t* path, const void*) {
  return CreateDirectoryTree(path ? WideToUtf8(path) : std::string());
}

BOOL DeleteFileW(const wchar_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string p = platform::NativePath(std::wstring_view(path));
  struct stat st;
  // lstat rather than stat, so a link to a folder is still unlinked while a real folder is
  // refused, as Windows refuses it.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return FromSysResult(::unlink(p.c_str()));
}

BOOL RemoveDirectoryW(const wchar_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return FromSysResult(::rmdir(platform::NativePath(std::wstring_view(path)).c_str()));
}

DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = std::getenv(WideToUtf8(name).c_str());
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::wstring wide = Utf8ToWide(value);
  // Answers the size with the terminator when there is no buffer or it cannot hold the value plus
  // terminator: "abc" with size 3 answers 4.
  if (!buffer || size <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}

BOOL SetCurrentDirectoryW(const wchar_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return FromSysResult(::chdir(platform::NativePath(std::wstring_view(path)).c_str()));
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = platform::ModuleFilePath(module);
  if (path.empty()) {
    buffer[0] = L'\0';
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::wstring wide = Utf8ToWide(path);
  // A path of exactly size characters also truncates, because the terminator needs one more slot.
  if (wide.size() >= size) {
    wide.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
