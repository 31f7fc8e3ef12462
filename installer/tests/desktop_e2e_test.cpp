// The program end to end on a display (a private Xvfb, no window manager):
// the real window, engine and network against a fake file server on
// loopback, driven with xdotool like a user, photographed page by page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/testing/fake_file_server.h"
#include "installer/tests/desktop_commands.h"
#include "platform/shell.h"
#include "platform/testing/own_host.h"
#include "platform/udp_receiver.h"
#include "reporter/tests/telemetry_test_util.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test::ClickAt;
using desktop_test::FindWindow;
using desktop_test::Gone;
using desktop_test::kActionButtonX;
using desktop_test::kActionButtonY;
using desktop_test::MakeKey;
using desktop_test::PixelsOfColour;
using desktop_test::PressUntil;
using desktop_test::Sh;
using desktop_test::ShowsStopButton;
using desktop_test::Visible;
using platform::test_support::OwnLoopbackHost;
using tool_test::ToolProcess;
using tool_test::WaitUntil;

// Enough of the failure text's red (#FF3333) to know it is shown: the text
// has about 230 such pixels, the pages show none of that red otherwise.
constexpr int kFailureTextPixels = 40;

std::string ShotsDir() {
  fs::create_directories(INSTALLER_SHOTS_DIR);
  return INSTALLER_SHOTS_DIR;
}

void Shoot(const std::string& name) {
  Sh("import -window root '" + ShotsDir() + "/" + name + "' 2>/dev/null");
  EXPECT_TRUE(fs::exists(ShotsDir() + "/" + name)) << name;
}

class DesktopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    std::string templ = (fs::temp_directory_path() / "brindle-e2e-XXXXXX").string();
    tmp_ = mkdtemp(templ.data());
    fs::create_directories(tmp_ / "desktop");
    fs::create_directories(tmp_ / "output");
    key_ = MakeKey();
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }
  // The installer's environment; its telemetry goes to `collector`, a
  // loopback host of this test's own.
  tool_test::EnvList InstallerEnv(const std::string& fileServer, const std::string& timeService,
                                  const std::string& collector) {
    return {{"BRINDLE_FILE_SERVER_URL", fileServer},
            {"BRINDLE_TIME_SERVICE_URL", timeService},
            {"BRINDLE_URL_SIGN_KEY", key_},
            {"BRINDLE_REFERER", "files.brindle.test"},
            {"BRINDLE_COLLECTOR_HOST", collector},
            {"BRINDLE_COMMON_DESKTOP", (tmp_ / "desktop").string()},
            {"ProgramFiles(x86)", (tmp_ / "pf").string()},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"}};
  }
  // A program run with the test's environment, without its BRINDLE_*
  // settings, plus `env`; its output kept in files of the test's folder.
  std::unique_ptr<ToolProcess> Start(const std::vector<std::string>& argv, const tool_test::EnvList& env) {
    return std::make_unique<ToolProcess>(argv, env, tmp_.string(), (tmp_ / "output").string());
  }
  // Focuses the window, types the folder into the field and presses
  // install until the install has begun: the folder, which the press makes,
  // is there, the progress page's stop button shows, or `began` (what the
  // test's file server saw) answers true.
  void TypeFolderAndInstall(const std::string& window, const std::string& folder, const std::string& shot,
                            const std::function<bool()>& began = [] { return false; }) {
    Sh("xdotool windowfocus --sync " + window);
    ClickAt(window, 500, 459);
    Sh("xdotool key ctrl+a BackSpace");
    Sh("xdotool type --delay 5 '" + folder + "'");
    std::this_thread::sleep_for(300ms);
    Shoot(shot);
    ASSERT_TRUE(PressUntil(
        window, kActionButtonX, kActionButtonY,  // btn_install
        [&] { return fs::exists(folder) || began() || ShowsStopButton(window); }, "the install button"))
        << "no sign of the install's start";
  }
  // Presses the close button (btn_close, btn_close2: at the same place on
  // the first and the last page) until the window has gone.
  static void Close(const std::string& window, ToolProcess& installer) {
    ASSERT_TRUE(PressUntil(
        window, 798, 94, [&] { return !installer.Running() || Gone("Brindle Wick Installer"); },
        "the close button"))
        << "the window is still there";
  }

  fs::path tmp_;
  std::string key_;
};

std::vector<std::string> EventIds(platform::net::UdpReceiver& collector) {
  std::vector<std::string> ids;
  while (auto datagram = collector.Receive(1500)) {
    auto text = telemetry_test::Inflate(*datagram);
    if (!text) continue;
    for (const char* key : {"\"x_event_id\"", "\"status\""}) {
      auto at = text->find(key);
      if (at == std::string::npos) continue;
      auto q1 = text->find('"', text->find(':', at) + 1);
      auto q2 = text->find('"', q1 + 1);
      ids.push_back(text->substr(q1 + 1, q2 - q1 - 1));
    }
  }
  return ids;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The sample holds Chinese folder and file names with blanks in them
// (数据/说明 文件.txt): they must reach the folder byte for byte.
TEST_F(DesktopEndToEnd, InstallsTheSampleGameWithChineseNamesFromTheStandAloneServer) {
  const std::string collectorHost = OwnLoopbackHost();
  platform::net::UdpReceiver collector(collectorHost, 39600);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  auto server = Start({FAKE_SERVER_EXE, "--sample"},
                      {{"BRINDLE_URL_SIGN_KEY", key_}, {"BRINDLE_REFERER", "files.brindle.test"}});
  ASSERT_TRUE(server->Started());
  // Its first line names the two URLs.
  ASSERT_TRUE(server->WaitForOut("\n", 60s)) << server->Ending() << "\n" << server->Err();
  const std::string line = tool_test::Lines(server->Out()).front();
  std::string files, time;
  std::istringstream words(line);
  for (std::string w; words >> w;) {
    if (w.rfind("BRINDLE_FILE_SERVER_URL=", 0) == 0) files = w.substr(24);
    if (w.rfind("BRINDLE_TIME_SERVICE_URL=", 0) == 0) time = w.substr(25);
  }
  ASSERT_FALSE(files.empty()) << line;

  auto installer = Start({INSTALLER_EXE}, InstallerEnv(files, time, collectorHost));
  ASSERT_TRUE(installer->Started());
  const std::string window = FindWindow("Brindle Wick Installer");
  ASSERT_FALSE(window.empty()) << installer->Ending() << "\n" << installer->Err();
  const fs::path install = tmp_ / "My Games" / "Brindle Wick";
  ASSERT_NO_FATAL_FAILURE(TypeFolderAndInstall(window, install.string(), "page0-choose-folder.png"));

  const fs::path accLink = tmp_ / "desktop" / "Vexoro\xE5\x8A\xA0\xE9\x80\x9F\xE5\x99\xA8.desktop";
  const fs::path gameLink = tmp_ / "desktop" / "Brindle Wick.desktop";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(accLink) && fs::exists(gameLink); }, 120s));
  std::this_thread::sleep_for(500ms);
  Shoot("page2-finished.png");

  int chinese = 0;
  for (const auto& f : fake_server::SampleGame()) {
    const fs::path p = install / f.listPath;
    ASSERT_TRUE(fs::exists(p)) << p;
    ASSERT_EQ(fs::file_size(p), f.content.Size()) << p;
    std::string expected(static_cast<std::size_t>(f.content.Size()), '\0');
    if (!expected.empty()) f.content.Read(0, expected.data(), expected.size());
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(bytes.str() == expected) << p;
    chinese += f.listPath.find("\xe6\x95\xb0\xe6\x8d\xae/") == 0;  // 数据/
  }
  EXPECT_GE(chinese, 2);
  EXPECT_TRUE(fs::is_regular_file(install / "\xe6\x95\xb0\xe6\x8d\xae" / "\xe8\xaf\xb4\xe6\x98\x8e \xe6\x96\x87\xe4\xbb\xb6.txt"));
  platform::DesktopLauncher acc, game;
  ASSERT_TRUE(platform::ReadDesktopLauncher(accLink.string(), &acc));
  ASSERT_TRUE(platform::ReadDesktopLauncher(gameLink.string(), &game));
  // Downloaded files have no run bit: the launchers hand them to the
  // desktop's default application, without the accelerator's argument.
  EXPECT_EQ(acc.command, (std::vector<std::string>{"gio", "open", "--", (install / "vexoro" / "vexoro.exe").string()}));
  EXPECT_EQ(game.command,
            (std::vector<std::string>{"gio", "open", "--", (install / "BrindleWick" / "Brindle Wick.exe").string()}));

  ASSERT_NO_FATAL_FAILURE(Close(window, *installer));  // btn_close2
  EXPECT_EQ(installer->Wait(60s), 0) << installer->Ending() << "\n" << installer->Err();

  const auto ids = EventIds(collector);
  for (const char* id : {"brindle_downloader_launch", "brindle_downloader_install_begin",
                         "brindle_downloader_install_success"})
    EXPECT_TRUE(Has(ids, id)) << id;
}

TEST_F(DesktopEndToEnd, AStopAskedOnTheProgressPageCleansUpAndReturnsToTheFirstPage) {
  fake_server::FakeFileServer server({key_, "files.brindle.test", nullptr});
  std::vector<fake_server::GameFile> game = {
      {"BrindleWick/Brindle Wick.exe", fake_server::Content::Bytes(std::string(300000, 'B')), {}, {}},
      {"BrindleWick/data/big.pak", fake_server::Content::Generated(8 << 20, 3), {}, {}},
  };
  server.AddGame(28238, "2.0.1", game);
  fake_server::Knobs stall;
  stall.stall = true;
  server.SetKnobs(fake_server::FileUrlPath(28238, "2.0.1", "BrindleWick/data/big.pak"), stall);
  ASSERT_TRUE(server.Start());

  auto installer = Start({INSTALLER_EXE}, InstallerEnv(server.BaseUrl(), server.TimeUrl(), OwnLoopbackHost()));
  ASSERT_TRUE(installer->Started());
  const std::string window = FindWindow("Brindle Wick Installer");
  ASSERT_FALSE(window.empty()) << installer->Ending() << "\n" << installer->Err();
  const fs::path install = tmp_ / "stop here";
  ASSERT_NO_FATAL_FAILURE(TypeFolderAndInstall(window, install.string(), "page0-before-stop.png",
                                               [&] { return server.TimeRequests() > 0; }));
  ASSERT_TRUE(server.WaitForStall(60000));
  std::this_thread::sleep_for(1s);  // a few ticks of the progress timer
  Shoot("page1-downloading.png");

  ASSERT_TRUE(PressUntil(window, kActionButtonX, kActionButtonY, [] { return Visible("messageBox"); },
                         "the stop button"));  // btn_stop
  const std::string box = FindWindow("messageBox");
  ASSERT_FALSE(box.empty());
  std::this_thread::sleep_for(300ms);
  Shoot("message-box-stop.png");
  Sh("xdotool windowfocus --sync " + box);
  ASSERT_TRUE(PressUntil(box, 112, 140, [] { return Gone("messageBox"); }, "the question's OK button"));
  // The job sees the stop, reports status 4, the window cleans up.
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(install); }, 60s));
  server.ReleaseStalls();
  std::this_thread::sleep_for(500ms);
  Shoot("page0-after-stop.png");

  ASSERT_NO_FATAL_FAILURE(Close(window, *installer));  // btn_close on the first page: no question
  EXPECT_EQ(installer->Wait(60s), 0) << installer->Ending() << "\n" << installer->Err();
  server.Stop();
}

TEST_F(DesktopEndToEnd, ElevenFailedPassesShowRetryAndARetryFinishesTheInstall) {
  fake_server::FakeFileServer server({key_, "files.brindle.test", nullptr});
  server.AddGame(28238, "3.1.4",
                 {{"BrindleWick/Brindle Wick.exe", fake_server::Content::Bytes("game"), {}, {}},
                  {"vexoro/vexoro.exe", fake_server::Content::Bytes("acc"), {}, {}}});
  const std::string versionPath = fake_server::VersionUrlPath(28238);
  fake_server::Knobs broken;
  broken.status = 500;
  server.SetKnobs(versionPath, broken);
  ASSERT_TRUE(server.Start());

  auto installer = Start({INSTALLER_EXE}, InstallerEnv(server.BaseUrl(), server.TimeUrl(), OwnLoopbackHost()));
  ASSERT_TRUE(installer->Started());
  const std::string window = FindWindow("Brindle Wick Installer");
  ASSERT_FALSE(window.empty()) << installer->Ending() << "\n" << installer->Err();
  const fs::path install = tmp_ / "retry me";
  ASSERT_NO_FATAL_FAILURE(TypeFolderAndInstall(window, install.string(), "page0-before-failure.png",
                                               [&] { return server.Requests(versionPath) > 0; }));
  // Eleven passes, three one-second pauses between them, then status 3:
  // the page shows its failure text in red, and the retry button where the
  // stop button was.
  ASSERT_TRUE(WaitUntil([&] { return server.Requests(versionPath) >= 11; }, 90s));
  int red = 0;
  ASSERT_TRUE(
      WaitUntil([&] { return (red = PixelsOfColour(window, {{0xFF, 0x33, 0x33}})) >= kFailureTextPixels; }, 60s))
      << red << " pixels of the failure text's red";
  Shoot("page1-failed.png");
  EXPECT_EQ(server.Requests(versionPath), 11);

  server.SetKnobs(versionPath, fake_server::Knobs{});
  // The retry has begun once the failure text has gone (the stop button
  // and the white progress text take its place), the version is asked
  // again or the install has finished.
  const fs::path gameLink = tmp_ / "desktop" / "Brindle Wick.desktop";
  ASSERT_TRUE(PressUntil(
      window, kActionButtonX, kActionButtonY,  // btn_retry, where btn_stop was
      [&] {
        if (server.Requests(versionPath) > 11 || fs::exists(gameLink)) return true;
        const int shown = PixelsOfColour(window, {{0xFF, 0x33, 0x33}});
        return shown >= 0 && shown < kFailureTextPixels;
      },
      "the retry button"))
      << "no sign of the retry";
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(gameLink); }, 60s));
  EXPECT_TRUE(fs::exists(install / "vexoro" / "vexoro.exe"));
  ASSERT_NO_FATAL_FAILURE(Close(window, *installer));  // btn_close2
  EXPECT_EQ(installer->Wait(60s), 0) << installer->Ending() << "\n" << installer->Err();
  server.Stop();
}

}  // namespace
