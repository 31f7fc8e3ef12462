#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/ole.h"
#include "platform/shell.h"
#include "platform/shell_execute.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/testing/scoped_env.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-launch-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& text, bool runnable) {
  std::ofstream(path) << text;
  fs::permissions(path, runnable ? fs::perms(0755) : fs::perms(0644));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits for a file to appear (the started program writes it).
bool WaitForFile(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Our own child processes (any state), read from /proc. A listing that
// cannot be made is no proof that there are none: it reads as one child.
std::vector<std::string> ChildStates() {
  std::vector<std::string> states;
  DIR* dir = opendir("/proc");
  if (!dir) return {"(/proc cannot be listed)"};
  while (dirent* entry = readdir(dir)) {
    std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) states.push_back(state);
  }
  closedir(dir);
  return states;
}

// For tests that made this process the reaper of its orphans before their
// requests: ends that, and checks that the requests started nothing (no
// program of theirs is a child of ours, running or not yet waited for) and
// left no marker.
void ExpectNothingStarted(const std::string& marker) {
  int status = 0;
  const pid_t started = waitpid(-1, &status, WNOHANG);
  const int waitError = errno;
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(started, -1) << "a program was started";
  EXPECT_EQ(waitError, ECHILD);
  ASSERT_FALSE(fs::exists(marker));
}

int Launch(const std::string& folder, const std::string& name) {
  std::wstring params = L"/c Start \"\" \"" + Utf8ToWide(name) + L"\"";
  return ShellExecuteResult(ShellExecuteW(nullptr, L"open", L"cmd", params.c_str(),
                                          Utf8ToWide(folder).c_str(), 0));
}

TEST(ShellExecuteTest, StartsProgramFromItsFolderDetachedWithoutOurDescriptors) {
  TempDir tmp;
  std::string folder = tmp.path() + "/Brindle Wick/\xE6\xB8\xB8\xE6\x88\x8F";
  fs::create_directories(folder);
  // A descriptor of ours without close-on-exec must not reach the program.
  int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  std::string marker = tmp.path() + "/marker";
  std::ostringstream script;
  script << "#!/bin/sh\n"
         << "if [ -e /proc/$$/fd/" << leak << " ]; then fd=open; else fd=closed; fi\n"
         << "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
         << "printf '%s\\n%s\\n%s\\n%s\\n' \"$(pwd)\" \"$0\" \"$fd\" \"$sid\" > '" << marker << ".tmp'\n"
         << "mv '" << marker << ".tmp' '" << marker << "'\n";
  WriteFile(folder + "/Brindle Wick.exe", script.str(), true);

  int result = Launch(folder, "Brindle Wick.exe");
  EXPECT_GT(result, 32);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The intermediate process is already reaped, the program is not ours.
  EXPECT_TRUE(ChildStates().empty());
  ASSERT_TRUE(WaitForFile(marker));
  close(leak);

  std::istringstream lines(ReadFile(marker));
  std::string cwd, argv0, fd, sid;
  std::getline(lines, cwd);
  std::getline(lines, argv0);
  std::getline(lines, fd);
  std::getline(lines, sid);
  EXPECT_EQ(cwd, folder);
  EXPECT_EQ(argv0, "./Brindle Wick.exe");
  EXPECT_EQ(fd, "closed");
  EXPECT_NE(sid, std::to_string(getsid(0)));
  EXPECT_TRUE(ChildStates().empty());
}

TEST(ShellExecuteTest, RefusesEveryOtherRequest) {
  // This process reaps its orphans while the refusals run, so anything they
  // started, detached or not, is a child of ours when they have returned.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  std::string marker = tmp.path() + "/marker";
  WriteFile(tmp.path() + "/run.sh", "#!/bin/sh\ntouch '" + marker + "'\n", true);
  std::wstring dir = Utf8ToWide(tmp.path());
  struct Case {
    const wchar_t* verb;
    const wchar_t* file;
    const wchar_t* params;
    int expected;
  } cases[] = {
      {L"print", L"cmd", L"/c Start \"\" \"run.sh\"", SE_ERR_NOASSOC},
      {L"open", L"sh", L"/c Start \"\" \"run.sh\"", SE_ERR_NOASSOC},
      {L"open", L"run.sh", nullptr, SE_ERR_NOASSOC},
      {L"open", L"cmd", nullptr, SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c run.sh", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" run.sh", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"run.sh", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"run.sh\" & touch x", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"run.sh\" \"x\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c  Start \"\" \"run.sh\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"../run.sh\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"..\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"sub\\run.sh\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"/bin/sh\"", SE_ERR_NOASSOC},
      {L"open", L"cmd", L"/c Start \"\" \"missing.exe\"", SE_ERR_FNF},
  };
  for (const Case& c : cases) {
    int result = ShellExecuteResult(ShellExecuteW(nullptr, c.verb, c.file, c.params, dir.c_str(), 0));
    EXPECT_EQ(result, c.expected) << (c.params ? WideToUtf8(c.params) : std::string("(null)"));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  }
  // The same request with a folder that does not exist, or none.
  EXPECT_EQ(ShellExecuteResult(ShellExecuteW(nullptr, L"open", L"cmd", L"/c Start \"\" \"run.sh\"",
                                             Utf8ToWide(tmp.path() + "/nope").c_str(), 0)),
            SE_ERR_PNF);
  EXPECT_EQ(ShellExecuteResult(
                ShellExecuteW(nullptr, L"open", L"cmd", L"/c Start \"\" \"run.sh\"", nullptr, 0)),
            SE_ERR_PNF);
  // Nothing was started, so the marker that the last request waits for can
  // only be that request's.
  ASSERT_NO_FATAL_FAILURE(ExpectNothingStarted(marker));
  // The keywords take any case, like cmd's; this one runs.
  EXPECT_GT(ShellExecuteResult(ShellExecuteW(nullptr, L"Open", L"CMD.exe", L"/C START \"\" \"run.sh\"",
                                             dir.c_str(), 0)),
            32);
  EXPECT_TRUE(WaitForFile(marker));
}

// Nothing starts: with this process as the reaper of its orphans, any
// program started (detached or not) would be a child of ours, running or
// not yet waited for, when the refusals have returned.
TEST(ShellExecuteTest, RefusesFileThatLeadsOutOfTheFolder) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir tmp;
  std::string marker = tmp.path() + "/marker";
  WriteFile(tmp.path() + "/outside.sh", "#!/bin/sh\ntouch '" + marker + "'\n", true);
  fs::create_directories(tmp.path() + "/game/sub");
  fs::create_symlink(tmp.path() + "/outside.sh", tmp.path() + "/game/link.exe");
  fs::create_symlink("sub", tmp.path() + "/game/dir.exe");
  EXPECT_EQ(Launch(tmp.path() + "/game", "link.exe"), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Launch(tmp.path() + "/game", "dir.exe"), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(Launch(tmp.path() + "/game", "sub"), SE_ERR_ACCESSDENIED);
  // Nothing is taken from PATH: "sh" is not in the folder.
  EXPECT_EQ(Launch(tmp.path() + "/game", "sh"), SE_ERR_FNF);
  ExpectNothingStarted(marker);
}

TEST(ShellExecuteTest, RunBitOnSomethingThatIsNoProgramIsBadFormat) {
  TempDir tmp;
  WriteFile(tmp.path() + "/Brindle Wick.exe", std::string("MZ\x90\0\x03\0\0\0", 8), true);
  EXPECT_EQ(Launch(tmp.path(), "Brindle Wick.exe"), SE_ERR_BAD_FORMAT);
  EXPECT_TRUE(ChildStates().empty());
}

// A private XDG set-up whose default application for plain text is the
// probe program: it notes in "<document>.opened" the document it was given,
// its working folder and its blocked and ignored signals. One per process:
// GLib reads the XDG folders once.
void UsePrivateDefaultApplication() {
  static TempDir xdg;
  static const bool ready = [] {
    fs::create_directories(xdg.path() + "/data/applications");
    fs::create_directories(xdg.path() + "/config");
    std::ofstream(xdg.path() + "/data/applications/brindle-test-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec="
        << platform::EscapeDesktopValue(platform::QuoteExecArgument(SIGNAL_PROBE_EXE))
        << " %f\nMimeType=text/plain;\nNoDisplay=true\n";
    std::ofstream(xdg.path() + "/config/mimeapps.list")
        << "[Default Applications]\ntext/plain=brindle-test-open.desktop\n";
    setenv("XDG_DATA_HOME", (xdg.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (xdg.path() + "/config").c_str(), 1);
    return true;
  }();
  ASSERT_TRUE(ready);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the process has no child left (the opener's are reaped).
void ExpectNoChildrenLeft() {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ChildStates().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ChildStates().empty());
}

// A file without the run bit goes to the desktop's default application for
// its type.
TEST(ShellExecuteTest, FileWithoutRunBitOpensWithDefaultApplication) {
  UsePrivateDefaultApplication();
  TempDir tmp;
  std::string folder = tmp.path() + "/Brindle Wick";
  fs::create_directories(folder);
  WriteFile(folder + "/read me.txt", "hello\n", false);
  EXPECT_GT(Launch(folder, "read me.txt"), 32);
  ASSERT_TRUE(WaitForFile(folder + "/read me.txt.opened"));
  // The application gets the document and works in its folder.
  std::vector<std::string> lines = Lines(ReadFile(folder + "/read me.txt.opened"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], folder + "/read me.txt");
  EXPECT_EQ(lines[1], folder);

  // No application is known for this type.
  WriteFile(folder + "/data.brindle-unknown", std::string("\x01\x02\x03\x04", 4), false);
  EXPECT_EQ(Launch(folder, "data.brindle-unknown"), SE_ERR_NOASSOC);

  ExpectNoChildrenLeft();
}

// "Brindle Wick" in `tmp`, holding the probe program under the game's name
// with its run bit (it notes its name, as it has no argument) and
// "read me.txt" without one, which the private default application opens.
std::string ProbeFolder(const TempDir& tmp) {
  const std::string folder = tmp.path() + "/Brindle Wick";
  fs::create_directories(folder);
  fs::copy_file(SIGNAL_PROBE_EXE, folder + "/Brindle Wick.exe");
  fs::permissions(folder + "/Brindle Wick.exe", fs::perms(0755));
  WriteFile(folder + "/read me.txt", "hello\n", false);
  return folder;
}

// The window takes the stop signals on a thread of its own: they are blocked
// in every other thread, the one that starts programs included, and SIGPIPE
// is ignored. What it starts, by either path, gets none of that.
TEST(ShellExecuteTest, ProgramsStartWithNoSignalBlockedOrIgnored) {
  UsePrivateDefaultApplication();
  TempDir tmp;
  const std::string folder = ProbeFolder(tmp);
  struct Case {
    const char* file;
    std::string document;  // what the program notes as its first line
  } cases[] = {
      {"Brindle Wick.exe", "Brindle Wick.exe"},     // run bit: started directly
      {"read me.txt", folder + "/read me.txt"},     // no run bit: the default application
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    struct sigaction ignore {}, pipeBefore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &pipeBefore), 0);
    int result;
    {
      platform::StopSignalWatcher watcher([](int) {});
      ASSERT_TRUE(watcher.ok());
      sigset_t blocked;
      ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &blocked), 0);
      ASSERT_EQ(sigismember(&blocked, SIGTERM), 1);
      result = Launch(folder, c.file);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGPIPE, &pipeBefore, nullptr);

    EXPECT_GT(result, 32);
    const std::string record = folder + "/" + c.file + ".opened";
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(Lines(ReadFile(record)),
              (std::vector<std::string>{c.document, folder, "SigBlk:\t0000000000000000",
                                        "SigIgn:\t0000000000000000"}));
  }
  ExpectNoChildrenLeft();
}

// NAME=VALUE entries, each ended by a NUL, as a name-to-value map.
std::map<std::string, std::string> EnvironmentOf(const std::string& entries) {
  std::map<std::string, std::string> variables;
  std::istringstream in(entries);
  for (std::string entry; std::getline(in, entry, '\0');) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return variables;
}

// The installer's secrets stay with it: what it starts, by either path,
// gets its environment without the signing key and the two URLs (which may
// carry a password), and every other variable as it is; the installer's
// own environment keeps them for its engine.
TEST(ShellExecuteTest, ProgramsStartWithoutTheInstallersSecrets) {
  UsePrivateDefaultApplication();
  const platform::test_support::ScopedEnv settings[] = {
      {"BRINDLE_URL_SIGN_KEY", "L4unchT3stKeyN0tToPass"},
      {"BRINDLE_FILE_SERVER_URL", "http://user:PASSWORD@127.0.0.1:8080"},
      {"BRINDLE_TIME_SERVICE_URL", "http://user:PASSWORD@127.0.0.1:8081/"},
      {"BRINDLE_REFERER", "files.brindle.test"},
      {"BRINDLE_LAUNCH_TEST_OWN", "the user's own = kept"},
  };
  const std::map<std::string, std::string> ours = EnvironmentOf([] {
    std::string entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries += std::string(*entry) + '\0';
    return entries;
  }());
  const std::string withheld[] = {"BRINDLE_URL_SIGN_KEY", "BRINDLE_FILE_SERVER_URL", "BRINDLE_TIME_SERVICE_URL"};

  TempDir tmp;
  const std::string folder = ProbeFolder(tmp);
  for (const char* file : {"Brindle Wick.exe", "read me.txt"}) {  // run bit; the default application
    SCOPED_TRACE(file);
    EXPECT_GT(Launch(folder, file), 32);
    ASSERT_TRUE(WaitForFile(folder + "/" + file + ".opened"));
    const std::map<std::string, std::string> theirs = EnvironmentOf(ReadFile(folder + "/" + file + ".environ"));
    for (const std::string& name : withheld) EXPECT_EQ(theirs.count(name), 0u) << name;
    for (const auto& [name, value] : ours) {
      if (std::find(std::begin(withheld), std::end(withheld), name) != std::end(withheld)) continue;
      const auto it = theirs.find(name);
      ASSERT_NE(it, theirs.end()) << name;
      EXPECT_EQ(it->second, value) << name;
    }
    EXPECT_EQ(theirs.at("BRINDLE_LAUNCH_TEST_OWN"), "the user's own = kept");
  }
  EXPECT_STREQ(std::getenv("BRINDLE_URL_SIGN_KEY"), "L4unchT3stKeyN0tToPass");
  EXPECT_STREQ(std::getenv("BRINDLE_FILE_SERVER_URL"), "http://user:PASSWORD@127.0.0.1:8080");
  ExpectNoChildrenLeft();
}

TEST(OleTest, InitializeAndUninitializeDoNothing) {
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  OleUninitialize();
}

}  // namespace
