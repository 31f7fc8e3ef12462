/*
 * Emulates Win32 file calls over POSIX descriptors and turns errno into Win32 last-error codes. A
 * handle holds a descriptor plus one; FdOf undoes that, and every handle call starts with
 * FdOrFail. CreateFileW opens the file according to the disposition, rejects folders, takes a
 * non-blocking flock as the share check and truncates last, removing a file it created when a
 * later step fails. Missing-file errors go through CodeForOpenErrno, so that a missing folder on
 * the way is told apart from a missing file.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/sync.h"

namespace {

// A handle is the descriptor plus one, so that the null handle and
// INVALID_HANDLE_VALUE never name a descriptor.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1); }

// Example: descriptor 0 is handle 1 and back again; null, INVALID_HANDLE_VALUE and any value over
// INT32_MAX after the subtraction all give -1.
int FdOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
  std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(handle) - 1;
  if (raw > static_cast<std::uintptr_t>(INT32_MAX)) return -1;
  return static_cast<int>(raw);
}

bool FdOrFail(HANDLE handle, int* fd) {
  *fd = FdOf(handle);
  if (*fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

void SetErrno(int err) { SetLastError(Win32ErrorFromErrno(err)); }

std::string PathOf(const wchar_t* path) { return platform::NativePath(std::wstring_view(path)); }

// ENOENT means a missing file or a missing folder on the way; Windows tells
// the two apart.
DWORD NotFoundCode(const std::string& path) {
  // Example: for "/a/b/c" the parent "/a/b" is checked; a path with no slash, or only a leading
  // one, has no parent to blame and counts as a missing file.
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string parent = path.substr(0, slash);
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD CodeForOpenErrno(int err, const std::string& path) {
  if (err == ENOENT) return NotFoundCode(path);
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  return Win32ErrorFromErrno(err);
}

}  // namespace

HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD shareMode, const void*, DWORD disposition,
                   DWORD, HANDLE) {
  if (!path || *path == L'\0') {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  if (!wantRead && !wantWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // The range check relies on the five dispositions being numbered 1 to 5.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !wantWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  std::string native = PathOf(path);
  // O_CLOEXEC keeps the descriptor out of executed child programs, and O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY | (wantRead && wantWrite ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY);
  const mode_t mode = 0644;
  int fd = -1;
  bool created = false;
  bool existed = false;
  switch (disposition) {
    case CREATE_NEW:
      fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : CodeForOpenErrno(errno, native));
        return INVALID_HANDLE_VALUE;
      }
      created = true;
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create it exclusively when missing, so that we know whether it was
      // there and can take back a creation whose lock is refused.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
          created = true;
          break;
        }
        if (errno != EEXIST) break;
        fd = ::open(native.c_str(), flags);
        if (fd >= 0) {
          existed = true;
          break;
        }
        if (errno != ENOENT) break;
      }
      if (fd < 0) {
        SetLastError(CodeForOpenErrno(errno, native));
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = ::open(native.c_str(), flags);
      if (fd < 0) {
        SetLastError(CodeForOpenErrno(errno, native));
        return INVALID_HANDLE_VALUE;
      }
      break;
  }

  // Closes the descriptor and removes the file only when this call created it, so a refused open
  // leaves no new empty file behind.
  auto fail = [&](DWORD code) {
    ::close(fd);
    if (created) ::unlink(native.c_str());
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };

  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(Win32ErrorFromErrno(errno));
  // Opening a folder read-only succeeds under POSIX, so the folder is refused here, after the
  // open.
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);

  // Only an access of exactly GENERIC_READ can share; GENERIC_READ | GENERIC_WRITE takes an
  // exclusive lock whatever the share mode.
  const bool shared = access == GENERIC_READ && (shareMode & FILE_SHARE_READ) != 0;
  // LOCK_NB makes a lock that is already held fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    // A file system without locks cannot share-check; the open goes ahead.
    if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
      return fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(errno));
    }
  }
  // A file this call created is already empty and needs no truncation.
  if (truncate && !created && ::ftruncate(fd, 0) != 0) return fail(Win32ErrorFromErrno(errno));

  // existed is set only on the CREATE_ALWAYS and OPEN_ALWAYS path, so OPEN_EXISTING and
  // TRUNCATE_EXISTING clear the last error.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return HandleOf(fd);
}

BOOL CloseHandle(HANDLE handle) {
  int fd;
  if (!FdOrFail(handle, &fd)) return FALSE;
  // EINTR counts as a closed descriptor, and close is not retried.
  if (::close(fd) != 0 && errno != EINTR) {
    SetErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read, void*) {
  if (read) *read = 0;
  int fd;
  if (!FdOrFail(handle, &fd)) return FALSE;
  if (!buffer && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ssize_t n;
  // A read that a signal interrupts before any data arrives is retried.
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetErrno(errno);
    return FALSE;
  }
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* written, void*) {
  if (written) *written = 0;
  int fd;
  if (!FdOrFail(handle, &fd)) return FALSE;
  if (!buffer && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrno(errno);
      // On failure, *written reports the bytes already written, which stay in the file.
      if (written) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition, DWORD method) {
  int fd;
  if (!FdOrFail(handle, &fd)) return FALSE;
  // Any other method number maps to -1 and is refused.
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t pos = ::lseek(fd, static_cast<off_t>(distance), whence);
  if (pos < 0) {
    SetErrno(errno);
    return FALSE;
  }
  if (newPosition) *newPosition = static_cast<std::int64_t>(pos);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, std::int64_t* size) {
  int fd;
  if (!FdOrFail(handle, &fd)) return FALSE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetErrno(errno);
    return FALSE;
  }
  if (size) *size = static_cast<std::int64_t>(st.st_size);
  return TRUE;
}

DWORD GetFileAttributesW(const wchar_t* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string native = PathOf(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(CodeForOpenErrno(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Read-only only when no one, whether owner, group or other, has a write bit.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = PathOf(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(CodeForOpenErrno(errno, native));
    return FALSE;
  }
  // Keeps every permission bit, setuid, setgid and sticky included; clearing read-only adds back
  // only the owner's write bit and leaves group and other as they were.
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (::chmod(native.c_str(), mode) != 0) {
    SetErrno(errno);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateDirectoryW(const wchar_t* path, const void*) {
  if (!path || *path == L'\0') {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string native = PathOf(path);
  if (::mkdir(native.c_str(), 0755) != 0) {
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

int _waccess(const wchar_t* path, int mode) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::string native = PathOf(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetErrno(errno);
    return -1;
  }
  // Mode 0 needs no access call, because the stat above already proved existence.
  int bits = ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
  if (bits != 0 && ::access(native.c_str(), bits) != 0) {
    SetErrno(errno);
    return -1;
  }
  // Checked apart from access(), which lets root write anyway; folders are left to access().
  if ((mode & 2) && !S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return 0;
}

UINT GetSystemDirectoryA(char* buffer, UINT size) {
  static const char kSystemFolder[] = "/usr/lib";
  const UINT length = sizeof(kSystemFolder) - 1;
  // Example: the text is 8 characters, so a buffer of 8 or fewer gets the answer 9, the size with
  // terminator, and nothing is written.
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, kSystemFolder, length + 1);
  return length;
}

namespace platform {

bool FileLastWriteSeconds(HANDLE handle, std::int64_t* seconds) {
  int fd;
  if (!FdOrFail(handle, &fd)) return false;
  struct stat st;
  // Only the whole seconds of st_mtim are kept; tv_sec is already rounded down, and it is negative
  // before 1970.
  if (::fstat(fd, &st) != 0) {
    SetErrno(errno);
    return false;
  }
  *seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return true;
}

bool PathLastWriteSeconds(const wchar_t* path, std::int64_t* seconds) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string native = PathOf(path);
  struct stat st;
  // stat follows a symbolic link, so the time is that of the file it points to.
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(CodeForOpenErrno(errno, native));
    return false;
  }
  *seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return true;
}

}  // namespace platform
