// File-system calls. Paths are UTF-8 (wide paths are converted); the
// separator is '/', and a '\' in a path is taken as a separator too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {
constexpr char kPathSeparator = '/';
constexpr wchar_t kPathSeparatorW = L'/';

// Every '\' becomes '/'.
std::string NativePath(std::string_view path);
std::string NativePath(std::wstring_view path);

// Maps a name that starts with a drive letter ("C:\vexorodebug.txt") below the
// drive-root folder (BRINDLE_DRIVE_ROOT, default "/"); other names only get
// their separators mended.
std::string MapDrivePath(std::string_view path);

// The running executable's own path (from /proc/self/exe).
std::string ExecutablePath();

// fopen(path, "rb") for a file only: this system opens a folder too, as a
// stream whose first read fails. Null for a folder (errno EISDIR) and for
// anything fopen refuses.
std::FILE* OpenFileForReading(const std::string& path);
}  // namespace platform

BOOL PathFileExistsA(const char* path);
BOOL PathFileExistsW(const wchar_t* path);

// Creates the folder and every missing folder above it. Answers ERROR_SUCCESS,
// ERROR_ALREADY_EXISTS (the folder was there), ERROR_FILE_EXISTS (a file is in
// the way), ERROR_BAD_PATHNAME (relative or empty path), or the error of the
// step that failed. The window and security arguments are ignored.
int SHCreateDirectoryExA(HWND hwnd, const char* path, const void* security);
int SHCreateDirectoryExW(HWND hwnd, const wchar_t* path, const void* security);

BOOL DeleteFileW(const wchar_t* path);
// Removes an empty folder only.
BOOL RemoveDirectoryW(const wchar_t* path);

// Windows semantics: the length without the terminator when it fits, else the
// buffer size needed with it; 0 and ERROR_ENVVAR_NOT_FOUND when unset.
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size);
BOOL SetCurrentDirectoryW(const wchar_t* path);
// A null module is the executable; other handles come from
// platform::ModuleFromAddress (platform/module.h). Truncates like Windows:
// size-1 characters and a terminator, answers size with
// ERROR_INSUFFICIENT_BUFFER; 0 with ERROR_INVALID_HANDLE for an unknown module.
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);
