#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace platform {

namespace {

// A descriptor that only names a folder: no read access is asked for, it is
// never handed to a child process, and a link is never opened as a folder.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kChildFlags = kFolderFlags | O_NOFOLLOW;

// The same mode as the folders SHCreateDirectoryExA makes.
constexpr mode_t kFolderMode = 0755;

// A new temporary file: created, never opened; O_NONBLOCK so that nothing
// at the name could ever make the open wait (O_EXCL refuses it anyway).
constexpr int kTemporaryFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

constexpr char kTemporaryChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string TemporaryName() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof(kTemporaryChars) - 2);
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) name += kTemporaryChars[pick(engine)];
  name += kTemporarySuffix;
  return name;
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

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

int OpenFolder(const std::string& path, HeldFolder* out) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return errno;
  *out = HeldFolder(fd);
  return 0;
}

FolderStep OpenFolderBelow(const HeldFolder& root, std::string_view relative, HeldFolder* out, int* error) {
  *error = 0;
  // "." and ".." would lead to the folder itself or out of it: the whole
  // path is refused before any folder of it is made.
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t end = relative.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = relative.size();
    if (IsDotName(relative.substr(at, end - at))) {
      *error = EINVAL;
      return FolderStep::kNotFolder;
    }
    at = end + 1;
  }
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

int RemoveEntry(const HeldFolder& folder, const std::string& name) {
  return ::unlinkat(folder.Descriptor(), name.c_str(), 0) == 0 ? 0 : errno;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size()) return false;
  if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
  if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
  for (char c : name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int RemoveStaleTemporaryFiles(const HeldFolder& folder, const std::function<bool(const std::string&)>& keep) {
  // The held descriptor only names the folder; reading it takes one of its own.
  const int fd = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  std::string name;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!IsTemporaryName(entry->d_name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(folder.Descriptor(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    name.assign(entry->d_name);
    if (keep && keep(name)) continue;
    ::unlinkat(folder.Descriptor(), name.c_str(), 0);
  }
  const int readError = errno;
  ::closedir(dir);
  return readError;
}

TemporaryFile::~TemporaryFile() {
  if (m_fd < 0) return;
  if (!m_renamed) ::unlinkat(m_folder, m_name.c_str(), 0);
  ::close(m_fd);
}

int TemporaryFile::Create(const HeldFolder& folder) {
  if (m_fd >= 0) return EBUSY;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName();
    const int fd = ::openat(folder.Descriptor(), name.c_str(), kTemporaryFlags, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = errno != 0 ? errno : EINVAL;
      ::unlinkat(folder.Descriptor(), name.c_str(), 0);
      ::close(fd);
      return err;
    }
    m_folder = folder.Descriptor();
    m_fd = fd;
    m_name = std::move(name);
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
    m_renamed = false;
    return 0;
  }
  return EEXIST;
}

PublishResult TemporaryFile::Publish(const std::string& finalName, int* error) {
  *error = 0;
  if (m_fd < 0) {
    *error = EBADF;
    return PublishResult::kFailed;
  }
  auto namesThisFile = [this](const char* name, int* statError) {
    struct stat st {};
    if (::fstatat(m_folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      *statError = errno;
      return false;
    }
    return static_cast<std::uint64_t>(st.st_dev) == m_device && static_cast<std::uint64_t>(st.st_ino) == m_inode;
  };
  int statError = 0;
  if (!namesThisFile(m_name.c_str(), &statError)) {
    if (statError != 0 && statError != ENOENT) {
      *error = statError;
      return PublishResult::kFailed;
    }
    return PublishResult::kTemporaryChanged;
  }
  if (m_beforeRename) m_beforeRename();
  if (::renameat(m_folder, m_name.c_str(), m_folder, finalName.c_str()) != 0) {
    *error = errno;
    return PublishResult::kFailed;
  }
  m_renamed = true;
  // Another process may have put something at the temporary name between
  // the check and the rename: then that, not this file, has the final name.
  if (!namesThisFile(finalName.c_str(), &statError)) {
    ::unlinkat(m_folder, finalName.c_str(), 0);
    return PublishResult::kFinalChanged;
  }
  return PublishResult::kPublished;
}

}  // namespace platform
