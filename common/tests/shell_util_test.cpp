#include "common/shell_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
#include "tools/testing/tool_process.h"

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

// The path of a program as a shell finds it on PATH, or the name itself
// when no folder of PATH holds it (it then cannot start: status 127).
std::string FoundOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
  }
  return name;
}

// How a command run by RunCommand ended: its exit status (-1 when it did not
// exit by itself within 30 s, or a signal ended it), that ending in words,
// and everything it wrote.
struct Ran {
  int status;
  std::string ending;
  std::string output;
};

// Runs a command found on PATH in `folder`, with the test's environment
// plus `env`; its output goes to files in `folder`.
Ran RunCommand(const std::vector<std::string>& argv, const tool_test::EnvList& env, const std::string& folder) {
  std::vector<std::string> found = argv;
  found[0] = FoundOnPath(argv[0]);
  tool_test::ToolProcess run(found, env, folder, folder);
  const int status = run.Wait(std::chrono::seconds(30));
  return {status, argv[0] + ": " + run.Ending(), run.Out() + run.Err()};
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
// desktop entries, and both start in the program's own folder, whatever
// the path holds: a '%' in a program's path is doubled in Exec, and GLib
// looks the program up before it undoes that, so such a program is run
// through `sh`, which reads no word after its script as an option or a
// setting (`env` took a path with a '=' for a setting and ran nothing).
TEST(ShellShortcutTest, LaunchersOpenTheirTargetsAsTheStartButtonsDo) {
  TempDir tmp;
  const std::string desktop = tmp.path() + "/desktop";
  const std::string record = tmp.path() + "/record";
  const std::string runs = tmp.path() + "/runs";
  fs::create_directories(desktop);
  fs::create_directories(runs);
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
  const tool_test::EnvList env = {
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
    std::vector<std::string> words;  // the arguments a program with a run bit gets
    bool throughShell;               // whether a program with a run bit is run through `sh`
  };
  const Case cases[] = {
      {L"Vexoro\u52A0\u901F\u5668", install + "/vexoro", "vexoro.exe", L"-e=7", {"-e=7"}, false},  // Vexoro加速器
      {L"Brindle Wick", install + "/BrindleWick", "Brindle Wick.exe", L"", {}, false},
      // What else a path may hold that Exec quotes, escapes or expands.
      {L"Odd", install + "/100% \"odd\" $HOME", "run %f $x.exe", L"-e=7 \"50% off\"", {"-e=7", "50% off"}, true},
      // A '=' beside the '%', and words that an option or a setting would
      // start: a leading '-', a '=' and a backslash.
      {L"Odder", install + "/50%=off \"odd\" $HOME", "-run %f=1 $x.exe", L"-e=7 \"a=50% off\" C:\\x",
       {"-e=7", "a=50% off", "C:\\x"}, true},
  };
  for (bool runBit : {false, true}) {
    for (const Case& c : cases) {
      const std::string target = c.folder + "/" + c.file;
      SCOPED_TRACE(target + (runBit ? " with its run bit" : " without a run bit"));
      fs::create_directories(c.folder);
      if (runBit) {
        Touch(target, "#!/bin/sh\n{ echo program; printf '%s\\n' \"$0\" \"$@\"; "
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
        command = c.throughShell ? std::vector<std::string>{"sh", "-c", platform::kRunProgramScript, target}
                                 : std::vector<std::string>{target};
        command.insert(command.end(), c.words.begin(), c.words.end());
        expected = "program\n" + target + "\n";
        for (const std::string& word : c.words) expected += word + "\n";
      }
      expected += "in " + c.folder + "\n";
      EXPECT_EQ(back.command, command);
      EXPECT_EQ(back.workingFolder, c.folder);

      const Ran valid = RunCommand({"desktop-file-validate", link}, {}, runs);
      EXPECT_EQ(valid.status, 0) << valid.ending << "\n" << valid.output;
      EXPECT_EQ(valid.output, "");

      fs::remove(record);
      const Ran launch = RunCommand({"gio", "launch", link}, env, runs);
      ASSERT_EQ(launch.status, 0) << launch.ending << "\n" << launch.output << ReadText(link);
      ASSERT_TRUE(WaitForFile(record)) << launch.output;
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
  // The '%' in the program's path has it run through `sh`.
  EXPECT_EQ(back.command, (std::vector<std::string>{"sh", "-c", platform::kRunProgramScript, WideToUtf8(target),
                                                    "arg one", "100%", "a\\\\b", "q\"uote"}));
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
