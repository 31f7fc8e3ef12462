// Folders held open by descriptor. Writing below a held folder never goes
// through a symbolic link that someone puts in the way: each folder of a path
// is opened from its parent's descriptor, one name at a time, refusing links,
// and files are named through the descriptor of the folder that holds them
// (a path under /proc/self/fd), so a folder renamed or swapped for a link
// after it was opened changes nothing about where the files go.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// One open folder descriptor (opened only to name things below it, never to
// read the folder); closed when the object goes. Move-only.
class HeldFolder {
 public:
  HeldFolder() = default;
  explicit HeldFolder(int fd) : m_fd(fd) {}  // takes over the descriptor
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  // A path that names `name` in this folder wherever the folder is now:
  // "/proc/self/fd/<descriptor>/<name>". Every path call (open, create,
  // rename, remove) through it acts in this folder; only `name` itself is
  // looked up there.
  std::string PathOf(std::string_view name) const;

 private:
  void Close();

  int m_fd = -1;
};

// Opens the folder `path`, following links on the way (the caller chose the
// folder). Answers 0 or the error number (ENOENT when it does not exist,
// ENOTDIR when something else stands there).
int OpenFolder(const std::string& path, HeldFolder* out);

// Checks that paths made by PathOf reach the folder itself (they need /proc
// mounted). Answers 0 or the error number (EXDEV when /proc/self/fd names
// something else).
int CheckFolderPaths(const HeldFolder& folder);

enum class FolderStep {
  kOpened,     // *out holds the folder
  kLink,       // a symbolic link stands where a folder of the path goes
  kNotFolder,  // something else stands there, or a folder could not be made
};

// Opens the folder `relative` below `root` ("/" or "\" between names; empty
// names are skipped), making every missing folder on the way; when
// `relative` names no folder, *out is closed and the root is the folder.
// Each name is opened from its parent's descriptor without following a link,
// and each parent is closed once its child is open: at most two descriptors
// at a time besides the root. *error: the error number behind kNotFolder,
// 0 otherwise.
FolderStep OpenFolderBelow(const HeldFolder& root, std::string_view relative, HeldFolder* out, int* error);

enum class EntryKind { kNothing, kFile, kFolder, kLink, kOther, kUnknown };

// What stands at `name` in the folder, links not followed. kUnknown with
// *error set when it cannot be told.
EntryKind KindOfEntry(const HeldFolder& folder, const std::string& name, int* error);

}  // namespace platform
