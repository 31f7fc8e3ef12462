#include "common/shell_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/settings.h"

extern char** environ;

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

// Runs a command found on PATH with the test's environment plus `env`, its
// output (standard output and error) kept in `outputPath`. The exit status,
// or -1 when it did not exit by itself within 30 s (it is killed then).
int RunCommand(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& outputPath) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::ofstream(outputPath) << argv[0] << ": cannot be started: " << std::strerror(err) << "\n";
    return -1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to 30 s for a file that another process writes.
bool WaitForFile(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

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
  // A target with blanks and double quotes in its folder and its own name,
  // with its run bit: the launcher runs it with its arguments.
  fs::create_directories(game.path() + "/my \"game\" dir");
  const std::string target = game.path() + "/my \"game\" dir/run game";
  Touch(target, "#!/bin/sh\n");
  fs::permissions(target, fs::perms(0755));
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

// The window's two launchers, opened by the desktop (here `gio launch`, with
// a private XDG set-up whose default application for a Windows program is a
// script that notes what it was given and where). Downloaded programs have
// no run bit and go to that application without arguments; the same
// programs with a run bit run themselves with theirs. Both kinds are valid
// desktop entries, and both start in the program's own folder.
TEST(ShellShortcutTest, LaunchersOpenTheirTargetsAsTheStartButtonsDo) {
  TempDir tmp;
  const std::string desktop = tmp.path() + "/desktop";
  const std::string record = tmp.path() + "/record";
  fs::create_directories(desktop);
  ScopedOverride where(Key::kCommonDesktop, desktop);

  // The default application for every name the MIME database has given a
  // Windows program.
  const std::string opener = tmp.path() + "/opener.sh";
  Touch(opener, "#!/bin/sh\n{ echo 'default application'; for a in \"$@\"; do echo \"$a\"; done; "
                "echo \"in $(pwd -P)\"; } > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
  fs::permissions(opener, fs::perms(0755));
  const char* types[] = {"application/x-ms-dos-executable", "application/x-msdownload",
                         "application/x-msdos-program", "application/vnd.microsoft.portable-executable"};
  fs::create_directories(tmp.path() + "/data/applications");
  fs::create_directories(tmp.path() + "/config");
  std::ofstream app(tmp.path() + "/data/applications/brindle-test-opener.desktop");
  app << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener << " %f\nNoDisplay=true\nMimeType=";
  std::ofstream defaults(tmp.path() + "/config/mimeapps.list");
  defaults << "[Default Applications]\n";
  for (const char* type : types) {
    app << type << ";";
    defaults << type << "=brindle-test-opener.desktop\n";
  }
  app << "\n";
  app.close();
  defaults.close();
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_DATA_HOME", tmp.path() + "/data"},
      {"XDG_CONFIG_HOME", tmp.path() + "/config"},
      {"GIO_USE_VFS", "local"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp.path() + "/no-bus"},
  };

  // The install folder "安装 目录/Brindle Wick".
  const std::string install = tmp.path() + "/\xE5\xAE\x89\xE8\xA3\x85 \xE7\x9B\xAE\xE5\xBD\x95/Brindle Wick";
  struct Case {
    std::wstring name;
    std::string folder;
    std::string file;
    std::wstring arguments;
  };
  const Case cases[] = {
      {L"Vexoro\u52A0\u901F\u5668", install + "/vexoro", "vexoro.exe", L"-e=7"},  // Vexoro加速器
      {L"Brindle Wick", install + "/BrindleWick", "Brindle Wick.exe", L""},
  };
  for (bool runBit : {false, true}) {
    for (const Case& c : cases) {
      const std::string target = c.folder + "/" + c.file;
      SCOPED_TRACE(target + (runBit ? " with its run bit" : " without a run bit"));
      fs::create_directories(c.folder);
      if (runBit) {
        Touch(target, "#!/bin/sh\n{ echo program; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; "
                      "echo \"in $(pwd -P)\"; } > '" + record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n");
        fs::permissions(target, fs::perms(0755));
      } else {
        Touch(target, std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 16));
        fs::permissions(target, fs::perms(0644));
      }
      ASSERT_TRUE(CreateDesktopShortcut(Utf8ToWide(target), c.name, L"", c.arguments, L""));
      const std::string link = desktop + "/" + WideToUtf8(c.name) + ".desktop";

      platform::DesktopLauncher back;
      ASSERT_TRUE(platform::ReadDesktopLauncher(link, &back));
      std::vector<std::string> command{"gio", "open", "--", target};
      std::string expected = "default application\n" + target + "\n";
      if (runBit) {
        command = {target};
        expected = "program\n" + target + "\n";
        if (!c.arguments.empty()) {
          command.push_back(WideToUtf8(c.arguments));
          expected += WideToUtf8(c.arguments) + "\n";
        }
      }
      expected += "in " + c.folder + "\n";
      EXPECT_EQ(back.command, command);
      EXPECT_EQ(back.workingFolder, c.folder);

      const std::string output = tmp.path() + "/output";
      EXPECT_EQ(RunCommand({"desktop-file-validate", link}, {}, output), 0) << ReadText(output);
      EXPECT_EQ(ReadText(output), "");

      fs::remove(record);
      ASSERT_EQ(RunCommand({"gio", "launch", link}, env, output), 0) << ReadText(output);
      ASSERT_TRUE(WaitForFile(record)) << ReadText(output);
      EXPECT_EQ(ReadText(record), expected);
    }
  }
}

TEST(ShellShortcutTest, ASecondWriteReplacesTheFirst) {
  TempDir desktop;
  ScopedOverride where(Key::kCommonDesktop, desktop.path());
  ASSERT_TRUE(CreateDesktopShortcut(L"/opt/game/old", L"Game", L"old one", L"-e=7", L"/opt/game/old.png"));
  ASSERT_TRUE(CreateDesktopShortcut(L"/opt/game/new", L"Game", L"", L"", L"/opt/game/new.png"));

  EXPECT_EQ(Entries(desktop.path()), std::vector<std::string>{"Game.desktop"});
  platform::DesktopLauncher back;
  ASSERT_TRUE(platform::ReadDesktopLauncher(desktop.path() + "/Game.desktop", &back));
  EXPECT_EQ(back.command, (std::vector<std::string>{"gio", "open", "--", "/opt/game/new"}));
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
  // A program with its run bit, so that the arguments are written too.
  fs::create_directories(desktop.path() + "/a b");
  const std::wstring target = desktop.w("/a b/run\n$HOME`x`%f");
  Touch(WideToUtf8(target), "#!/bin/sh\n");
  fs::permissions(WideToUtf8(target), fs::perms(0755));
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
  EXPECT_EQ(back.workingFolder, desktop.path() + "/a b");
}

TEST(ShellShortcutTest, TargetWithoutSeparatorIsItsOwnWorkingFolder) {
  TempDir desktop;
  ASSERT_TRUE(CreateShortcut(L"game", desktop.w("/g.desktop"), L"", L"", L""));
  platform::DesktopLauncher back;
  ASSERT_TRUE(platform::ReadDesktopLauncher(desktop.path() + "/g.desktop", &back));
  EXPECT_EQ(back.workingFolder, "game");
  EXPECT_EQ(back.command, (std::vector<std::string>{"gio", "open", "--", "game"}));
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
    EXPECT_EQ(back.command, (std::vector<std::string>{"gio", "open", "--", c.program}));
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
