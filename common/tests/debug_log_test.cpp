/*
 * Checks one CDebugLog at a time: which switch file turns on debugger output (flags 1) or file
 * output (flags 2), the exact layout of both kinds of line, the names derived from the module
 * path, SetNames, and the process-wide theDebugLog with and without a message handler. Each test
 * lays out switch files with the LogFixture helpers and builds a logger with InitForModuleFile. It
 * then writes and closes, and reads back the log file beside the module or the captured debugger
 * lines.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/debug_log.h"
#include "common/tests/log_fixture.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/sync.h"

namespace fs = std::filesystem;

namespace {

// Gives lower-case hex with no prefix or padding, the way the thread id after "0x" appears in a
// debugger line; 0x1a2b gives "1a2b".
std::string Hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx", v);
  return buf;
}

using DebugLogTest = LogFixture;

// The program never opens theDebugLog: even with every switch file in place
// nothing is written, no file appears and no switch file takes effect.
TEST_F(DebugLogTest, NeverOpenedLoggerWritesNothingAndReadsNoSwitchFile) {
  Touch(DriveFile("vexorodebug.txt"));
  Touch(DriveFile("vexorodebug.str"));
  // Whether the executable's log already existed is recorded, so only a file that appears during
  // this test makes it fail.
  std::string exeLog = platform::ExecutablePath() + ".log";
  bool exeLogBefore = fs::exists(exeLog);

  EXPECT_FALSE(IsDebugLogEnabled());
  theDebugLog.DebugOut(LOG_LEVEL_ERROR, "%s", "message");
  theDebugLog.FileOut(LOG_LEVEL_ERROR, "%s", "message");
  theDebugLog.DebugOut(LOG_LEVEL_ERROR, L"%ls", L"message");
  theDebugLog.FileOut(LOG_LEVEL_ERROR, L"%ls", L"message");

  EXPECT_FALSE(IsDebugLogEnabled());
  EXPECT_EQ(theDebugLog.GetFlags(), 0u);
  EXPECT_STREQ(theDebugLog.GetSwitchPathA(), "");
  EXPECT_STREQ(theDebugLog.GetSwitchPathW(), L"");
  EXPECT_TRUE(DebugLines().empty());
  // Counts every entry under the temporary root, folders included, to prove that no log file
  // appeared anywhere there.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 4u);  // bin, drive and the two switch files
  EXPECT_EQ(fs::exists(exeLog), exeLogBefore);
}

// The table gives the order. The executable's switch or the drive's txt gives file output (2)
// whenever either is present. The drive's str gives debugger output (1) only without them, and a
// folder named like str counts as much as a file.
TEST_F(DebugLogTest, WhichSwitchFileWins) {
  struct Case {
    const char* name;
    bool exeSwitch, txt, str, strIsFolder;
    DWORD flags;
  } cases[] = {
      {"none", false, false, false, false, 0},
      {"executable's switch", true, false, false, false, 2},
      {"txt", false, true, false, false, 2},
      {"str", false, false, true, false, 1},
      {"str as a folder", false, false, true, true, 1},
      {"executable's switch and str", true, false, true, false, 2},
      {"txt and str", false, true, true, false, 2},
      {"all three", true, true, true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are emptied and made again, so each case starts without the switch files and
    // the log of the case before.
    fs::remove_all(tmp_.Path("bin"));
    fs::remove_all(tmp_.Path("drive"));
    fs::create_directories(tmp_.Path("bin"));
    fs::create_directories(tmp_.Path("drive"));
    if (c.exeSwitch) Touch(ExeSwitch());
    if (c.txt) Touch(DriveFile("vexorodebug.txt"));
    if (c.str && c.strIsFolder) fs::create_directory(DriveFile("vexorodebug.str"));
    if (c.str && !c.strIsFolder) Touch(DriveFile("vexorodebug.str"));
    // The captured debugger lines can still hold lines from earlier cases, so each case compares
    // the count before and after.
    std::size_t debugBefore = DebugLines().size();

    CDebugLog log;
    log.InitForModuleFile(Module().c_str());
    EXPECT_EQ(log.GetFlags(), c.flags);
    log.DebugOut(LOG_LEVEL_ERROR, "%s", "to the debugger");
    log.FileOut(LOG_LEVEL_ERROR, "%s", "to the file");
    log.Close();

    EXPECT_EQ(DebugLines().size() - debugBefore, c.flags == 1 ? 1u : 0u);
    // File output always appends beside the module, also for the txt switch.
    EXPECT_EQ(fs::exists(LogPath()), c.flags == 2);
    if (c.flags == 2) {
      EXPECT_EQ(ReadLines(LogPath()).size(), 1u);
    }
    // No case writes a log at the drive root, the txt switch included.
    EXPECT_FALSE(fs::exists(DriveFile("vexorodebug.log")));
  }
}

TEST_F(DebugLogTest, DebugLineFormat) {
  Touch(DriveFile("vexorodebug.str"));
  CDebugLog log;
  log.InitForModuleFile(Module().c_str());
  ASSERT_EQ(log.GetFlags(), 1u);
  log.DebugOut(LOG_LEVEL_INFO, "hello %d", 7);
  log.DebugOut(LOG_LEVEL_WARN, "%s", "careful");
  log.DebugOut(LOG_LEVEL_ERROR, "%s", "broken");
  // The wide message must reach the debugger as UTF-8.
  log.DebugOut(LOG_LEVEL_ERROR, L"%ls %d", L"\u4E0B\u8F7D", 3);
  auto lines = DebugLines();
  ASSERT_EQ(lines.size(), 4u);

  // Group 1 is the process id in decimal, 2 the thread id in hex, 3 the level padded to five
  // characters and 4 the message. Each id needs at least five digits to match, and the line ends
  // in a line feed.
  std::regex pattern(R"(^\[installer\((\d{5,})\)\] 0x([0-9a-f]{5,}) (INFO |WARN |ERROR) (.*)\n$)");
  const char* expected[][2] = {{"INFO ", "hello 7"},
                               {"WARN ", "careful"},
                               {"ERROR", "broken"},
                               {"ERROR", "\xE4\xB8\x8B\xE8\xBD\xBD 3"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, pattern)) << lines[i];
    EXPECT_EQ(std::stoul(m[1]), GetCurrentProcessId());
    EXPECT_EQ(std::stoul(m[2], nullptr, 16), GetCurrentThreadId());
    EXPECT_EQ(m[3], expected[i][0]);
    EXPECT_EQ(m[4], expected[i][1]);
  }
  // Two blanks after INFO, one after ERROR.
  EXPECT_NE(lines[0].find("INFO  hello"), std::string::npos);
  // Hex gives the exact thread id text, so this pins the single blank between the id and ERROR.
  EXPECT_NE(lines[2].find(Hex(GetCurrentThreadId()) + " ERROR broken"), std::string::npos);
  log.Close();
}

// Groups used below: 2 month, 3 day, 4 hour, 8 thread id in decimal, 9 level, 10 message. The date
// fields get only range checks because the time is whenever the test runs.
TEST_F(DebugLogTest, FileLineFormat) {
  Touch(ExeSwitch());
  CDebugLog log;
  log.InitForModuleFile(Module().c_str());
  ASSERT_EQ(log.GetFlags(), 2u);
  log.FileOut(LOG_LEVEL_INFO, "count %d of %s", 3, "ten");
  log.FileOut(LOG_LEVEL_WARN, "%s", "careful");
  log.FileOut(LOG_LEVEL_ERROR, L"%ls", L"\u4E0B\u8F7D\u5931\u8D25");
  // An empty message still makes a line, ending in the level's text with its trailing blank.
  log.FileOut(LOG_LEVEL_ERROR, "%s", "");
  log.Close();

  std::string all = ReadAll(LogPath());
  EXPECT_EQ(all.find('\r'), std::string::npos);  // line feeds only
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), '\n');
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 4u);
  std::regex pattern(kFileLinePattern);
  const char* expected[][2] = {{"INFO ", "count 3 of ten"},
                               {"WARN ", "careful"},
                               {"ERROR", "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xA4\xB1\xE8\xB4\xA5"},
                               {"ERROR", ""}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, pattern)) << lines[i];
    int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23);
    EXPECT_EQ(std::stoul(m[8]), GetCurrentThreadId());
    EXPECT_EQ(m[9], expected[i][0]);
    EXPECT_EQ(m[10], expected[i][1]);
  }
  EXPECT_NE(lines[0].find(" INFO  count"), std::string::npos);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 6), "ERROR ");
}

// Outside text goes in as the argument of "%s" and comes out unchanged.
TEST_F(DebugLogTest, PercentSignsInTheMessageAreText) {
  Touch(DriveFile("vexorodebug.str"));
  Touch(ExeSwitch());
  CDebugLog log;
  log.InitForModuleFile(Module().c_str());
  // Holds %s, %n, %d and %% so that any of them read as a format would change the output.
  const char* outside = "http://host/a%20b?x=%s%n%d%%";
  log.FileOut(LOG_LEVEL_ERROR, "%s", outside);
  log.Close();
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::strlen(outside)), outside);

  // With the executable's switch gone only the str switch is left, so the second logger gets
  // debugger output alone.
  fs::remove(ExeSwitch());
  CDebugLog debugOnly;
  debugOnly.InitForModuleFile(Module().c_str());
  ASSERT_EQ(debugOnly.GetFlags(), 1u);
  debugOnly.DebugOut(LOG_LEVEL_ERROR, "%s", outside);
  auto debug = DebugLines();
  ASSERT_EQ(debug.size(), 1u);
  std::string tail = std::string(outside) + "\n";
  ASSERT_GT(debug[0].size(), tail.size());
  EXPECT_EQ(debug[0].substr(debug[0].size() - tail.size()), tail);
}

TEST_F(DebugLogTest, LongMessageIsCutForTheDebuggerOnly) {
  Touch(ExeSwitch());
  CDebugLog log;
  log.InitForModuleFile(Module().c_str());
  std::string message(2000, 'x');
  // A 'y' every 100 characters makes a cut at the wrong place show up in the comparison.
  for (std::size_t i = 0; i < message.size(); i += 100) message[i] = 'y';
  log.FileOut(LOG_LEVEL_INFO, "%s", message.c_str());
  log.Close();
  fs::remove(ExeSwitch());
  Touch(DriveFile("vexorodebug.str"));
  CDebugLog debugLog;
  debugLog.InitForModuleFile(Module().c_str());
  debugLog.DebugOut(LOG_LEVEL_INFO, "%s", message.c_str());
  // In a wide format "%s" takes a narrow text, as the C wide printf rules say, so both calls carry
  // the same message.
  debugLog.DebugOut(LOG_LEVEL_INFO, L"%s", message.c_str());

  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - message.size()), message);
  auto debug = DebugLines();
  ASSERT_EQ(debug.size(), 2u);
  for (const auto& line : debug) {
    std::size_t start = line.find("INFO  ") + 6;
    // The debugger gets the first 1023 characters and the line feed, while the file line above
    // kept all 2000.
    EXPECT_EQ(line.substr(start), message.substr(0, 1023) + "\n");
  }
}

// A level outside the three still gives a five-character text, never a read
// past the level table.
TEST_F(DebugLogTest, UnknownLevelGetsAPlaceholderText) {
  Touch(ExeSwitch());
  Touch(DriveFile("vexorodebug.str"));
  CDebugLog file, debug;
  file.InitForModuleFile(Module().c_str());
  fs::remove(ExeSwitch());
  // Both switches are present when file is set up, so it gets file output. debug is set up after
  // the executable's switch is removed and gets debugger output.
  debug.InitForModuleFile(Module().c_str());
  ASSERT_EQ(file.GetFlags(), 2u);
  ASSERT_EQ(debug.GetFlags(), 1u);
  for (int level : {-1, 3, 1000}) {
    file.FileOut(static_cast<ELogLevel>(level), "%s", "odd");
    debug.DebugOut(static_cast<ELogLevel>(level), "%s", "odd");
    debug.DebugOut(static_cast<ELogLevel>(level), L"%ls", L"odd");
  }
  file.Close();
  debug.Close();
  // Three odd levels give three file lines here, and six debugger lines below, one narrow and one
  // wide call each.
  ASSERT_EQ(ReadLines(LogPath()).size(), 3u);
  for (const auto& line : ReadLines(LogPath())) EXPECT_NE(line.find(" ????? odd"), std::string::npos);
  auto lines = DebugLines();
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& line : lines) EXPECT_NE(line.find(" ????? odd\n"), std::string::npos);
}

TEST_F(DebugLogTest, LinesAreAppendedAcrossRestarts) {
  Touch(ExeSwitch());
  // Each round opens a fresh logger on the same module, so the second run's line must follow the
  // first in one file.
  for (const char* text : {"first run", "second run"}) {
    CDebugLog log;
    log.InitForModuleFile(Module().c_str());
    log.FileOut(LOG_LEVEL_INFO, "%s", text);
    log.Close();
  }
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first run"), std::string::npos);
  EXPECT_NE(lines[1].find("second run"), std::string::npos);
}

TEST_F(DebugLogTest, NamesFromTheModulePath) {
  // The switch path is the module path with its last extension replaced by ".switch". A path with
  // no extension gets ".switch" appended, a dot in a folder name ("v1.2") is not an extension, and
  // "a.b.exe" loses only ".exe".
  struct Case {
    std::string module, switchPath, logPath, name;
  } cases[] = {
      {tmp_.Path("bin/installer.exe"), tmp_.Path("bin/installer.switch"), tmp_.Path("bin/installer.log"),
       "installer"},
      {tmp_.Path("bin/installer"), tmp_.Path("bin/installer.switch"), tmp_.Path("bin/installer.log"),
       "installer"},
      {tmp_.Path("v1.2/setup"), tmp_.Path("v1.2/setup.switch"), tmp_.Path("v1.2/setup.log"), "setup"},
      {tmp_.Path("bin/a.b.exe"), tmp_.Path("bin/a.b.switch"), tmp_.Path("bin/a.b.log"), "a.b"},
  };
  for (const auto& c : cases) {
    CDebugLog log;
    log.InitForModuleFile(Utf8ToWide(c.module).c_str());
    EXPECT_EQ(log.GetSwitchPathA(), c.switchPath);
    EXPECT_EQ(WideToUtf8(log.GetSwitchPathW()), c.switchPath);
    log.Close();
    // Close empties the switch path again.
    EXPECT_STREQ(log.GetSwitchPathA(), "");
  }
  // Every field keeps to 259 characters.
  std::string longModule = tmp_.Path(std::string(300, 'd') + "/x.exe");
  CDebugLog log;
  log.InitForModuleFile(Utf8ToWide(longModule).c_str());
  EXPECT_EQ(std::strlen(log.GetSwitchPathA()), 259u);
  EXPECT_EQ(std::wcslen(log.GetSwitchPathW()), 259u);
  log.Close();
}

TEST_F(DebugLogTest, InitTakesTheExecutable) {
  // The drive root is empty and nothing puts a switch file beside the test
  // executable, so the logger stays off.
  CDebugLog log;
  log.Init();
  std::string exe = platform::ExecutablePath();
  EXPECT_EQ(log.GetSwitchPathA(), exe + ".switch");  // no extension to strip on Linux
  EXPECT_EQ(WideToUtf8(log.GetSwitchPathW()), exe + ".switch");
  EXPECT_EQ(log.GetFlags(), 0u);
  log.Close();

  CDebugLog unchanged;
  // A null module leaves the logger as it was, with an empty switch path.
  unchanged.InitForModule(nullptr);
  EXPECT_STREQ(unchanged.GetSwitchPathA(), "");
}

TEST_F(DebugLogTest, SetNames) {
  Touch(DriveFile("vexorodebug.str"));
  CDebugLog log;
  log.InitForModuleFile(Module().c_str());
  ASSERT_EQ(log.GetFlags(), 1u);
  std::string switchBefore = log.GetSwitchPathA();

  // Nulls and empty texts change nothing.
  log.SetNames(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  log.SetNames(L"", L"");
  EXPECT_EQ(log.GetSwitchPathA(), switchBefore);
  EXPECT_EQ(log.GetFlags(), 1u);

  // A new module name shows in the debugger lines.
  log.SetNames("renamed", static_cast<const char*>(nullptr));
  log.DebugOut(LOG_LEVEL_INFO, "%s", "a");
  log.SetNames(L"\u540D\u79F0", static_cast<const wchar_t*>(nullptr));
  log.DebugOut(LOG_LEVEL_INFO, L"%ls", L"b");
  auto lines = DebugLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[renamed(", 0), 0u);
  EXPECT_EQ(lines[1].rfind("[\xE5\x90\x8D\xE7\xA7\xB0(", 0), 0u);

  // A new switch path is read at once; file output turned on here has no
  // file to write to, so nothing is created.
  std::string other = tmp_.Path("bin/other.switch");
  Touch(other);
  log.SetNames(static_cast<const char*>(nullptr), other.c_str());
  EXPECT_EQ(log.GetSwitchPathA(), other);
  EXPECT_EQ(WideToUtf8(log.GetSwitchPathW()), other);
  EXPECT_EQ(log.GetFlags(), 2u);
  log.FileOut(LOG_LEVEL_ERROR, "%s", "nowhere");
  EXPECT_FALSE(fs::exists(LogPath()));

  // The wide form re-reads through the wide path; no hit keeps the flags.
  fs::remove(DriveFile("vexorodebug.str"));
  log.SetNames(static_cast<const wchar_t*>(nullptr), tmp_.WPath("bin/missing.switch").c_str());
  EXPECT_EQ(log.GetFlags(), 2u);
  EXPECT_EQ(log.GetSwitchPathA(), tmp_.Path("bin/missing.switch"));
  log.Close();
  // Close is what sets the flags back to 0.
  EXPECT_EQ(log.GetFlags(), 0u);
}

TEST_F(DebugLogTest, LogFileThatCannotBeOpenedWritesNothing) {
  Touch(DriveFile("vexorodebug.txt"));
  CDebugLog log;
  // The module sits in a folder that does not exist, so the log file beside it cannot be opened.
  log.InitForModuleFile(tmp_.WPath("missing-folder/installer.exe").c_str());
  EXPECT_EQ(log.GetFlags(), 2u);  // still counts as on
  log.FileOut(LOG_LEVEL_ERROR, "%s", "lost");
  log.FileOut(LOG_LEVEL_ERROR, L"%ls", L"lost");
  log.Close();
  // Writing did not create the missing folder either.
  EXPECT_FALSE(fs::exists(tmp_.Path("missing-folder")));
}

TEST_F(DebugLogTest, DirectWritesLeaveTheProcessLocaleAlone) {
  Touch(ExeSwitch());
  CDebugLog log;
  log.InitForModuleFile(Module().c_str());
  // No writer thread is started here, so the call writes directly.
  log.FileOut(LOG_LEVEL_INFO, L"%ls", L"\u00FC");
  log.Close();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  // The character ends the line as its two UTF-8 bytes.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\xC3\xBC");
}

// A tool's message handler: the facility counts as on, each narrow
// DebugOut message reaches the handler whole and byte for byte (however
// long, GBK included), and nothing reaches the debugger output or a file.
std::vector<std::pair<int, std::string>>* g_handled = nullptr;
// Stores each message with its level as an int, as given to DebugOut.
void KeepMessage(ELogLevel level, const char* message) { g_handled->emplace_back(level, message); }

TEST_F(DebugLogTest, AMessageHandlerTakesEveryNarrowDebugMessageWhole) {
  // The txt switch is on the drive, yet theDebugLog is never opened, so no switch file is read and
  // its flags stay 0 throughout.
  Touch(DriveFile("vexorodebug.txt"));
  std::vector<std::pair<int, std::string>> handled;
  g_handled = &handled;
  EXPECT_FALSE(IsDebugLogEnabled());
  // Setting a handler alone turns IsDebugLogEnabled on; clearing it turns it off again.
  SetDebugLogMessageHandler(&KeepMessage);
  EXPECT_TRUE(IsDebugLogEnabled());
  const std::string gbk = "\xcf\xc2\xd4\xd8\xd3\xce\xcf\xb7[28238]";  // 下载游戏[28238]
  const std::string longText(3000, 'x');
  theDebugLog.DebugOut(LOG_LEVEL_ERROR, "%s", gbk.c_str());
  // FileOut does not reach the handler, which is why three messages arrive from four calls.
  theDebugLog.FileOut(LOG_LEVEL_ERROR, "%s", "file only");
  // The handler gets the formatted text, "50%", not the format.
  theDebugLog.DebugOut(LOG_LEVEL_WARN, "%d%%", 50);
  // All 3000 characters reach the handler whole, past the 1023 that a debugger line keeps.
  theDebugLog.DebugOut(LOG_LEVEL_ERROR, "%s", longText.c_str());
  SetDebugLogMessageHandler(nullptr);
  EXPECT_FALSE(IsDebugLogEnabled());
  theDebugLog.DebugOut(LOG_LEVEL_ERROR, "%s", "after");
  // Cleared before handled goes out of scope, so the handler's pointer never outlives the vector.
  g_handled = nullptr;

  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(handled[0], std::make_pair(static_cast<int>(LOG_LEVEL_ERROR), gbk));
  EXPECT_EQ(handled[1], std::make_pair(static_cast<int>(LOG_LEVEL_WARN), std::string("50%")));
  EXPECT_EQ(handled[2].second, longText);
  EXPECT_TRUE(DebugLines().empty());
  EXPECT_EQ(theDebugLog.GetFlags(), 0u);  // no switch file was read
}

}  // namespace
