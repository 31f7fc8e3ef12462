/*
 * Builds each item list as one heap block holding a path's byte count, then its UTF-8 bytes and a
 * terminator. MakeItemIdList creates one, and ItemIdListPath and SHGetPathFromIDListW read it
 * back. SHGetSpecialFolderLocation hands out the root as one. All of them allocate through
 * CoTaskMemAlloc, so CoTaskMemFree releases any of them.
 */
#include "platform/shell_item.h"

#include <cstdlib>
#include <cstring>

#include "platform/codepage.h"
#include "platform/sync.h"

// The block behind an item list: the path's length, then its bytes and a
// terminator.
struct ITEMIDLIST {
  std::size_t length;
  char path[1];
};

// A request for zero bytes still gets a real one-byte block.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(void* block) { std::free(block); }

namespace platform {

LPITEMIDLIST MakeItemIdList(std::string_view utf8Path) {
  // sizeof(ITEMIDLIST) already counts one path byte, which holds the terminator; for "/" this asks
  // for sizeof(ITEMIDLIST) + 1 bytes.
  auto* list = static_cast<ITEMIDLIST*>(CoTaskMemAlloc(sizeof(ITEMIDLIST) + utf8Path.size()));
  if (!list) return nullptr;
  list->length = utf8Path.size();
  std::memcpy(list->path, utf8Path.data(), utf8Path.size());
  list->path[utf8Path.size()] = '\0';
  return list;
}

std::string ItemIdListPath(LPCITEMIDLIST list) {
  return list ? std::string(list->path, list->length) : std::string();
}

}  // namespace platform

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  if (csidl != CSIDL_DRIVES) return E_INVALIDARG;
  *list = platform::MakeItemIdList("/");
  return *list ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, wchar_t* path) {
  if (!path) return FALSE;
  path[0] = L'\0';
  if (!list || list->length == 0) return FALSE;
  std::wstring wide = Utf8ToWide(std::string_view(list->path, list->length));
  if (wide.empty() || wide.size() >= kMaxPathChars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::wmemcpy(path, wide.c_str(), wide.size() + 1);
  return TRUE;
}
