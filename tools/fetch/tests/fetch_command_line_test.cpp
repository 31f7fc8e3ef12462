// brindle-fetch as a command-line tool: its help, its answers to a wrong
// command line, why a failed pass failed, and a stop by signal in the middle
// of a download.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/tests/temp_dir.h"
#include "download/testing/fake_file_server.h"
#include "network/tests/support/test_server.h"
#include "platform/codepage_strict.h"
#include "platform/testing/own_host.h"
#include "tools/fetch/engine_text.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tool_test::ToolProcess;

constexpr char kKey[] = "F3tchT00lTestKey0nly42";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";
// "下载游戏[28238]失败": the engine's GBK text, as UTF-8.
constexpr char kGameFailedUtf8[] = "\xe4\xb8\x8b\xe8\xbd\xbd\xe6\xb8\xb8\xe6\x88\x8f[28238]\xe5\xa4\xb1\xe8\xb4\xa5";

class FetchCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "work");
    fs::create_directories(tmp_ / "output");
    // The in-process servers write to the tool's connections: a tool that
    // dies in the middle of a body fails the test with its ending, instead
    // of the write's SIGPIPE ending the test.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldSigpipe_);
  }
  void TearDown() override { ::sigaction(SIGPIPE, &oldSigpipe_, nullptr); }
  tool_test::EnvList Env(const std::string& fileServer, const std::string& timeService) const {
    return {{"BRINDLE_URL_SIGN_KEY", kKey},
            {"BRINDLE_REFERER", kReferer},
            {"BRINDLE_FILE_SERVER_URL", fileServer},
            {"BRINDLE_TIME_SERVICE_URL", timeService},
            {"BRINDLE_COLLECTOR_HOST", platform::test_support::OwnLoopbackHost()}};
  }
  std::vector<std::string> WorkEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "work")) {
      names.push_back(fs::relative(e.path(), tmp_ / "work").string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
  fs::path tmp_{dir_.path()};
  struct sigaction oldSigpipe_ {};
};

// Help on standard output with exit 0; every wrong command line one line on
// standard error with exit 2, and nothing made in the working folder.
TEST_F(FetchCommandLineTest, HelpAndWrongCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> inOut;  // texts the output holds
    std::string errLine;             // a text of the one error line ("" for no error output)
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0,
       {"usage: brindle-fetch [--] INSTALL-FOLDER", "INSTALL-FOLDER", "BRINDLE_FILE_SERVER_URL",
        "BRINDLE_TIME_SERVICE_URL", "BRINDLE_REFERER", "BRINDLE_URL_SIGN_KEY", "BRINDLE_CA_FILE",
        "BRINDLE_COLLECTOR_HOST", "BRINDLE_DEBUG_OUTPUT", "Exit status", "130", "143", "129"},
       ""},
      {"short help", {"-h"}, 0, {"usage: brindle-fetch"}, ""},
      {"help among other arguments", {"folder", "--help"}, 0, {"usage: brindle-fetch"}, ""},
      {"no argument", {}, 2, {}, "missing argument INSTALL-FOLDER"},
      {"only the end of options", {"--"}, 2, {}, "missing argument INSTALL-FOLDER"},
      {"unknown long option", {"--fast", "folder"}, 2, {}, "unknown option '--fast'"},
      {"unknown short option", {"-x", "folder"}, 2, {}, "unknown option '-x'"},
      {"a folder that looks like an option", {"-games"}, 2, {}, "unknown option '-games'"},
      {"a lone dash", {"-"}, 2, {}, "unknown option '-'"},
      {"two folders", {"one", "two"}, 2, {}, "unexpected argument 'two'"},
      {"an empty folder name", {""}, 2, {}, "the install folder is an empty text"},
      {"a folder name that is not UTF-8", {"bad\xff"}, 2, {}, "not valid UTF-8: 'bad\\xFF'"},
      {"a folder name with a bad sequence inside", {"a\xe6\x95/b"}, 2, {}, "not valid UTF-8: 'a\\xE6\\x95/b'"},
      {"an overlong form", {"\xc0\xaf"}, 2, {}, "not valid UTF-8"},
      {"an option that is not UTF-8", {"--\xfe"}, 2, {}, "unknown option '--\\xFE'"},
  };
  // Settings that point nowhere: none of these runs may get as far as a request.
  const tool_test::EnvList env = Env("http://127.0.0.1:9", "http://127.0.0.1:9/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {FETCH_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ToolProcess tool(argv, env, (tmp_ / "work").string(), (tmp_ / "output").string());
    ASSERT_TRUE(tool.Started());
    ASSERT_EQ(tool.Wait(60s), c.status) << tool.Ending();
    const std::string out = tool.Out(), err = tool.Err();
    for (const std::string& text : c.inOut) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    if (c.errLine.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(out, "");
      const auto lines = tool_test::Lines(err);
      ASSERT_EQ(lines.size(), 1u) << err;
      EXPECT_EQ(lines[0].rfind("brindle-fetch: ", 0), 0u) << lines[0];
      EXPECT_NE(lines[0].find(c.errLine), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(tool_test::IsValidUtf8(out + err)) << err;
    EXPECT_EQ(WorkEntries(), std::vector<std::string>{});
  }
}

// A folder whose name begins with "-" is taken after "--", as is one named
// like an option.
TEST_F(FetchCommandLineTest, AFolderThatBeginsWithADashFollowsTheEndOfOptions) {
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"a.txt", fake_server::Content::Bytes("dash"), {}, {}}});
  ASSERT_TRUE(server.Start());
  for (const std::string folder : {"-games", "--help"}) {
    SCOPED_TRACE(folder);
    ToolProcess tool({FETCH_EXE, "--", folder}, Env(server.BaseUrl(), server.TimeUrl()), (tmp_ / "work").string(),
                     (tmp_ / "output").string());
    ASSERT_EQ(tool.Wait(120s), 0) << tool.Ending() << "\n" << tool.Out() << tool.Err();
    EXPECT_EQ(tool_test::ReadFile((tmp_ / "work" / folder / "a.txt").string()), "dash");
    EXPECT_EQ(tool.Err(), "");
  }
  server.Stop();
}

// Each kind of failure is named on standard error, in UTF-8: the engine's
// GBK text converted, the rest as it came. Each run is stopped with Ctrl-C
// once the reason is shown, which ends it with 130.
TEST_F(FetchCommandLineTest, AFailedPassSaysWhyInUtf8) {
  testsupport::TestServer untrusted(testsupport::TlsMode::kUntrusted);
  untrusted.Start();
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"data/file.bin", fake_server::Content::Generated(2u << 20, 3), {}, {}}});
  ASSERT_TRUE(server.Start());
  fake_server::FakeFileServer refusing({kKey, kReferer, nullptr});
  refusing.AddGame(28238, "1.0.0", {{"data/../escape.txt", fake_server::Content::Bytes("x"), {}, {}}});
  ASSERT_TRUE(refusing.Start());
  fake_server::FakeFileServer broken({kKey, kReferer, nullptr});
  broken.AddGame(28238, "1.0.0", {{"a.txt", fake_server::Content::Bytes("x"), {}, {}}});
  fake_server::Knobs status500;
  status500.status = 500;
  broken.SetKnobs(fake_server::VersionUrlPath(28238), status500);
  ASSERT_TRUE(broken.Start());
  // A folder of Chinese name, which the engine's messages carry as UTF-8.
  const std::string folder = (tmp_ / "work" / "\xe6\xb8\xb8\xe6\x88\x8f").string();  // 游戏

  struct Case {
    const char* name;
    std::string fileServer, timeService;
    rlim_t fileSizeLimit;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"HTTP status", broken.BaseUrl(), broken.TimeUrl(), RLIM_INFINITY, "[500:Internal Server Error]"},
      {"a host that does not resolve", "http://no-such-host.invalid", server.TimeUrl(), RLIM_INFINITY,
       "resolve host"},
      {"a certificate problem", untrusted.Url(""), server.TimeUrl(),
       RLIM_INFINITY, "certificate"},
      {"a refused path", refusing.BaseUrl(), refusing.TimeUrl(), RLIM_INFINITY, "[path has a '..' folder]"},
      {"a full disk", server.BaseUrl(), server.TimeUrl(), 1u << 20, "Failed writing received data to disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolProcess tool({FETCH_EXE, folder}, Env(c.fileServer, c.timeService), (tmp_ / "work").string(),
                     (tmp_ / "output").string(), c.fileSizeLimit);
    ASSERT_TRUE(tool.Started());
    EXPECT_TRUE(tool.WaitForErr(c.reason, 90s)) << "no reason within 90 s:\n" << tool.Err();
    ASSERT_TRUE(tool.Signal(SIGINT));
    EXPECT_EQ(tool.Wait(60s), 130) << tool.Ending() << "\n" << tool.Out() << tool.Err();
    const std::string err = tool.Err();
    EXPECT_TRUE(tool_test::IsValidUtf8(err)) << err;
    EXPECT_NE(err.find(kGameFailedUtf8), std::string::npos) << err;
    for (const std::string& line : tool_test::Lines(err)) EXPECT_EQ(line.rfind("brindle-fetch: ", 0), 0u) << line;
    EXPECT_EQ(err.find(kKey), std::string::npos);
    EXPECT_EQ(tool_test::Lines(tool.Out()).back(), "stopped");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  server.Stop();
  refusing.Stop();
  broken.Stop();
}

// The bytes of each progress line of brindle-fetch's output, in order.
std::vector<unsigned long long> ProgressBytes(const std::string& out) {
  std::vector<unsigned long long> bytes;
  for (const std::string& line : tool_test::Lines(out)) {
    if (line.rfind("downloading", 0) != 0) continue;
    const auto at = line.find("%  ");
    bytes.push_back(at == std::string::npos ? 0 : std::stoull(line.substr(at + 3)));
  }
  return bytes;
}

// Ctrl-C, SIGTERM or SIGHUP in the middle of a file's body, held or
// arriving: the job is stopped, its last record ("stopped") awaited, no
// temporary file is left, the files finished before stay, and the exit
// status tells the signal. What the job reports while it stops is not
// shown: the progress never goes back, no failure is named for the
// transfer the stop broke off, and "stopped" is the last line.
TEST_F(FetchCommandLineTest, AStopSignalMidDownloadStopsTheJobAndLeavesNoTemporaryFile) {
  constexpr std::uint64_t kBig = 8u << 20;
  fake_server::Knobs stall;
  stall.stall = true;
  fake_server::Knobs drip;  // at most 16 KiB each 20 ms: 8 MiB take ten seconds or more
  drip.dripChunk = 16 * 1024;
  drip.dripDelayMs = 20;
  struct Case {
    const char* name;
    int signal, status;
    fake_server::Knobs knobs;
  };
  const std::vector<Case> cases = {
      {"SIGINT while the body is held", SIGINT, 130, stall},
      {"SIGTERM while the body is held", SIGTERM, 143, stall},
      {"SIGHUP while the body is held", SIGHUP, 129, stall},
      {"SIGINT while the body arrives", SIGINT, 130, drip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each run: a stall, once released, stays released.
    fake_server::FakeFileServer server({kKey, kReferer, nullptr});
    server.AddGame(28238, "1.0.0",
                   {{"a first.txt", fake_server::Content::Bytes("first"), {}, {}},
                    {"data/big.pak", fake_server::Content::Generated(kBig, 9), {}, {}}});
    server.SetKnobs(fake_server::FileUrlPath(28238, "1.0.0", "data/big.pak"), c.knobs);
    ASSERT_TRUE(server.Start());
    const fs::path install = tmp_ / "work" / ("install " + std::to_string(&c - cases.data()));
    ToolProcess tool({FETCH_EXE, install.string()}, Env(server.BaseUrl(), server.TimeUrl()),
                     (tmp_ / "work").string(), (tmp_ / "output").string());
    ASSERT_TRUE(tool.Started());
    if (c.knobs.stall) {
      // Half the body is sent, then the server holds the rest; the tool
      // has shown the half.
      ASSERT_TRUE(server.WaitForStall(90000)) << tool.Out() << tool.Err();
      ASSERT_TRUE(tool.WaitForOut(" 50%", 90s)) << tool.Out() << tool.Err();
    } else {
      // A good part of the big file has arrived, and more is coming.
      ASSERT_TRUE(tool_test::WaitUntil(
          [&] {
            const auto bytes = ProgressBytes(tool.Out());
            return !bytes.empty() && bytes.back() >= kBig / 8;
          },
          90s))
          << tool.Out() << tool.Err();
    }
    const std::string errBefore = tool.Err();
    ASSERT_TRUE(tool.Signal(c.signal));
    EXPECT_EQ(tool.Wait(60s), c.status) << tool.Ending() << "\n" << tool.Out() << tool.Err();
    server.ReleaseStalls();
    const std::string out = tool.Out();
    EXPECT_EQ(tool_test::Lines(out).back(), "stopped") << out;
    const auto bytes = ProgressBytes(out);
    ASSERT_FALSE(bytes.empty()) << out;
    EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end())) << "the progress went back:\n" << out;
    EXPECT_GE(bytes.back(), 5 + kBig / 8) << out;
    EXPECT_EQ(tool.Err(), errBefore) << "a line after the stop signal";
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(install)) {
      names.push_back(fs::relative(e.path(), install).string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a first.txt", "data"}));
    EXPECT_EQ(tool_test::ReadFile((install / "a first.txt").string()), "first");
    server.Stop();
  }
}

// The engine's texts are GBK and the bytes between them are not: each part
// is made UTF-8 in its own way, and anything that is not UTF-8 is shown as
// escapes, so the line is always valid UTF-8.
TEST(EngineTextTest, GbkTextsAreConvertedAndEveryOtherByteKeptOrEscaped) {
  // "]失败，创建目录失败：" and "，错误信息：" in GBK, and their UTF-8 forms.
  const std::string makeFolderGbk =
      "]\xca\xa7\xb0\xdc\xa3\xac\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc\xca\xa7\xb0\xdc\xa3\xba";
  const std::string makeFolderUtf8 =
      "]\xe5\xa4\xb1\xe8\xb4\xa5\xef\xbc\x8c\xe5\x88\x9b\xe5\xbb\xba\xe7\x9b\xae\xe5\xbd\x95\xe5\xa4\xb1\xe8\xb4\xa5"
      "\xef\xbc\x9a";
  const std::string downloadGameGbk = "\xcf\xc2\xd4\xd8\xd3\xce\xcf\xb7[";
  const std::string downloadGameUtf8 = "\xe4\xb8\x8b\xe8\xbd\xbd\xe6\xb8\xb8\xe6\x88\x8f[";
  const std::string errorInfoGbk = "\xa3\xac\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2\xa3\xba";
  const std::string errorInfoUtf8 = "\xef\xbc\x8c\xe9\x94\x99\xe8\xaf\xaf\xe4\xbf\xa1\xe6\x81\xaf\xef\xbc\x9a";
  const std::string folderUtf8 = "/home/\xe7\x94\xa8\xe6\x88\xb7/\xe6\xb8\xb8\xe6\x88\x8f";  // /home/用户/游戏
  struct Case {
    const char* name;
    std::string message, expected;
  };
  const std::vector<Case> cases = {
      {"plain ASCII", "The URL-signing key (BRINDLE_URL_SIGN_KEY) is not set", "The URL-signing key (BRINDLE_URL_SIGN_KEY) is not set"},
      {"GBK texts around a UTF-8 folder", downloadGameGbk + "28238" + makeFolderGbk + folderUtf8,
       downloadGameUtf8 + "28238" + makeFolderUtf8 + folderUtf8},
      {"an error text after the GBK separator", "x" + errorInfoGbk + "[404:Not Found]", "x" + errorInfoUtf8 + "[404:Not Found]"},
      {"a UTF-8 character that reads like GBK stays", "\xca\xa7", "\xca\xa7"},  // U+02A7 in UTF-8
      {"bytes that are neither", "a\xff" "b\x80" "c\xe6\x95", "a\\xFFb\\x80c\\xE6\\x95"},
      {"control characters", "line\nbreak\x1b[31m\x7f", "line\\x0Abreak\\x1B[31m\\x7F"},
      {"a surrogate and an overlong form", "\xed\xa0\x80\xc0\xaf", "\\xED\\xA0\\x80\\xC0\\xAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = fetch_tool::EngineMessageToUtf8(c.message);
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(tool_test::IsValidUtf8(got));
  }
  EXPECT_EQ(fetch_tool::EscapedUtf8("bad\xff" "\xe6\xb8\xb8"), "bad\\xFF\xe6\xb8\xb8");
  EXPECT_TRUE(platform::IsValidUtf8(folderUtf8));
  EXPECT_FALSE(platform::IsValidUtf8("bad\xff"));
  EXPECT_FALSE(platform::IsValidUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
