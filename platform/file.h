// Files by handle over file descriptors, with the Windows creation
// dispositions and access rights, plus the few attribute and folder calls the
// file helpers need. Paths are wide text, converted to UTF-8 for the system
// call ('\' is taken as a separator too, as everywhere in platform/).
//
// Share modes are emulated with advisory whole-file locks on the open file
// description (flock), so a refused open is refused inside this process as
// well as between processes that use these calls:
//   - an open for reading only that lets others read (GENERIC_READ with
//     FILE_SHARE_READ) takes a shared lock: any number of such opens coexist;
//   - every other open takes an exclusive lock and is refused while any other
//     open holds a lock, and refuses later opens in turn.
// FILE_SHARE_WRITE and FILE_SHARE_DELETE are not emulated beyond that.
// The lock is taken before the file is truncated, so a refused CREATE_ALWAYS
// or TRUNCATE_EXISTING leaves the file as it was.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Answers a handle, or INVALID_HANDLE_VALUE with the reason in the last error:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a missing folder on the way),
// ERROR_FILE_EXISTS (CREATE_NEW of an existing file), ERROR_SHARING_VIOLATION,
// ERROR_ACCESS_DENIED (also for a folder), ERROR_INVALID_PARAMETER (no access
// right, an unknown disposition, or truncation without GENERIC_WRITE).
// A successful CREATE_ALWAYS or OPEN_ALWAYS of an existing file sets
// ERROR_ALREADY_EXISTS, otherwise success clears the last error. The security
// attributes, flags and template are ignored.
HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD shareMode, const void* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);

// Reads up to `size` bytes; a read at the end succeeds with 0 bytes.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read, void* overlapped);
// Writes the whole buffer (retrying short writes) or fails.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* written, void* overlapped);
BOOL SetFilePointerEx(HANDLE handle, std::int64_t distance, std::int64_t* newPosition, DWORD method);
BOOL GetFileSizeEx(HANDLE handle, std::int64_t* size);

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY when no
// write bit is set in the mode, FILE_ATTRIBUTE_NORMAL otherwise.
DWORD GetFileAttributesW(const wchar_t* path);
// FILE_ATTRIBUTE_READONLY clears every write bit; FILE_ATTRIBUTE_NORMAL (or no
// read-only bit) gives the owner the write bit back.
BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes);

// Creates one folder (mode 0755 less the umask); ERROR_ALREADY_EXISTS when
// the name is taken, ERROR_PATH_NOT_FOUND when the parent is missing.
BOOL CreateDirectoryW(const wchar_t* path, const void* security);

// The C runtime's access test: mode 0 asks for existence, 2 for writing, 4 for
// reading, 6 for both. Writing is refused for a file that is read-only by its
// mode bits even where the system would allow it (as it does for root).
// Answers 0 when allowed, -1 otherwise.
int _waccess(const wchar_t* path, int mode);

// The system folder ("/usr/lib", where the system's shared libraries live).
// Answers its length without terminator, or the size needed with it.
UINT GetSystemDirectoryA(char* buffer, UINT size);

namespace platform {
// Last-write time of an open file or of the file at a path, as whole seconds
// since 1970-01-01 00:00:00 UTC (rounded down; times before 1970 are negative).
bool FileLastWriteSeconds(HANDLE handle, std::int64_t* seconds);
bool PathLastWriteSeconds(const wchar_t* path, std::int64_t* seconds);
}  // namespace platform
