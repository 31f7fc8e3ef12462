// brindle-fake-server as a command-line tool: its help, its answers to a
// wrong command line, to bad numbers and to list files it does not take,
// and its failing and slow files as brindle-fetch meets them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/temp_dir.h"
#include "platform/testing/own_host.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tool_test::ToolProcess;

constexpr char kKey[] = "FakeServerT00lKey0nly7";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";

class FakeServerCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "work");
    fs::create_directories(tmp_ / "output");
  }
  TempDir dir_;
  fs::path tmp_{dir_.path()};
};

TEST_F(FakeServerCommandLineTest, HelpWrongOptionsAndBadNumbers) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> key;
    int status;
    std::vector<std::string> inOut;  // texts the help holds
    std::string errLine;             // a text of the one error line
    // How long it may take to end. A list file it does not take ends it in
    // a second or two; the bound leaves room for a loaded machine, and keeps
    // a tool that reads without end from taking much memory.
    std::chrono::seconds limit = 60s;
    bool serves = false;  // it takes the command line and serves (it answers a line of settings)
  };
  // List files it does not take, and the largest one it does: the bound is
  // one byte over the installer's 64 MiB, so the files are sparse.
  const fs::path fifo = tmp_ / "list.fifo";  // no one ever writes to it
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path over = tmp_ / "over the bound.json";
  std::ofstream(over).close();
  fs::resize_file(over, (64u << 20) + 2);
  const fs::path largest = tmp_ / "the largest.json";
  std::ofstream(largest).close();
  fs::resize_file(largest, (64u << 20) + 1);
  const std::string cannotRead = "cannot read the list file '";
  const std::string rateRange = "--rate takes a rate in KiB/s from 1 to 262144, ";
  const std::vector<Case> cases = {
      {"help", {"--help"}, std::nullopt, 0,
       {"usage: brindle-fake-server", "--sample", "--big MIB", "--many COUNT BYTES", "--fail-first N", "--rate KIB",
        "KiB/s (1 to 262144)", "(0 to 16384)", "BRINDLE_URL_SIGN_KEY", "BRINDLE_REFERER", "Exit status",
        "PATH must be a regular file of at most 67108865 bytes", "is larger than 67108865 bytes"},
       ""},
      {"short help after other options", {"--big", "1", "-h"}, kKey, 0, {"usage: brindle-fake-server"}, ""},
      {"unknown option", {"--huge"}, kKey, 2, {}, "unknown option '--huge'"},
      {"a stray argument", {"sample"}, kKey, 2, {}, "unexpected argument 'sample'"},
      {"a stray argument after options", {"--big", "1", "extra"}, kKey, 2, {}, "unexpected argument 'extra'"},
      {"size missing", {"--big"}, kKey, 2, {}, "--big needs a size in MiB"},
      {"size not a number", {"--big", "abc"}, kKey, 2, {}, "--big takes a size in MiB from 0 to 16384, not 'abc'"},
      {"size negative", {"--big", "-1"}, kKey, 2, {}, "not '-1'"},
      {"size with a sign", {"--big", "+1"}, kKey, 2, {}, "not '+1'"},
      {"size with a unit", {"--big", "5M"}, kKey, 2, {}, "not '5M'"},
      {"size past its maximum", {"--big", "99999999999999"}, kKey, 2, {}, "not '99999999999999'"},
      {"size past 64 bits", {"--big", "99999999999999999999999"}, kKey, 2, {}, "from 0 to 16384"},
      {"negative count", {"--many", "-3", "10"}, kKey, 2, {}, "--many takes a count of files from 0 to 5000000, not '-3'"},
      {"count past its maximum", {"--many", "5000001", "1"}, kKey, 2, {}, "not '5000001'"},
      {"file size missing", {"--many", "10"}, kKey, 2, {}, "--many needs a size of each file in bytes"},
      {"file size not a number", {"--many", "10", "ten"}, kKey, 2, {}, "not 'ten'"},
      {"too much in all", {"--many", "5000000", "1073741824"}, kKey, 2, {}, "MiB in all"},
      {"game id past 31 bits", {"--game-id", "2147483648"}, kKey, 2, {}, "--game-id takes a game id"},
      {"game id missing", {"--game-id"}, kKey, 2, {}, "--game-id needs a game id"},
      {"empty version", {"--version", ""}, kKey, 2, {}, "--version takes a text that is not empty"},
      {"list file missing", {"--list-file"}, kKey, 2, {}, "--list-file needs a file path"},
      {"failures negative", {"--fail-first", "-1"}, kKey, 2, {}, "--fail-first takes a count of requests"},
      {"failures past their maximum", {"--fail-first", "1001"}, kKey, 2, {}, "from 0 to 1000, not '1001'"},
      // One range per option, the same in every refusal.
      {"rate zero", {"--rate", "0"}, kKey, 2, {}, rateRange + "not '0'"},
      {"rate past its maximum", {"--rate", "262145"}, kKey, 2, {}, rateRange + "not '262145'"},
      {"rate not a number", {"--rate", "fast"}, kKey, 2, {}, rateRange + "not 'fast'"},
      // A list file that cannot be read as a file ends it before it serves.
      {"a list file that does not exist", {"--list-file", (tmp_ / "missing.json").string()}, kKey, 1, {},
       "cannot read the list file '" + (tmp_ / "missing.json").string() + "': No such file or directory"},
      {"a list file that is a folder", {"--list-file", (tmp_ / "work").string()}, kKey, 1, {},
       "cannot read the list file '" + (tmp_ / "work").string() + "': a folder, not a file"},
      {"a list file whose every read fails", {"--list-file", "/proc/self/mem"}, kKey, 1, {},
       "cannot read the list file '/proc/self/mem': "},
      {"a list file that never ends", {"--list-file", "/dev/zero"}, kKey, 1, {},
       cannotRead + "/dev/zero': a device, not a file", 10s},
      {"a list file that is a pipe without a writer", {"--list-file", fifo.string()}, kKey, 1, {},
       cannotRead + fifo.string() + "': a named pipe, not a file", 10s},
      {"a list file one byte over the bound", {"--list-file", over.string()}, kKey, 1, {},
       cannotRead + over.string() + "': larger than 67108865 bytes", 10s},
      {"the largest list file", {"--list-file", largest.string()}, kKey, 0, {"BRINDLE_FILE_SERVER_URL="}, "", 60s,
       true},
      {"an option that is not UTF-8", {"--\xff"}, kKey, 2, {}, "unknown option '--\\xFF'"},
      {"no key", {"--sample"}, std::nullopt, 2, {}, "BRINDLE_URL_SIGN_KEY must be 22 letters and digits"},
      {"a short key", {"--sample"}, std::string("Secret0Value"), 2, {}, "BRINDLE_URL_SIGN_KEY must be 22 letters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {FAKE_SERVER_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ToolProcess tool(argv, {{"BRINDLE_URL_SIGN_KEY", c.key}, {"BRINDLE_REFERER", kReferer}},
                     (tmp_ / "work").string(), (tmp_ / "output").string());
    ASSERT_TRUE(tool.Started());
    if (c.serves) {
      const bool serving = tool.WaitForOut("\n", c.limit);
      EXPECT_TRUE(serving) << tool.Err();
      if (!serving) continue;
      ASSERT_TRUE(tool.Signal(SIGTERM));
    }
    // None of the others may get as far as serving, or as working out a list.
    // Every row reports: one that does not end in time is killed, and the next runs.
    const int status = tool.Wait(c.limit);
    EXPECT_EQ(status, c.status) << tool.Ending() << "\n" << tool.Out() << tool.Err();
    if (status != c.status) continue;
    const std::string out = tool.Out(), err = tool.Err();
    for (const std::string& text : c.inOut) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    if (c.errLine.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(out, "");
      const auto lines = tool_test::Lines(err);
      ASSERT_EQ(lines.size(), 1u) << err;
      EXPECT_EQ(lines[0].rfind("brindle-fake-server: ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.errLine), std::string::npos) << lines[0];
      if (c.key) {
        EXPECT_EQ(err.find(*c.key), std::string::npos);
      }
    }
    EXPECT_TRUE(tool_test::IsValidUtf8(out + err));
  }
}

// --fail-first 2 answers 503 to the first two requests of the file, so the
// install arrives on the third pass; --rate 32 sends its 128 KiB at about
// 32 KiB/s, so that pass takes some seconds and reports many steps.
TEST_F(FakeServerCommandLineTest, FailingAndSlowFilesAsBrindleFetchMeetsThem) {
  ToolProcess server({FAKE_SERVER_EXE, "--many", "1", "131072", "--fail-first", "2", "--rate", "32"},
                     {{"BRINDLE_URL_SIGN_KEY", kKey}, {"BRINDLE_REFERER", kReferer}}, (tmp_ / "work").string(),
                     (tmp_ / "output").string());
  ASSERT_TRUE(server.WaitForOut("\n", 60s)) << server.Err();
  std::string files, time;
  std::istringstream words(server.Out());
  for (std::string w; words >> w;) {
    if (w.rfind("BRINDLE_FILE_SERVER_URL=", 0) == 0) files = w.substr(24);
    if (w.rfind("BRINDLE_TIME_SERVICE_URL=", 0) == 0) time = w.substr(25);
  }
  ASSERT_FALSE(files.empty()) << server.Out();

  const auto start = std::chrono::steady_clock::now();
  ToolProcess fetch({FETCH_EXE, (tmp_ / "work" / "game").string()},
                    {{"BRINDLE_URL_SIGN_KEY", kKey},
                     {"BRINDLE_REFERER", kReferer},
                     {"BRINDLE_FILE_SERVER_URL", files},
                     {"BRINDLE_TIME_SERVICE_URL", time},
                     {"BRINDLE_COLLECTOR_HOST", platform::test_support::OwnLoopbackHost()}},
                    (tmp_ / "work").string(), (tmp_ / "output").string());
  ASSERT_EQ(fetch.Wait(180s), 0) << fetch.Ending() << "\n" << fetch.Out() << fetch.Err();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(fs::file_size(tmp_ / "work" / "game" / "data" / "pack 00" / "file 00000.bin"), 131072u);

  // Two failed passes, each named with the server's answer.
  std::size_t refusals = 0;
  for (const std::string& line : tool_test::Lines(fetch.Err())) {
    refusals += line.find("[503:Service Unavailable]") != std::string::npos;
  }
  EXPECT_EQ(refusals, 2u) << fetch.Err();
  // Two pauses of three seconds, then 128 KiB at 32 KiB/s: a lower bound
  // only, which a slow machine meets all the more.
  EXPECT_GE(seconds, 6.0 + 3.0) << fetch.Out();
  std::size_t steps = 0;
  for (const std::string& line : tool_test::Lines(fetch.Out())) steps += line.rfind("downloading", 0) == 0;
  EXPECT_GE(steps, 10u) << fetch.Out();

  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.Wait(60s), 0) << server.Ending() << "\n" << server.Err();
}

}  // namespace
