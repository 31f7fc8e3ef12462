#include "platform/shell.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/scoped_env.h"
#include "platform/tests/mount_namespace.h"
#include "platform/settings.h"

namespace fs = std::filesystem;
using platform::settings::Key;
using platform::settings::ScopedOverride;

namespace {

using platform_test::InPrivateMountNamespace;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-pshell-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using platform::test_support::ScopedEnv;

TEST(XdgDesktopTest, ReadsUserDirsLikeXdgUserDirs) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.path());
  struct Case {
    const char* file;      // user-dirs.dirs content, nullptr for no file
    std::string expected;  // relative to home when it starts with '~'
  };
  const Case cases[] = {
      {nullptr, "~/Desktop"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "~/Desktop"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", "~/Bureau"},
      {"  XDG_DESKTOP_DIR = \"$HOME/\\\"Q\\\" Desk/\"\n", "~/\"Q\" Desk"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/One\"\nXDG_DESKTOP_DIR=\"$HOME/Two\"\n", "~/Two"},
      {"XDG_DESKTOP_DIR=\"relative\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEX/a\"\n", "~/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},  // the desktop is switched off
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", ""},
  };
  for (const Case& c : cases) {
    TempDir config;
    ScopedEnv configVar("XDG_CONFIG_HOME", config.path());
    if (c.file) std::ofstream(config.path() + "/user-dirs.dirs") << c.file;
    std::string expected = c.expected;
    if (!expected.empty() && expected[0] == '~') expected = home.path() + expected.substr(1);
    EXPECT_EQ(platform::XdgDesktopFolder(), expected) << (c.file ? c.file : "(no file)");
  }
}

TEST(XdgDesktopTest, DefaultConfigFolderIsUnderHome) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.path());
  ScopedEnv configVar("XDG_CONFIG_HOME", std::nullopt);
  fs::create_directories(home.path() + "/.config");
  std::ofstream(home.path() + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(platform::XdgDesktopFolder(), home.path() + "/Schreibtisch");

  // The all-users desktop is that folder once it exists, and only then.
  ScopedOverride unset(Key::kCommonDesktop, std::nullopt);
  EXPECT_EQ(platform::SpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), "");
  EXPECT_FALSE(fs::exists(home.path() + "/Schreibtisch"));
  fs::create_directories(home.path() + "/Schreibtisch");
  EXPECT_EQ(platform::SpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), home.path() + "/Schreibtisch");
}

TEST(DesktopValueTest, EscapesRoundTrip) {
  const std::string values[] = {"", "plain", " lead", "trail ", "a\nb", "c\r\nd", "t\tab", "back\\slash", "\\s"};
  for (const std::string& v : values) {
    std::string escaped = platform::EscapeDesktopValue(v);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find('\r'), std::string::npos);
    EXPECT_EQ(platform::UnescapeDesktopValue(escaped), v);
  }
  EXPECT_EQ(platform::EscapeDesktopValue(" a b "), "\\sa b\\s");
}

TEST(DesktopValueTest, ExecQuotingFollowsTheDesktopEntryRules) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"-e=7", "-e=7"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"$HOME", "\"\\$HOME\""},
      {"`x`", "\"\\`x\\`\""},
      {"a\\b", "\"a\\\\b\""},
      {"50%", "50%%"},
      {"it's", "\"it's\""},
      {"a;b", "\"a;b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::QuoteExecArgument(c.argument), c.quoted) << c.argument;
    std::vector<std::string> back;
    ASSERT_TRUE(platform::SplitExecCommand("prog " + platform::QuoteExecArgument(c.argument), &back));
    EXPECT_EQ(back, (std::vector<std::string>{"prog", c.argument}));
  }
  std::vector<std::string> back;
  EXPECT_FALSE(platform::SplitExecCommand("\"open", &back));
}

TEST(DesktopLauncherTest, LauncherWithoutProgramIsRefused) {
  TempDir tmp;
  platform::DesktopLauncher launcher;
  launcher.name = "x";
  EXPECT_FALSE(platform::WriteDesktopLauncher(tmp.path() + "/x.desktop", launcher));
  launcher.command = {"/bin/true"};
  launcher.comment = std::string("bell\x07");
  EXPECT_FALSE(platform::WriteDesktopLauncher(tmp.path() + "/x.desktop", launcher));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(DeleteTreeTest, HasNoPathLengthLimit) {
  TempDir tmp;
  const std::string root = tmp.path() + "/deep";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  // Build a chain of folders whose full path is far longer than PATH_MAX.
  const std::string name(100, 'd');
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::size_t length = root.size();
  int levels = 0;
  while (length < 3 * PATH_MAX) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(child, 0);
    fd = child;
    length += name.size() + 1;
    ++levels;
  }
  int file = ::openat(fd, "last.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  ASSERT_GT(levels, 100);

  EXPECT_TRUE(platform::DeleteTree(root));
  EXPECT_FALSE(fs::exists(root));
}


std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The user's data that a mount makes visible inside the install folder: a
// folder elsewhere on the same file system, bind-mounted, and a small tmpfs.
TEST(DeleteTreeTest, NeverEntersAMountPoint) {
  TempDir tmp;
  const std::string outside = tmp.path() + "/用户 数据";
  const std::string tree = tmp.path() + "/BrindleWick";
  ASSERT_TRUE(fs::create_directories(outside + "/deep"));
  WriteText(outside + "/keep.txt", "precious");
  WriteText(outside + "/deep/also.txt", "precious too");
  ASSERT_TRUE(fs::create_directories(tree + "/sub"));
  ASSERT_TRUE(fs::create_directories(tree + "/mnt"));
  ASSERT_TRUE(fs::create_directories(tree + "/ram"));
  WriteText(tree + "/game.pak", "x");
  WriteText(tree + "/sub/level 1.dat", "y");

  auto failure = InPrivateMountNamespace([&]() -> std::string {
    if (::mount(outside.c_str(), (tree + "/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0) return "bind mount failed";
    if (::mount("tmpfs", (tree + "/ram").c_str(), "tmpfs", 0, "size=64k") != 0) return "tmpfs mount failed";
    WriteText(tree + "/ram/inside.txt", "in memory");
    if (platform::DeleteTree(tree)) return "the delete answered success across a mount";
    if (!fs::exists(tree + "/mnt/keep.txt") || !fs::exists(tree + "/mnt/deep/also.txt")) {
      return "the bind-mounted folder was emptied";
    }
    if (!fs::exists(tree + "/ram/inside.txt")) return "the tmpfs was emptied";
    if (fs::exists(tree + "/game.pak") || fs::exists(tree + "/sub")) return "the rest of the tree stayed";
    return "";
  });
  if (!failure) GTEST_SKIP() << "mounting is not allowed here (needs root and a private mount namespace)";
  EXPECT_EQ(*failure, "");
  EXPECT_EQ(ReadFileText(outside + "/keep.txt"), "precious");
  EXPECT_EQ(ReadFileText(outside + "/deep/also.txt"), "precious too");
}

TEST(DeleteTreeTest, AStartingFolderThatIsAMountPointIsNotEntered) {
  TempDir tmp;
  const std::string outside = tmp.path() + "/elsewhere";
  const std::string bound = tmp.path() + "/bound";
  const std::string ram = tmp.path() + "/ram";
  ASSERT_TRUE(fs::create_directories(outside + "/sub"));
  ASSERT_TRUE(fs::create_directories(bound));
  ASSERT_TRUE(fs::create_directories(ram));
  WriteText(outside + "/sub/keep.txt", "precious");

  auto failure = InPrivateMountNamespace([&]() -> std::string {
    if (::mount(outside.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) return "bind mount failed";
    if (::mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=64k") != 0) return "tmpfs mount failed";
    WriteText(ram + "/inside.txt", "in memory");
    if (platform::DeleteTree(bound + "/")) return "the delete of a bind mount answered success";
    if (!fs::exists(bound + "/sub/keep.txt")) return "the bind-mounted folder was emptied";
    if (platform::DeleteTree(ram)) return "the delete of a tmpfs answered success";
    if (!fs::exists(ram + "/inside.txt")) return "the tmpfs was emptied";
    return "";
  });
  if (!failure) GTEST_SKIP() << "mounting is not allowed here (needs root and a private mount namespace)";
  EXPECT_EQ(*failure, "");
  EXPECT_EQ(ReadFileText(outside + "/sub/keep.txt"), "precious");
}

}  // namespace
