// Folders held by descriptor: walking below one never follows a link, files
// named through a held folder stay in it wherever it is moved, and a file is
// put in place only as the very file that was written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/mount_namespace.h"
#include "platform/file_descriptor.h"
#include "platform/held_folder.h"

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderStep;
using platform::HeldFolder;
using platform::PublishResult;

namespace {

using platform_test::InPrivateMountNamespace;

// Makes a fresh folder under the system temporary path when constructed and removes it, with
// everything in it, when destroyed. mkdtemp fills in the six X's with a unique suffix, so tests
// running at the same time get separate folders.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-held-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Joins the relative name onto the folder with a slash between them; the name itself is not
  // checked.
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Reads the whole file through its stream buffer in binary mode, so the bytes come back exactly as
// stored.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names in a folder, links not followed, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Counts this process's open descriptors by listing /proc/self/fd. The iterator's own descriptor
// is counted in every call, so the difference between two counts stays exact.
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
  // Taken after root is open, so root's descriptor is part of the baseline and only later
  // descriptors show up as a difference.
  const int before = OpenDescriptors();

  HeldFolder folder;
  int error = -1;
  // The path mixes a doubled slash, a space and a backslash. The walk skips the empty part and
  // splits at the backslash, so it yields a, b c and d and makes each missing one, as the next
  // check shows.
  ASSERT_EQ(platform::OpenFolderBelow(root, "a//b c\\d/", &folder, &error), FolderStep::kOpened);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(fs::is_directory(tmp.Path("root/a/b c/d")));
  EXPECT_EQ(OpenDescriptors(), before + 1);  // only the folder reached stays open

  // Create, write, read back and rename through the held folder, after the
  // folder has moved: everything happens where the folder is now.
  fs::rename(tmp.Path("root/a"), tmp.Path("root/moved"));
  {
    // The file is created through the held descriptor, so it lands under root/moved; a path-based
    // create under root/a would find nothing there any more.
    platform::TemporaryFile file;
    ASSERT_EQ(file.Create(folder), 0);
    EXPECT_TRUE(platform::IsTemporaryName(file.Name())) << file.Name();
    EXPECT_TRUE(fs::is_regular_file(tmp.Path("root/moved/b c/d/" + file.Name())));
    ASSERT_EQ(platform::WriteAll(file.Descriptor(), "body", 4), 0);
    char back[8] = {};
    int readError = 0;
    // Reads from offset 1 into an 8-byte buffer: only 3 of the 4 bytes lie past the offset, so
    // ReadAt answers 3, and the zeroed rest of back ends the string.
    EXPECT_EQ(platform::ReadAt(file.Descriptor(), 1, back, sizeof back, &readError), 3);
    EXPECT_EQ(std::string(back), "ody");
    // Publish renames the temporary entry to f.txt within the same held folder, so afterwards the
    // folder holds f.txt alone.
    EXPECT_EQ(file.Publish("f.txt", &error), PublishResult::kPublished);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(Read(tmp.Path("root/moved/b c/d/f.txt")), "body");
  EXPECT_EQ(Entries(tmp.Path("root/moved/b c/d")), (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(platform::KindOfEntry(folder, "f.txt", &error), EntryKind::kFile);
  // A missing name is reported as kNothing rather than as an error.
  EXPECT_EQ(platform::KindOfEntry(folder, "none", &error), EntryKind::kNothing);
  EXPECT_FALSE(fs::exists(tmp.Path("root/a")));
  // Still one above the baseline: the temporary file's descriptor was closed when its object left
  // scope.
  EXPECT_EQ(OpenDescriptors(), before + 1);

  // A file that is never published goes with its object.
  {
    // This file is never published, so its destructor must remove the temporary entry and leave
    // f.txt as the only name.
    platform::TemporaryFile file;
    ASSERT_EQ(file.Create(folder), 0);
    EXPECT_EQ(Entries(tmp.Path("root/moved/b c/d")).size(), 2u);
  }
  EXPECT_EQ(Entries(tmp.Path("root/moved/b c/d")), (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(platform::RemoveEntry(folder, "f.txt"), 0);
  // RemoveEntry answers an errno value: 0 on success, and ENOENT once the name is already gone.
  EXPECT_EQ(platform::RemoveEntry(folder, "f.txt"), ENOENT);

  // No folder named: the root is the folder.
  HeldFolder none;
  // An empty relative path makes no step at all. The call counts as opened, but the out-parameter
  // stays closed, and the caller keeps using root.
  EXPECT_EQ(platform::OpenFolderBelow(root, "", &none, &error), FolderStep::kOpened);
  EXPECT_FALSE(none.IsOpen());
}

TEST(HeldFolderTest, LinksAreRefusedAndFilesInTheWayAreNoFolders) {
  TempDir tmp;
  fs::create_directories(tmp.Path("root/real"));
  fs::create_directories(tmp.Path("outside"));
  // One link leads outside the root, one leads back inside it and one dangles. Each must be
  // refused at the link itself, whatever it points to.
  fs::create_directory_symlink(tmp.Path("outside"), tmp.Path("root/out"));
  fs::create_directory_symlink(tmp.Path("root/real"), tmp.Path("root/real/in"));  // leads inside
  fs::create_symlink(tmp.Path("outside/x"), tmp.Path("root/dangling"));
  std::ofstream(tmp.Path("root/real/file")) << "x";
  HeldFolder root;
  ASSERT_EQ(platform::OpenFolder(tmp.Path("root"), &root), 0);

  // Each row holds a relative path, the step at which OpenFolderBelow must stop, and the errno
  // value it must report; links report 0.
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
      // "." and ".." are refused as names, before anything is made.
      {"..", FolderStep::kNotFolder, EINVAL},
      {".", FolderStep::kNotFolder, EINVAL},
      {"made/..", FolderStep::kNotFolder, EINVAL},
      {"made\\..\\real", FolderStep::kNotFolder, EINVAL},
      {"made/./x", FolderStep::kNotFolder, EINVAL},
      {"./made", FolderStep::kNotFolder, EINVAL},
      {"made/../../outside", FolderStep::kNotFolder, EINVAL},
  };
  // Each row starts with a closed folder, and every failure must leave it closed.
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
  // Nothing was made through the link to outside, and the made/.. rows left no made folder behind,
  // so names are refused before any folder is created.
  EXPECT_TRUE(fs::is_empty(tmp.Path("outside")));
  EXPECT_FALSE(fs::exists(tmp.Path("outside/sub")));
  EXPECT_FALSE(fs::exists(tmp.Path("root/made")));

  // The install folder itself may be reached through a link.
  HeldFolder through;
  // OpenFolder, unlike OpenFolderBelow, follows a link in its own path, so root/out opens the
  // outside folder.
  EXPECT_EQ(platform::OpenFolder(tmp.Path("root/out"), &through), 0);
  // It answers errno values directly: ENOTDIR for a regular file and ENOENT for a missing path.
  EXPECT_EQ(platform::OpenFolder(tmp.Path("root/real/file"), &through), ENOTDIR);
  EXPECT_EQ(platform::OpenFolder(tmp.Path("root/missing"), &through), ENOENT);
}


// Every step of a file below a held folder works with an empty /proc:
// nothing names a file through a descriptor's path.
TEST(HeldFolderTest, TheFileStepsNeedNoProc) {
  TempDir tmp;
  fs::create_directories(tmp.Path("root"));
  // The body runs in a forked child inside a private mount namespace, so the tmpfs laid over /proc
  // vanishes when the child exits and never reaches this process.
  auto failure = InPrivateMountNamespace([&]() -> std::string {
    // An empty tmpfs over /proc hides /proc/self, so any step that named a file through
    // /proc/self/fd would fail here.
    if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) return "tmpfs mount failed";
    if (fs::exists("/proc/self")) return "/proc still mounted";
    HeldFolder root;
    if (platform::OpenFolder(tmp.Path("root"), &root) != 0) return "the folder did not open";
    HeldFolder folder;
    int error = 0;
    if (platform::OpenFolderBelow(root, "a/b", &folder, &error) != FolderStep::kOpened) return "no walk";
    {
      // A leftover file with a valid temporary name, made by path the way another process would
      // leave it behind.
      std::ofstream(tmp.Path("root/a/b/.brindle-0123456789ab.part")) << "stale";
    }
    // With no claim callback, the stale file must still be removed.
    if (platform::RemoveStaleTemporaryFiles(folder, nullptr) != 0) return "the folder could not be read";
    if (fs::exists(tmp.Path("root/a/b/.brindle-0123456789ab.part"))) return "the stale file stayed";
    platform::TemporaryFile file;
    if (file.Create(folder) != 0) return "no temporary file";
    if (platform::WriteAll(file.Descriptor(), "body", 4) != 0) return "no write";
    char back[4];
    // A buffer of exactly 4 bytes gets all of "body", so the answer must be 4.
    if (platform::ReadAt(file.Descriptor(), 0, back, sizeof back, &error) != 4) return "no read-back";
    if (file.Publish("f.txt", &error) != PublishResult::kPublished) return "not published";
    if (platform::KindOfEntry(folder, "f.txt", &error) != EntryKind::kFile) return "no file at the name";
    if (Read(tmp.Path("root/a/b/f.txt")) != "body") return "wrong content";
    if (platform::RemoveEntry(folder, "f.txt") != 0) return "not removed";
    return "";
  });
  // nullopt means the child could not unshare or make / private, which needs root; that is a skip
  // here, not a failure.
  if (!failure) GTEST_SKIP() << "mounting is not allowed here (needs root and a private mount namespace)";
  EXPECT_EQ(*failure, "");
}

// The form is .brindle-, then exactly twelve lower-case letters or digits, then .part. Each false
// row breaks one part of that form.
TEST(HeldFolderTest, TemporaryNamesHaveExactlyTheirForm) {
  struct Row {
    const char* name;
    bool temporary;
  } rows[] = {
      {".brindle-k3x9q0m2a7zt.part", true},
      {".brindle-000000000000.part", true},
      {".brindle-k3x9q0m2a7z.part", false},    // 11 characters
      {".brindle-k3x9q0m2a7zta.part", false},  // 13
      {".brindle-K3x9q0m2a7zt.part", false},   // upper case
      {".brindle-k3x9q0m2a7z-.part", false},
      {".brindle-k3x9q0m2a7zt.part2", false},
      {"brindle-k3x9q0m2a7zt.part", false},
      {".brindle-k3x9q0m2a7zt.Part", false},
      {".other-k3x9q0m2a7zt12.part", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::IsTemporaryName(row.name), row.temporary) << row.name;
}

// Only regular files of the temporary form go, and only those the caller
// does not claim; links of that form, folders and every other name stay.
TEST(HeldFolderTest, StaleTemporaryFilesGoUnlessClaimed) {
  TempDir tmp;
  // A folder with a temporary-form name is not a regular file, so it must stay.
  fs::create_directories(tmp.Path("root/.brindle-folder000000.part"));
  fs::create_directories(tmp.Path("outside"));
  std::ofstream(tmp.Path("outside/.brindle-outside0000.part")) << "outside";
  // The Upper and short names do not fit the form and so are never offered to the callback; user
  // notes.txt is an ordinary name.
  for (const char* name : {".brindle-stale0000000.part", ".brindle-stale1111111.part", ".brindle-listed000000.part",
                           ".brindle-Upper0000000.part", ".brindle-short.part", "user notes.txt"}) {
    std::ofstream(tmp.Path("root/") + name) << name;
  }
  // A link of the temporary form that points outside the root: the link must stay, and its target
  // must not be touched.
  fs::create_symlink(tmp.Path("outside/.brindle-outside0000.part"), tmp.Path("root/.brindle-link00000000.part"));
  HeldFolder root;
  ASSERT_EQ(platform::OpenFolder(tmp.Path("root"), &root), 0);
  std::vector<std::string> asked;
  // The callback is asked only about regular files of the temporary form; a true answer claims the
  // name and keeps it.
  EXPECT_EQ(platform::RemoveStaleTemporaryFiles(root,
                                                [&](const std::string& name) {
                                                  asked.push_back(name);
                                                  return name == ".brindle-listed000000.part";
                                                }),
            0);
  // Sorted because the callback's call order follows the folder listing, which has no fixed order.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{".brindle-listed000000.part", ".brindle-stale0000000.part",
                                             ".brindle-stale1111111.part"}));
  // Only the two unclaimed stale files are gone. .brindle-Upper sorts before .brindle-folder
  // because upper-case letters come first in byte order.
  EXPECT_EQ(Entries(tmp.Path("root")),
            (std::vector<std::string>{".brindle-Upper0000000.part", ".brindle-folder000000.part",
                                      ".brindle-link00000000.part", ".brindle-listed000000.part",
                                      ".brindle-short.part", "user notes.txt"}));
  EXPECT_EQ(Read(tmp.Path("outside/.brindle-outside0000.part")), "outside");
}

// What another process puts at the temporary name is never renamed to the
// final name; what it slips in between the check and the rename is removed
// from the final name. Either way the earlier file at the final name is not
// replaced by it, and nothing stays at the temporary name.
TEST(HeldFolderTest, OnlyTheVeryFileTakesTheFinalName) {
  TempDir tmp;
  fs::create_directories(tmp.Path("root"));
  fs::create_directories(tmp.Path("outside"));
  HeldFolder root;
  ASSERT_EQ(platform::OpenFolder(tmp.Path("root"), &root), 0);
  const std::string secret = tmp.Path("outside/secret");
  // With the same bytes, a comparison of content could not tell secret from the written file; only
  // the file's identity can.
  std::ofstream(secret) << "body";  // the same bytes as the file
  // before changes the temporary entry before Publish starts. inside is installed with
  // SetBeforeRenameForTesting and runs inside Publish, between its check and its rename.
  struct Row {
    const char* what;
    std::function<void(const std::string& temp)> before;  // before Publish
    std::function<void(const std::string& temp)> inside;  // between the check and the rename
    PublishResult result;
  } rows[] = {
      {"nothing", nullptr, nullptr, PublishResult::kPublished},
      {"removed", [](const std::string& t) { fs::remove(t); }, nullptr, PublishResult::kTemporaryChanged},
      {"a link",
       [&](const std::string& t) {
         // The temporary name now holds a symbolic link to secret, whose bytes match.
         fs::remove(t);
         fs::create_symlink(secret, t);
       },
       nullptr, PublishResult::kTemporaryChanged},
      {"a hard link",
       [&](const std::string& t) {
         fs::remove(t);
         // A hard link to secret has the same content but is a different file; publishing it would
         // raise secret's link count, which the end of each row checks.
         fs::create_hard_link(secret, t);
       },
       nullptr, PublishResult::kTemporaryChanged},
      {"a FIFO",
       [](const std::string& t) {
         fs::remove(t);
         // A FIFO at the temporary name is not a regular file at all.
         ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0);
       },
       nullptr, PublishResult::kTemporaryChanged},
      {"a link between the check and the rename", nullptr,
       [&](const std::string& t) {
         fs::remove(t);
         fs::create_symlink(secret, t);
       },
       PublishResult::kFinalChanged},
      {"another file between the check and the rename", nullptr,
       [&](const std::string& t) {
         // The written file is moved aside before the new file takes its name, so the new one
         // cannot share its inode; the moved file is then removed.
         fs::rename(t, t + ".aside");
         std::ofstream(t) << "body";
         fs::remove(t + ".aside");
       },
       PublishResult::kFinalChanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts with an earlier f.txt, so each outcome shows whether it was replaced.
    std::ofstream(tmp.Path("root/f.txt")) << "earlier";
    {
      platform::TemporaryFile file;
      ASSERT_EQ(file.Create(root), 0);
      ASSERT_EQ(platform::WriteAll(file.Descriptor(), "body", 4), 0);
      const std::string temp = tmp.Path("root/" + file.Name());
      if (row.before) row.before(temp);
      // The hook captures temp by reference, which is sound because it runs inside Publish while
      // temp is still in scope.
      if (row.inside) file.SetBeforeRenameForTesting([&] { row.inside(temp); });
      int error = -1;
      EXPECT_EQ(file.Publish("f.txt", &error), row.result);
      // Every outcome here is a success or a refusal, not a system error, so error must stay 0.
      EXPECT_EQ(error, 0);
    }
    // kTemporaryChanged keeps the earlier f.txt and clears the temporary name. kFinalChanged has
    // already renamed over f.txt and then removed what it found there, which leaves the folder
    // empty.
    switch (row.result) {
      case PublishResult::kPublished:
        EXPECT_EQ(Read(tmp.Path("root/f.txt")), "body");
        EXPECT_EQ(Entries(tmp.Path("root")), (std::vector<std::string>{"f.txt"}));
        break;
      case PublishResult::kTemporaryChanged:
        EXPECT_EQ(Read(tmp.Path("root/f.txt")), "earlier");
        EXPECT_EQ(Entries(tmp.Path("root")), (std::vector<std::string>{"f.txt"}));
        break;
      default:
        EXPECT_EQ(Entries(tmp.Path("root")), (std::vector<std::string>{}));
        break;
    }
    // Whatever the row did, secret keeps its bytes, gains no extra hard link and gets nothing new
    // beside it.
    EXPECT_EQ(Read(secret), "body");
    EXPECT_EQ(fs::hard_link_count(secret), 1u);
    EXPECT_EQ(Entries(tmp.Path("outside")), (std::vector<std::string>{"secret"}));
  }
}

}  // namespace
