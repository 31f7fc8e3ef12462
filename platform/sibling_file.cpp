/*
 * Creates a uniquely named temporary file in the target's folder by trying random names with
 * exclusive creation. ReplaceFileWith later renames it over the target, and RemoveFile discards
 * it. Failures come back as errno values rather than exceptions.
 */
#include "platform/sibling_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "platform/held_folder.h"

namespace platform {

namespace {

// A path with no slash yields an empty folder, so the candidate is created in the working folder.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);  // keeps the trailing '/', "/" for the root
}

std::string RandomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // The upper bound leaves out the array's terminating null: 36 characters give indices 0 to 35.
  std::uniform_int_distribution<int> pick(0, sizeof(kChars) - 2);
  std::string suffix(kTemporaryRandomLength, 'x');
  for (char& c : suffix) c = kChars[pick(engine)];
  return suffix;
}

}  // namespace

std::FILE* CreateSiblingTempFile(const std::string& targetPath, std::string* tempPath, int* error) {
  const std::string folder = FolderOf(targetPath);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary name's form of platform/held_folder.h, so that the
    // clean-up of a later pass knows what a killed download left.
    std::string candidate = folder + std::string(kTemporaryPrefix) + RandomSuffix() + std::string(kTemporarySuffix);
    // With O_EXCL an existing name fails with EEXIST instead of being opened, which leads to a
    // fresh name; after 100 such clashes the caller gets EEXIST.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *error = errno;
      return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      *error = errno;
      ::close(fd);
      ::unlink(candidate.c_str());
      return nullptr;
    }
    *tempPath = std::move(candidate);
    *error = 0;
    return file;
  }
  *error = EEXIST;
  return nullptr;
}

int ReplaceFileWith(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace platform
