// Shell item lists: a folder handed between the shell calls and their
// callers. Here an item list carries the folder's UTF-8 path; it is
// allocated with CoTaskMemAlloc and freed with CoTaskMemFree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_types.h"

struct ITEMIDLIST;  // opaque
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;

// The computer's drives: on this system, the file system's root.
constexpr int CSIDL_DRIVES = 0x0011;

// The longest path, terminator included, that the path calls hand back.
constexpr DWORD kMaxPathChars = 260;

void* CoTaskMemAlloc(std::size_t bytes);
// Frees memory from CoTaskMemAlloc (and so every item list); null is fine.
void CoTaskMemFree(void* block);

// CSIDL_DRIVES gives a new item list for "/" and S_OK. Any other folder
// answers E_INVALIDARG with *list null. The owner window is not used.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list);

// Writes the item's path into a buffer of kMaxPathChars wide characters.
// FALSE (and an empty text) for a null item or a path that does not fit.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, wchar_t* path);

namespace platform {
// A new item list for a path (UTF-8); null when memory runs out.
LPITEMIDLIST MakeItemIdList(std::string_view utf8Path);
// The path that an item list carries; empty for null.
std::string ItemIdListPath(LPCITEMIDLIST list);
}  // namespace platform
