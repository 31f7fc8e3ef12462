// Shell helpers: special folders, desktop shortcuts, a folder in the
// all-users programs menu, and the recursive folder delete.
//
// A shortcut here is a desktop launcher file ("<name>.desktop") that opens
// the target in the target's own folder as the installer's start buttons do:
// a target with a run bit is run with its arguments; one without (a
// downloaded Windows program) goes to the desktop's default application for
// its type, without the arguments.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/win_types.h"

// The folder's path for CSIDL_COMMON_DESKTOPDIRECTORY or CSIDL_COMMON_PROGRAMS,
// or empty (an unknown id, or a desktop folder that does not exist).
std::wstring GetSpecialFolderPath(int csidl);

// Writes a launcher at linkPath that opens `target` in the target's folder:
// runs it with `arguments` (split into words the way a Windows program
// splits its command line) when it has a run bit at this moment, else hands
// it to the desktop's default application for its type
// (platform::LauncherCommand). Its title is linkPath's file name without ".desktop"; an
// empty description or icon path is left out (the desktop then shows its
// default icon). An existing file at linkPath is replaced as a whole. True
// when the file was saved.
bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath,
                    const std::wstring& description, const std::wstring& arguments,
                    const std::wstring& iconPath);

// Writes "<desktop>/<name>.desktop" on the all-users desktop, replacing an
// older one of that name. False, with nothing created, when there is no
// desktop folder or the name is not one plain file name.
bool CreateDesktopShortcut(const std::wstring& target, const std::wstring& name,
                           const std::wstring& description, const std::wstring& arguments,
                           const std::wstring& iconPath);

// Empties and re-creates "<programs>/<name>"; answers its path, or empty when
// there is no programs folder, the name is not one plain folder name (empty,
// ".", "..", or holding a separator: then nothing is deleted), or the folder
// cannot be created.
std::wstring CreateStartMenuFolder(const std::wstring& name);

// Deletes the folder and everything in it. Links are removed, never entered;
// a read-only file stays, and so does every folder above it. TRUE only when
// the folder itself is gone.
BOOL DeleteDirectoryTree(const wchar_t* folder);

// Splits an argument text into words by the Windows command-line rules:
// blanks and tabs separate words outside double quotes; 2n backslashes before
// a quote give n backslashes and the quote opens or closes a quoted part,
// 2n+1 give n backslashes and a literal quote; "" inside a quoted part is a
// literal quote; other backslashes are literal.
std::vector<std::wstring> SplitArguments(const std::wstring& arguments);

// True for a name that is one plain path component: not empty, not "." or
// "..", and without '/' or '\'.
bool IsPlainName(const std::wstring& name);
