#include "platform/held_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A descriptor that only names a folder: no read access is asked for, it is
// never handed to a child process, and a link is never opened as a folder.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kChildFlags = kFolderFlags | O_NOFOLLOW;

// The same mode as the folders SHCreateDirectoryExA makes.
constexpr mode_t kFolderMode = 0755;

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

HeldFolder::~HeldFolder() { Close(); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

void HeldFolder::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

std::string HeldFolder::PathOf(std::string_view name) const {
  std::string path = DescriptorPath(m_fd);
  path += '/';
  path += name;
  return path;
}

int OpenFolder(const std::string& path, HeldFolder* out) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return errno;
  *out = HeldFolder(fd);
  return 0;
}

int CheckFolderPaths(const HeldFolder& folder) {
  struct stat held {};
  struct stat named {};
  if (::fstat(folder.Descriptor(), &held) != 0) return errno;
  if (::stat(DescriptorPath(folder.Descriptor()).c_str(), &named) != 0) return errno;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return EXDEV;
  return 0;
}

FolderStep OpenFolderBelow(const HeldFolder& root, std::string_view relative, HeldFolder* out, int* error) {
  *error = 0;
  HeldFolder current;  // the deepest folder reached, once below the root
  int parent = root.Descriptor();
  std::string name;
  std::size_t at = 0;
  while (at < relative.size()) {
    std::size_t end = relative.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = relative.size();
    name.assign(relative.substr(at, end - at));
    at = end + 1;
    if (name.empty()) continue;

    int fd = ::openat(parent, name.c_str(), kChildFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        *error = errno;
        return FolderStep::kNotFolder;
      }
      fd = ::openat(parent, name.c_str(), kChildFlags);
    }
    if (fd < 0) {
      const int openError = errno;
      // A link and a file both give ENOTDIR here (or ELOOP for a link on
      // some kernels); only a look at the entry itself tells them apart.
      if (openError == ENOTDIR || openError == ELOOP) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return FolderStep::kLink;
        }
      }
      *error = openError;
      return FolderStep::kNotFolder;
    }
    current = HeldFolder(fd);  // closes the parent
    parent = fd;
  }
  *out = std::move(current);
  return FolderStep::kOpened;
}

EntryKind KindOfEntry(const HeldFolder& folder, const std::string& name, int* error) {
  *error = 0;
  struct stat st {};
  if (::fstatat(folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::kNothing;
    *error = errno;
    return EntryKind::kUnknown;
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

}  // namespace platform
