#include "common/shell_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/settings.h"

namespace fs = std::filesystem;
using platform::settings::Key;
using platform::settings::ScopedOverride;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-shell-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Give read-only files their write bit back so the clean-up can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::wstring w(const std::string& rel = "") const { return Utf8ToWide(path_ + rel); }

 private:
  std::string path_;
};

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Keys in the order they appear in the file, and every line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(ShellShortcutTest, WritesALauncherThatReadsBack) {
  TempDir desktop;
  TempDir game;
  ScopedOverride where(Key::kCommonDesktop, desktop.path());
  // A target with blanks and double quotes in its folder and its own name.
  fs::create_directories(game.path() + "/my \"game\" dir");
  const std::string target = game.path() + "/my \"game\" dir/run game";
  const std::wstring description = L"Brindle Wick \u6E38\u620F";

  ASSERT_TRUE(CreateDesktopShortcut(Utf8ToWide(target), L"Brindle Wick", description, L"-e=7", L""));

  const std::string link = desktop.path() + "/Brindle Wick.desktop";
  ASSERT_TRUE(fs::is_regular_file(link));
  EXPECT_NE(fs::status(link).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(fs::status(link).permissions() & fs::perms::others_exec, fs::perms::none);
  EXPECT_EQ(Entries(desktop.path()).size(), 1u);  // no temporary file left

  const std::string text = ReadText(link);
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "[Desktop Entry]");
  EXPECT_EQ(lines[1], "Type=Application");
  EXPECT_EQ(lines[2], "Name=Brindle Wick");
  EXPECT_EQ(lines[3], "Comment=" + WideToUtf8(description));
  // Quoted for Exec (\" inside the quotes), then each backslash escaped again
  // for the value.
  EXPECT_EQ(lines[4], "Exec=\"" + game.path() + "/my \\\\\"game\\\\\" dir/run game\" -e=7");
  EXPECT_EQ(lines[5], "Path=" + game.path() + "/my \"game\" dir");
  EXPECT_EQ(text.find("Icon="), std::string::npos);  // an empty icon is left out

  platform::DesktopLauncher back;
  ASSERT_TRUE(platform::ReadDesktopLauncher(link, &back));
  EXPECT_EQ(back.name, "Brindle Wick");
  EXPECT_EQ(back.comment, WideToUtf8(description));
  EXPECT_EQ(back.command, (std::vector<std::string>{target, "-e=7"}));
  EXPECT_EQ(back.workingFolder, game.path() + "/my \"game\" dir");
  EXPECT_EQ(back.icon, "");
}

TEST(ShellShortcutTest, ASecondWriteReplacesTheFirst) {
  TempDir desktop;
  ScopedOverride where(Key::kCommonDesktop, desktop.path());
  ASSERT_TRUE(CreateDesktopShortcut(L"/opt/game/old", L"Game", L"old one", L"-e=7", L"/opt/game/old.png"));
  ASSERT_TRUE(CreateDesktopShortcut(L"/opt/game/new", L"Game", L"", L"", L"/opt/game/new.png"));

  EXPECT_EQ(Entries(desktop.path()), std::vector<std::string>{"Game.desktop"});
  platform::DesktopLauncher back;
  ASSERT_TRUE(platform::ReadDesktopLauncher(desktop.path() + "/Game.desktop", &back));
  EXPECT_EQ(back.command, std::vector<std::string>{"/opt/game/new"});
  EXPECT_EQ(back.comment, "");
  EXPECT_EQ(back.icon, "/opt/game/new.png");
  EXPECT_EQ(back.workingFolder, "/opt/game");
  EXPECT_EQ(ReadText(desktop.path() + "/Game.desktop").find("old"), std::string::npos);
}

TEST(ShellShortcutTest, MissingDesktopFolderGivesFalseAndCreatesNothing) {
  TempDir tmp;
  const std::string missing = tmp.path() + "/Desktop";
  {
    ScopedOverride where(Key::kCommonDesktop, missing);
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), L"");
    EXPECT_FALSE(CreateDesktopShortcut(L"/opt/game/run", L"Game", L"", L"", L""));
  }
  // The same through the XDG user directories.
  {
    ScopedOverride unset(Key::kCommonDesktop, std::nullopt);
    ScopedEnv home("HOME", tmp.path());
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    fs::create_directories(tmp.path() + "/.config");
    Touch(tmp.path() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
    EXPECT_FALSE(CreateDesktopShortcut(L"/opt/game/run", L"Game", L"", L"", L""));
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{".config"});
}

TEST(ShellShortcutTest, NameThatIsNoPlainFileNameCreatesNothing) {
  TempDir tmp;
  fs::create_directories(tmp.path() + "/desk");
  ScopedOverride where(Key::kCommonDesktop, tmp.path() + "/desk");
  for (const wchar_t* name : {L"", L".", L"..", L"../Game", L"sub/Game", L"sub\\Game"}) {
    EXPECT_FALSE(CreateDesktopShortcut(L"/opt/game/run", name, L"", L"", L"")) << WideToUtf8(name);
  }
  EXPECT_TRUE(Entries(tmp.path() + "/desk").empty());
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"desk"});
}

TEST(ShellShortcutTest, NoValueCanAddALineOrAKey) {
  TempDir desktop;
  const std::wstring name = L"Game\nExec=evil";
  const std::wstring description = L" two\r\nlines\\n ";
  const std::wstring target = L"/opt/a b/run\n$HOME`x`%f";
  const std::wstring icon = L"/opt/icon\nType=Link";
  ASSERT_TRUE(CreateShortcut(target, desktop.w("/link.desktop"), description,
                             L"\"arg one\" 100% a\\\\b \"q\\\"uote\"", icon));
  const std::string text = ReadText(desktop.path() + "/link.desktop");
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 7u) << text;
  std::vector<std::string> keys;
  for (const std::string& line : lines) keys.push_back(line.substr(0, line.find('=')));
  EXPECT_EQ(keys, (std::vector<std::string>{"[Desktop Entry]", "Type", "Name", "Comment", "Exec", "Path", "Icon"}));

  platform::DesktopLauncher back;
  ASSERT_TRUE(platform::ReadDesktopLauncher(desktop.path() + "/link.desktop", &back));
  EXPECT_EQ(back.name, "link");  // the title is the link's file name
  EXPECT_EQ(back.comment, WideToUtf8(description));
  EXPECT_EQ(back.command,
            (std::vector<std::string>{WideToUtf8(target), "arg one", "100%", "a\\\\b", "q\"uote"}));
  EXPECT_EQ(back.icon, WideToUtf8(icon));
  EXPECT_EQ(back.workingFolder, "/opt/a b");
}

TEST(ShellShortcutTest, TargetWithoutSeparatorIsItsOwnWorkingFolder) {
  TempDir desktop;
  ASSERT_TRUE(CreateShortcut(L"game", desktop.w("/g.desktop"), L"", L"", L""));
  platform::DesktopLauncher back;
  ASSERT_TRUE(platform::ReadDesktopLauncher(desktop.path() + "/g.desktop", &back));
  EXPECT_EQ(back.workingFolder, "game");
  EXPECT_EQ(back.command, std::vector<std::string>{"game"});
}

TEST(ShellShortcutTest, BackslashesInTheTargetSeparateFoldersLikeEverywhereElse) {
  TempDir desktop;
  struct Case {
    const wchar_t* target;
    std::string program;
    std::string folder;
  };
  const Case cases[] = {
      {L"/opt/游戏 目录\\bin\\run game", "/opt/游戏 目录/bin/run game", "/opt/游戏 目录/bin"},
      {L"\\opt\\game", "/opt/game", "/opt"},
      {L"\\run", "/run", "/"},
      {L"game\\run", "game/run", "game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_TRUE(CreateShortcut(c.target, desktop.w("/g.desktop"), L"", L"-x", L""));
    platform::DesktopLauncher back;
    ASSERT_TRUE(platform::ReadDesktopLauncher(desktop.path() + "/g.desktop", &back));
    EXPECT_EQ(back.command, (std::vector<std::string>{c.program, "-x"}));
    EXPECT_EQ(back.workingFolder, c.folder);
  }
}

TEST(ShellShortcutTest, UnwritableLinkPathFailsAndLeavesNothing) {
  TempDir tmp;
  EXPECT_FALSE(CreateShortcut(L"/opt/game/run", tmp.w("/missing/g.desktop"), L"", L"", L""));
  fs::create_directories(tmp.path() + "/taken.desktop");  // a folder in the way
  EXPECT_FALSE(CreateShortcut(L"/opt/game/run", tmp.w("/taken.desktop"), L"", L"", L""));
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"taken.desktop"});
}

TEST(ShellArgumentsTest, SplitsLikeAWindowsCommandLine) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> words;
  };
  const Case cases[] = {
      {L"", {}},
      {L"-e=7", {L"-e=7"}},
      {L"  a \t b  ", {L"a", L"b"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"\"\"", {L""}},
      {L"a\\b", {L"a\\b"}},
      {L"a\\\\\"b c\"", {L"a\\b c"}},
      {L"a\\\"b", {L"a\"b"}},
      {L"\"a\"\"b\"", {L"a\"b"}},
      {L"x\"y z\"w", {L"xy zw"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitArguments(c.text), c.words) << WideToUtf8(c.text);
  }
}

TEST(ShellFolderTest, DeleteDirectoryTreeKeepsReadOnlyFilesAndNeverFollowsLinks) {
  TempDir tmp;
  const std::string root = tmp.path() + "/tree";
  const std::string outside = tmp.path() + "/outside";
  fs::create_directories(root + "/a/b/c");
  fs::create_directories(root + "/ro/sub");
  fs::create_directories(outside + "/inner");
  Touch(root + "/a/b/c/deep.txt");
  Touch(root + "/a/top.txt");
  Touch(root + "/ro/keep.txt");
  fs::permissions(root + "/ro/keep.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Touch(outside + "/precious.txt");
  Touch(outside + "/inner/also.txt");
  fs::create_directory_symlink(outside, root + "/link");
  fs::create_symlink(outside + "/precious.txt", root + "/file-link");

  EXPECT_FALSE(DeleteDirectoryTree(Utf8ToWide(root).c_str()));
  EXPECT_FALSE(fs::exists(root + "/a"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/file-link")));
  EXPECT_FALSE(fs::exists(root + "/ro/sub"));
  EXPECT_TRUE(fs::exists(root + "/ro/keep.txt"));  // the read-only file and its folders stay
  EXPECT_TRUE(fs::is_directory(root + "/ro"));
  EXPECT_TRUE(fs::exists(outside + "/precious.txt"));  // the outside is untouched
  EXPECT_TRUE(fs::exists(outside + "/inner/also.txt"));

  fs::permissions(root + "/ro/keep.txt", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(DeleteDirectoryTree(Utf8ToWide(root).c_str()));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(outside + "/precious.txt"));
}

TEST(ShellFolderTest, DeleteDirectoryTreeEdgeCases) {
  TempDir tmp;
  EXPECT_FALSE(DeleteDirectoryTree(tmp.w("/missing").c_str()));
  EXPECT_FALSE(DeleteDirectoryTree(nullptr));

  fs::create_directories(tmp.path() + "/empty");
  EXPECT_TRUE(DeleteDirectoryTree(tmp.w("/empty/").c_str()));
  EXPECT_FALSE(fs::exists(tmp.path() + "/empty"));

  // A link given as the folder itself is not entered (with or without a
  // trailing separator) and stays.
  fs::create_directories(tmp.path() + "/target");
  Touch(tmp.path() + "/target/kept.txt");
  fs::create_directory_symlink(tmp.path() + "/target", tmp.path() + "/alias");
  EXPECT_FALSE(DeleteDirectoryTree(tmp.w("/alias").c_str()));
  EXPECT_FALSE(DeleteDirectoryTree(tmp.w("/alias/").c_str()));
  EXPECT_TRUE(fs::exists(tmp.path() + "/target/kept.txt"));
}

TEST(ShellFolderTest, StartMenuFolderIsEmptiedAndRecreated) {
  TempDir programs;
  ScopedOverride where(Key::kCommonPrograms, programs.path());
  fs::create_directories(programs.path() + "/Brindle/old/deeper");
  Touch(programs.path() + "/Brindle/old/deeper/x.txt");
  Touch(programs.path() + "/sentinel.txt");

  EXPECT_EQ(CreateStartMenuFolder(L"Brindle"), programs.w("/Brindle"));
  EXPECT_TRUE(fs::is_directory(programs.path() + "/Brindle"));
  EXPECT_TRUE(fs::is_empty(programs.path() + "/Brindle"));

  // A new name is simply created.
  EXPECT_EQ(CreateStartMenuFolder(L"Fresh"), programs.w("/Fresh"));
  EXPECT_TRUE(fs::is_directory(programs.path() + "/Fresh"));
}

TEST(ShellFolderTest, StartMenuNameThatIsNoPlainComponentDeletesNothing) {
  TempDir tmp;
  const std::string programs = tmp.path() + "/programs";
  fs::create_directories(programs + "/sub");
  Touch(programs + "/sentinel.txt");
  Touch(programs + "/sub/inner.txt");
  Touch(tmp.path() + "/beside.txt");
  ScopedOverride where(Key::kCommonPrograms, programs);
  for (const wchar_t* name : {L"", L".", L"..", L"sub/..", L"/", L"sub\\x", L"../programs"}) {
    EXPECT_EQ(CreateStartMenuFolder(name), L"") << WideToUtf8(name);
  }
  EXPECT_TRUE(fs::exists(programs + "/sentinel.txt"));
  EXPECT_TRUE(fs::exists(programs + "/sub/inner.txt"));
  EXPECT_TRUE(fs::exists(tmp.path() + "/beside.txt"));
}

TEST(ShellFolderTest, SpecialFolders) {
  TempDir tmp;
  {
    ScopedOverride desk(Key::kCommonDesktop, tmp.path() + "/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY), tmp.w());
  }
  {
    ScopedOverride programs(Key::kCommonPrograms, std::nullopt);
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS), L"/usr/local/share/applications");
  }
  EXPECT_EQ(GetSpecialFolderPath(0), L"");
  {
    ScopedOverride programs(Key::kCommonPrograms, tmp.path() + "/missing");
    EXPECT_EQ(CreateStartMenuFolder(L"Game"), L"");  // its parent is missing
    EXPECT_FALSE(fs::exists(tmp.path() + "/missing"));
  }
}

}  // namespace
