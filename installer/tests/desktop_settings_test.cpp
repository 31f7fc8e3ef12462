// Settings that cannot work, as the window and brindle-fetch meet them at
// start: each names the variable in one line on standard error (never the
// key's value), and both then go on as before: the window opens, the tool
// runs its job until it is stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/temp_dir.h"
#include "download/testing/fake_file_server.h"
#include "installer/tests/desktop_commands.h"
#include "platform/testing/own_host.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::FindWindow;
using desktop_test::Gone;
using desktop_test::PressUntil;
using tool_test::ToolProcess;

constexpr char kKey[] = "Sett1ngsCheckKey0nly99";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";

class SettingsAtStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    for (const char* sub : {"work", "output", "desktop", "pf", "a folder"}) fs::create_directories(tmp_ / sub);
    std::ofstream(tmp_ / "not a certificate.pem") << "just some text\n";
    std::ofstream(tmp_ / "unreadable.pem") << "-----BEGIN CERTIFICATE-----\n";
    ::chmod((tmp_ / "unreadable.pem").c_str(), 0);
  }
  TempDir dir_;
  fs::path tmp_{dir_.path()};
};

TEST_F(SettingsAtStartTest, EachSettingThatCannotWorkIsNamedByTheWindowAndByBrindleFetch) {
  fake_server::FakeFileServer server({kKey, kReferer, nullptr});
  server.AddGame(28238, "1.0.0", {{"a.txt", fake_server::Content::Bytes("a"), {}, {}}});
  fake_server::Knobs stall;
  stall.stall = true;
  server.SetKnobs(fake_server::FileUrlPath(28238, "1.0.0", "a.txt"), stall);
  ASSERT_TRUE(server.Start());
  const tool_test::EnvList good = {{"BRINDLE_FILE_SERVER_URL", server.BaseUrl()},
                                   {"BRINDLE_TIME_SERVICE_URL", server.TimeUrl()},
                                   {"BRINDLE_REFERER", kReferer},
                                   {"BRINDLE_URL_SIGN_KEY", kKey},
                                   {"BRINDLE_COMMON_DESKTOP", (tmp_ / "desktop").string()},
                                   {"ProgramFiles(x86)", (tmp_ / "pf").string()},
                                   {"GSETTINGS_BACKEND", "memory"},
                                   {"NO_AT_BRIDGE", "1"}};
  // A file no one may read: as root, permissions do not stop a read, so a
  // file whose every read fails stands in.
  const std::string unreadable = ::geteuid() == 0 ? "/proc/self/mem" : (tmp_ / "unreadable.pem").string();
  struct Case {
    const char* variable;
    std::optional<std::string> value;  // nullopt: unset
    std::string says;                  // what the line says of it
    bool warning;
  };
  const std::vector<Case> cases = {
      {"BRINDLE_FILE_SERVER_URL", "", "is empty", false},
      {"BRINDLE_FILE_SERVER_URL", "ftp://files.brindle.test/game", "is not an http:// or https:// URL", false},
      {"BRINDLE_FILE_SERVER_URL", "https://", "names no host", false},
      {"BRINDLE_REFERER", "", "is empty", false},
      {"BRINDLE_URL_SIGN_KEY", std::nullopt, "is not set", false},
      {"BRINDLE_URL_SIGN_KEY", "Secret-Value-0123456789", "is not 22 letters and digits", false},
      {"BRINDLE_URL_SIGN_KEY", "SecretValue0123456789", "is not 22 letters and digits", false},  // 21
      {"BRINDLE_CA_FILE", (tmp_ / "missing.pem").string(), "names a file that does not exist", false},
      {"BRINDLE_CA_FILE", (tmp_ / "a folder").string(), "names a folder, not a file", false},
      {"BRINDLE_CA_FILE", unreadable, "cannot be read", false},
      {"BRINDLE_CA_FILE", (tmp_ / "not a certificate.pem").string(), "holds no PEM certificate", false},
      {"BRINDLE_TIME_SERVICE_URL", "ftp://time.brindle.test/api", "is not an http:// or https:// URL", true},
  };
  const std::string collector = platform::test_support::OwnLoopbackHost();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.says);
    tool_test::EnvList env = good;
    env.emplace_back("BRINDLE_COLLECTOR_HOST", collector);
    for (auto& [name, value] : env) {
      if (name == c.variable) value = c.value;
    }
    if (std::string(c.variable) == "BRINDLE_CA_FILE") env.emplace_back(c.variable, c.value);
    const std::string expected = std::string(c.variable) + " " + c.says;

    ToolProcess fetch({FETCH_EXE, (tmp_ / "work" / "game").string()}, env, (tmp_ / "work").string(),
                      (tmp_ / "output").string());
    ToolProcess window({INSTALLER_EXE}, env, (tmp_ / "work").string(), (tmp_ / "output").string());
    ASSERT_TRUE(fetch.Started());
    ASSERT_TRUE(window.Started());

    // The tool: its line, then its job, which a stop signal ends. The line
    // comes before the job starts, and the signal at once: whether the job
    // fails every pass (no usable URL or key), waits on the held file or
    // has not yet begun, it is stopped long before its eleventh pass.
    EXPECT_TRUE(fetch.WaitForErr(expected, 120s)) << fetch.Err();
    ASSERT_TRUE(fetch.Signal(SIGINT));
    EXPECT_EQ(fetch.Wait(60s), 130) << fetch.Ending() << "\n" << fetch.Out() << fetch.Err();

    // The window: its line, then the window all the same.
    EXPECT_TRUE(window.WaitForErr(expected, 120s)) << window.Err();
    const std::string id = FindWindow("Brindle Wick Installer", 120s);
    ASSERT_FALSE(id.empty()) << window.Err();
    EXPECT_TRUE(PressUntil(id, 798, 94, [&] { return !window.Running() || Gone("Brindle Wick Installer"); },
                           "the close button"))
        << "the window is still there";  // btn_close on the first page: no question
    EXPECT_EQ(window.Wait(60s), 0) << window.Ending() << "\n" << window.Err();

    for (const auto& [program, run] : {std::pair<std::string, ToolProcess*>{"brindle-wick-installer", &window},
                                       std::pair<std::string, ToolProcess*>{"brindle-fetch", &fetch}}) {
      SCOPED_TRACE(program);
      const std::string err = run->Err(), out = run->Out();
      // The check's lines come first: one for the setting, none for any
      // other (the others work). The engine's own messages may follow.
      const std::vector<std::string> lines = tool_test::Lines(err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].rfind(program + ": " + (c.warning ? "warning: " : "") + expected, 0), 0u) << err;
      std::size_t checkLines = 0;
      for (const std::string& line : lines) {
        checkLines += line.rfind(program + ": BRINDLE_", 0) == 0 || line.rfind(program + ": warning: BRINDLE_", 0) == 0;
      }
      EXPECT_EQ(checkLines, 1u) << err;
      EXPECT_TRUE(tool_test::IsValidUtf8(out + err));
      if (c.value && std::string(c.variable) == "BRINDLE_URL_SIGN_KEY") {
        EXPECT_EQ((out + err).find(*c.value), std::string::npos) << "the key's value was shown";
      }
      EXPECT_EQ((out + err).find(kKey), std::string::npos) << "the key's value was shown";
    }
    std::error_code ec;
    fs::remove_all(tmp_ / "work" / "game", ec);
  }
  server.Stop();
}

}  // namespace
