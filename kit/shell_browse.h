// The shell's folder browser: a modal chooser of one folder.
//
// On the desktop it is GTK's folder chooser over the owner window; the kit's
// loop keeps running meanwhile, so timers and posted messages still reach
// every window. Without a display (tests) a seam answers in its place.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kit/win_ui.h"
#include "platform/shell_item.h"

using BFFCALLBACK = int (*)(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;   // where browsing starts; null: the drives folder
  wchar_t* pszDisplayName;  // receives the chosen folder's name (kMaxPathChars)
  const wchar_t* lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;         // not supported: must be null
  LPARAM lParam;
  int iImage;
};

// Flags. Only folders of the file system can be chosen here, and the chooser
// always has a path entry and can make new folders, so every flag is met.
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

// Runs the browser modally. Answers a new item list of the chosen folder
// (free it with CoTaskMemFree), or null on cancel, on a choice outside the
// root folder and when no browser can be shown.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info);

namespace kit {
// Answers the browser in place of the user: given the owner, the title and
// the root folder (UTF-8), the chosen folder or nothing. It may run the
// kit's loop (kit::RunMessageLoopUntil) to stay open for a while. An empty
// function removes the seam.
using FolderBrowserSeam = std::function<std::optional<std::string>(
    HWND owner, const std::string& title, const std::string& root)>;
void SetFolderBrowserSeam(FolderBrowserSeam seam);
}  // namespace kit
