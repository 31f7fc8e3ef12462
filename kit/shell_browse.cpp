/*
 * Runs the folder browser. It takes the root folder from the item list and asks the seam when one
 * is set, otherwise the GTK backend's chooser. It refuses any answer outside the root and returns
 * the chosen folder as a new item list.
 */
#include "kit/shell_browse.h"

#include <cwchar>
#include <memory>
#include <mutex>
#include <utility>

#include "kit/gtk/gtk_backend.h"
#include "kit/wnd_core.h"
#include "platform/codepage.h"
#include "platform/sync.h"

namespace kit {
namespace {

std::mutex g_seamMutex;
FolderBrowserSeam g_seam;

// "/a/b/" -> "/a/b"; the root stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A root of "/" accepts any absolute path; otherwise the prefix must end at a slash, so "/a/bc" is
// not inside "/a/b".
bool IsInside(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

void SetFolderBrowserSeam(FolderBrowserSeam seam) {
  std::lock_guard<std::mutex> lock(g_seamMutex);
  g_seam = std::move(seam);
}

}  // namespace kit

LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Cleared first, so every null answer leaves an empty name.
  if (info->pszDisplayName) info->pszDisplayName[0] = L'\0';
  std::string root = info->pidlRoot ? platform::ItemIdListPath(info->pidlRoot) : std::string("/");
  root = kit::WithoutTrailingSlash(root.empty() ? "/" : root);
  std::string title = info->lpszTitle ? WideToUtf8(info->lpszTitle) : std::string();

  // The seam is copied under the lock and called unlocked, so a seam may run the loop or replace
  // the seam without deadlock.
  kit::FolderBrowserSeam seam;
  {
    std::lock_guard<std::mutex> lock(kit::g_seamMutex);
    seam = kit::g_seam;
  }
  std::optional<std::string> chosen;
  if (seam) {
    chosen = seam(info->hwndOwner, title, root);
  } else if (auto desktop = std::dynamic_pointer_cast<kit::GtkBackend>(kit::Backend())) {
    chosen = desktop->ChooseFolder(info->hwndOwner, title, root);
  } else {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!chosen || chosen->empty()) return nullptr;
  std::string path = kit::WithoutTrailingSlash(*chosen);
  if (!kit::IsInside(path, root)) return nullptr;

  if (info->pszDisplayName) {
    // The last path component: "/home/u/docs" gives "docs", while the root itself keeps "/".
    std::string name = path == "/" ? path : path.substr(path.rfind('/') + 1);
    std::wstring wide = Utf8ToWide(name);
    // Cut to kMaxPathChars - 1 characters to leave room for the terminator.
    if (wide.size() >= kMaxPathChars) wide.resize(kMaxPathChars - 1);
    std::wmemcpy(info->pszDisplayName, wide.c_str(), wide.size() + 1);
  }
  return platform::MakeItemIdList(path);
}
