// Folders held open by descriptor. Writing below a held folder never goes
// through a symbolic link that someone puts in the way: each folder of a path
// is opened from its parent's descriptor, one name at a time, refusing links,
// and files are created, checked, renamed and removed through the descriptor
// of the folder that holds them (the *at calls), so a folder renamed or
// swapped for a link after it was opened changes nothing about where the
// files go. None of it needs /proc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

 private:
  void Close();

  int m_fd = -1;
};

// Opens the folder `path`, following links on the way (the caller chose the
// folder). Answers 0 or the error number (ENOENT when it does not exist,
// ENOTDIR when something else stands there).
int OpenFolder(const std::string& path, HeldFolder* out);

enum class FolderStep {
  kOpened,     // *out holds the folder
  kLink,       // a symbolic link stands where a folder of the path goes
  kNotFolder,  // something else stands there, or a folder could not be made
};

// Opens the folder `relative` below `root` ("/" or "\" between names; empty
// names are skipped; a "." or ".." name is refused as kNotFolder with
// EINVAL before anything is made), making every missing folder on the way; when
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

// Removes the entry `name` in the folder (a file, a link, a FIFO, a
// socket; never a folder). Answers 0 or the error number.
int RemoveEntry(const HeldFolder& folder, const std::string& name);

// ---- temporary files --------------------------------------------------------

// The name of every temporary file that a download writes before it takes
// the file's own name: ".brindle-", then 12 characters each of "a" to "z" or
// "0" to "9", then ".part" (26 bytes in all), for instance
// ".brindle-k3x9q0m2a7zt.part". The same form as the sibling files of
// platform/sibling_file.h.
inline constexpr std::string_view kTemporaryPrefix = ".brindle-";
inline constexpr std::size_t kTemporaryRandomLength = 12;
inline constexpr std::string_view kTemporarySuffix = ".part";

// True when `name` has exactly the form above.
bool IsTemporaryName(std::string_view name);

// Removes from the folder every regular file whose name is a temporary name
// (IsTemporaryName) and that `keep` does not claim: `keep` is asked about
// each such name alone. Links, folders and everything else stay. Answers 0
// or the error number of a folder that could not be read; files that could
// not be removed are left.
int RemoveStaleTemporaryFiles(const HeldFolder& folder, const std::function<bool(const std::string&)>& keep);

enum class PublishResult {
  kPublished,         // the file now stands at the final name
  kTemporaryChanged,  // the temporary name no longer held this file: nothing was renamed
  kFinalChanged,      // something else stood at the final name after the rename: it was removed
  kFailed,            // a call failed (*error); nothing was renamed
};

// A new regular file under a fresh temporary name in a held folder, open
// for reading and writing. Everything after the creation goes through the
// open file or through the folder's descriptor: nothing is opened by name
// again. The folder must outlive this object. On destruction the file is
// closed, and unless it was published, whatever stands at the temporary
// name (never a folder) is removed. Neither copied nor moved.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates the file (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the
  // umask) under a name that did not exist. Answers 0 or the error number.
  int Create(const HeldFolder& folder);

  int Descriptor() const { return m_fd; }
  const std::string& Name() const { return m_name; }

  // Renames the temporary name over `finalName` in the same folder, only
  // while the temporary name still names this very file (same device and
  // inode, links not followed), and then checks that the final name names
  // it. *error: the error number behind kFailed, 0 otherwise.
  PublishResult Publish(const std::string& finalName, int* error);

  // Test seam: runs between the check of the temporary name and the rename,
  // where another process could act.
  void SetBeforeRenameForTesting(std::function<void()> hook) { m_beforeRename = std::move(hook); }

 private:
  int m_folder = -1;  // the held folder's descriptor, not owned
  int m_fd = -1;
  std::string m_name;
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
  bool m_renamed = false;
  std::function<void()> m_beforeRename;
};

}  // namespace platform
