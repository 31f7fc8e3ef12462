// The platform pieces the network service stands on.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "platform/errno_text.h"
#include "platform/held_folder.h"
#include "platform/sibling_file.h"
#include "platform/signals.h"

namespace {

namespace fs = std::filesystem;

TEST(PlatformHelpersTest, ErrnoTexts) {
  // FormatErrnoError yields "code:text", while ErrnoMessage gives the text alone and names unknown
  // codes by number.
  EXPECT_EQ(platform::FormatErrnoError(2), "2:No such file or directory");
  EXPECT_EQ(platform::FormatErrnoError(21), "21:Is a directory");
  EXPECT_EQ(platform::ErrnoMessage(99999), "Unknown error 99999");
}

TEST(PlatformHelpersTest, SigpipeIsIgnoredOnce) {
  // A second call is harmless. Afterwards the process ignores SIGPIPE.
  platform::IgnoreSigpipeOnce();
  platform::IgnoreSigpipeOnce();
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(PlatformHelpersTest, SiblingTempFilesAreNewFilesInTheTargetsFolder) {
  std::string pattern = (fs::temp_directory_path() / "brindle-sib-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::set<std::string> names;
  // Twenty files, each new and uniquely named, in the target's folder and named in the form
  // IsTemporaryName accepts.
  for (int i = 0; i < 20; ++i) {
    std::string temp;
    int error = -1;
    std::FILE* file = platform::CreateSiblingTempFile((dir / "target.bin").string(), &temp, &error);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fs::path(temp).parent_path(), dir);
    // The form that the download engine's clean-up knows.
    EXPECT_TRUE(platform::IsTemporaryName(fs::path(temp).filename().string())) << temp;
    names.insert(temp);
    std::fclose(file);
    struct stat info {};
    ASSERT_EQ(::stat(temp.c_str(), &info), 0);
    // The file is created with mode 0666 less the umask. The lambda reads the umask by setting it
    // to 0 and restoring the old value.
    EXPECT_EQ(info.st_mode & 0666, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  }
  EXPECT_EQ(names.size(), 20u);
  std::string temp;
  int error = 0;
  // A missing folder gives null and ENOENT. ReplaceFileWith and RemoveFile return the errno value
  // instead of throwing.
  EXPECT_EQ(platform::CreateSiblingTempFile((dir / "no/such/target").string(), &temp, &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(platform::ReplaceFileWith((dir / "absent").string(), (dir / "x").string()), ENOENT);
  EXPECT_EQ(platform::RemoveFile((dir / "absent").string()), ENOENT);
  fs::remove_all(dir);
}

}  // namespace
