// Folders held by descriptor: walking below one never follows a link, and
// files named through a held folder stay in it wherever it is moved.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "platform/tests/mount_namespace.h"
#include "platform/held_folder.h"
#include "platform/sibling_file.h"

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderStep;
using platform::HeldFolder;

namespace {

using platform_test::InPrivateMountNamespace;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-held-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int OpenDescriptors() {
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(HeldFolderTest, WalksMakingFoldersAndNamesFilesThroughTheDescriptor) {
  TempDir tmp;
  fs::create_directories(tmp.Path("root"));
  HeldFolder root;
  ASSERT_EQ(platform::OpenFolder(tmp.Path("root"), &root), 0);
  ASSERT_EQ(platform::CheckFolderPaths(root), 0);
  const int before = OpenDescriptors();

  HeldFolder folder;
  int error = -1;
  ASSERT_EQ(platform::OpenFolderBelow(root, "a//b c\\d/", &folder, &error), FolderStep::kOpened);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(fs::is_directory(tmp.Path("root/a/b c/d")));
  EXPECT_EQ(OpenDescriptors(), before + 1);  // only the folder reached stays open

  // Create, rename over and remove through the held folder's path, after
  // the folder has moved: everything happens where the folder is now.
  fs::rename(tmp.Path("root/a"), tmp.Path("root/moved"));
  std::string temp;
  int openError = 0;
  std::FILE* file = platform::CreateSiblingTempFile(folder.PathOf("f.txt"), &temp, &openError);
  ASSERT_NE(file, nullptr) << openError;
  std::fputs("body", file);
  std::fclose(file);
  EXPECT_EQ(temp.rfind(folder.PathOf(""), 0), 0u) << temp;
  EXPECT_EQ(platform::ReplaceFileWith(temp, folder.PathOf("f.txt")), 0);
  EXPECT_EQ(Read(tmp.Path("root/moved/b c/d/f.txt")), "body");
  EXPECT_EQ(platform::KindOfEntry(folder, "f.txt", &error), EntryKind::kFile);
  EXPECT_EQ(platform::KindOfEntry(folder, "none", &error), EntryKind::kNothing);
  EXPECT_FALSE(fs::exists(tmp.Path("root/a")));

  // No folder named: the root is the folder.
  HeldFolder none;
  EXPECT_EQ(platform::OpenFolderBelow(root, "", &none, &error), FolderStep::kOpened);
  EXPECT_FALSE(none.IsOpen());
}

TEST(HeldFolderTest, LinksAreRefusedAndFilesInTheWayAreNoFolders) {
  TempDir tmp;
  fs::create_directories(tmp.Path("root/real"));
  fs::create_directories(tmp.Path("outside"));
  fs::create_directory_symlink(tmp.Path("outside"), tmp.Path("root/out"));
  fs::create_directory_symlink(tmp.Path("root/real"), tmp.Path("root/real/in"));  // leads inside
  fs::create_symlink(tmp.Path("outside/x"), tmp.Path("root/dangling"));
  std::ofstream(tmp.Path("root/real/file")) << "x";
  HeldFolder root;
  ASSERT_EQ(platform::OpenFolder(tmp.Path("root"), &root), 0);

  struct Row {
    const char* relative;
    FolderStep step;
    int error;
  } rows[] = {
      {"out", FolderStep::kLink, 0},
      {"out/sub", FolderStep::kLink, 0},
      {"real/in", FolderStep::kLink, 0},
      {"real/in/x", FolderStep::kLink, 0},
      {"dangling/x", FolderStep::kLink, 0},
      {"real/file", FolderStep::kNotFolder, ENOTDIR},
      {"real/file/x", FolderStep::kNotFolder, ENOTDIR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.relative);
    HeldFolder folder;
    int error = -1;
    EXPECT_EQ(platform::OpenFolderBelow(root, row.relative, &folder, &error), row.step);
    EXPECT_EQ(error, row.error);
    EXPECT_FALSE(folder.IsOpen());
  }
  int error = 0;
  EXPECT_EQ(platform::KindOfEntry(root, "out", &error), EntryKind::kLink);
  EXPECT_EQ(platform::KindOfEntry(root, "dangling", &error), EntryKind::kLink);
  EXPECT_EQ(platform::KindOfEntry(root, "real", &error), EntryKind::kFolder);
  EXPECT_TRUE(fs::is_empty(tmp.Path("outside")));
  EXPECT_FALSE(fs::exists(tmp.Path("outside/sub")));

  // The install folder itself may be reached through a link.
  HeldFolder through;
  EXPECT_EQ(platform::OpenFolder(tmp.Path("root/out"), &through), 0);
  EXPECT_EQ(platform::OpenFolder(tmp.Path("root/real/file"), &through), ENOTDIR);
  EXPECT_EQ(platform::OpenFolder(tmp.Path("root/missing"), &through), ENOENT);
}


// Without /proc, or with something else mounted there, paths through a held
// folder are refused instead of naming something other than the folder.
TEST(HeldFolderTest, PathsThroughTheFolderNeedTheRealProc) {
  TempDir tmp;
  fs::create_directories(tmp.Path("root"));
  auto failure = InPrivateMountNamespace([&]() -> std::string {
    HeldFolder root;
    if (platform::OpenFolder(tmp.Path("root"), &root) != 0) return "the folder did not open";
    if (platform::CheckFolderPaths(root) != 0) return "refused with /proc mounted";
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) return "tmpfs mount failed";
    if (platform::CheckFolderPaths(root) != ENOENT) return "taken with an empty /proc";
    // A folder where the descriptor's path would be is still not the folder.
    std::error_code ec;
    fs::create_directories(root.PathOf(""), ec);
    if (ec) return "cannot make the stand-in folder";
    if (platform::CheckFolderPaths(root) != EXDEV) return "taken with another folder at the descriptor's path";
    return "";
  });
  if (!failure) GTEST_SKIP() << "mounting is not allowed here (needs root and a private mount namespace)";
  EXPECT_EQ(*failure, "");
}

}  // namespace
