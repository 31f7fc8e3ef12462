// The real window, the real download engine and the in-process file server:
// the user stops right after the job's final record, the window returns to
// page 0 while the old job's end step still waits for its time-stamp answer
// (held by the server), and the user installs again at once. Also run under
// ThreadSanitizer.
#include <thread>

#include "download/testing/fake_file_server.h"
#include "download/tests/engine_fixture.h"
#include "installer/names.h"
#include "installer/tests/window_test_support.h"
#include "network/network_service.h"

namespace wintest {
namespace {

using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;
using platform::settings::Key;
using platform::settings::ScopedOverride;

constexpr char kKey[] = "W1ndowTestKey0nlyF0rUs";  // made up
constexpr char kReferer[] = "files.brindle.test";
constexpr char kVersion[] = "2.4.1";

CVexoroGameDownloadManager* Manager() { return CQVSingleton<CVexoroGameDownloadManager>::Instance(); }

void ReleaseEngine() {
  CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
  CQVSingleton<CVexoroNetworkService>::Instance(true);
  CQVSingleton<CVexoroGameDownloadManager>::Instance(true);
}

class ReinstallTest : public WindowFixture {
 protected:
  ReinstallTest()
      : server_({kKey, kReferer, nullptr}),
        key_(Key::kUrlSignKey, std::string(kKey)),
        referer_(Key::kReferer, std::string(kReferer)),
        collectorHost_(platform::test_support::OwnLoopbackHost()),
        collector_(Key::kCollectorHost, collectorHost_) {}  // only the test listens there

  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_TRUE(server_.Start());
    fileUrl_ = std::make_unique<ScopedOverride>(Key::kFileServerUrl, server_.BaseUrl());
    timeUrl_ = std::make_unique<ScopedOverride>(Key::kTimeServiceUrl, server_.TimeUrl());
    Manager()->SetJobTiming([](DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }, 20);
  }
  void TearDown() override {
    WindowFixture::TearDown();  // the window's end shuts the engine down
    ReleaseEngine();
    server_.Stop();
  }

  // The program's engine behind the window.
  MainDlgEnv Env() override {
    MainDlgEnv env = WindowFixture::Env();
    env.manager = []() -> IVexoroGameDownloadManager* { return Manager(); };
    env.releaseServices = &ReleaseEngine;
    return env;
  }

  static std::optional<std::int32_t> StoredStatus() {
    CQVAutoLock lock(g_csDownloadProgress);
    auto it = g_mapDownloadProgress.find(kGameId);
    if (it == g_mapDownloadProgress.end()) return std::nullopt;
    return it->second.status;
  }
  // Waits in real time, without running the window's timers.
  static bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  fake_server::FakeFileServer server_;
  ScopedOverride key_, referer_;
  const std::string collectorHost_;
  ScopedOverride collector_;
  std::unique_ptr<ScopedOverride> fileUrl_, timeUrl_;
};

TEST_F(ReinstallTest, AStopRightAfterTheFinalRecordThenAnImmediateReinstallFinishes) {
  const fs::path install = tmp_.path() / "我的 游戏" / "Brindle Wick";
  const std::string lastPath = "vexoro/vexoro.exe";
  std::vector<GameFile> files = {
      {"BrindleWick/Brindle Wick.exe", Content::Bytes(std::string(3000, 'b')), {}, {}},
      {"BrindleWick/data/level one.dat", Content::Generated(70000, 4), {}, {}},
      {lastPath, Content::Generated(32 * 1024, 8), {}, {}},
  };
  server_.AddGame(kGameId, kVersion, files);
  // The last file comes slowly, so the test sees its request before the job ends.
  Knobs drip;
  drip.dripChunk = 8 * 1024;
  drip.dripDelayMs = 100;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, lastPath), drip);

  OpenAndInstall(Utf8ToWide(install.string()));
  ASSERT_TRUE(dlg_->IsJobRunning());

  // Its URL is signed: from here the next time-stamp request is the end
  // step's, and the server holds its answer. The next job's copy of the last
  // file is held too, until the old job's end step has sent its record.
  ASSERT_TRUE(WaitFor([&] { return server_.Requests(FileUrlPath(kGameId, kVersion, lastPath)) >= 1; }));
  engine_test::TelemetryListener telemetry(collectorHost_);
  ASSERT_TRUE(telemetry.ok()) << telemetry.Error();
  server_.HoldNextTimeAnswer();
  Knobs hold;
  hold.hold = true;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, lastPath), hold);

  // The final record is stored; timer 80 has not shown it yet. The user
  // confirms a stop at that moment.
  ASSERT_TRUE(WaitFor([] { return StoredStatus() == eStatusSucceeded; }));
  EXPECT_EQ(Page(), 1);
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(W(L"btn_stop")->IsDisabled());
  EXPECT_TRUE(Manager()->IsGameIdle(kGameId));
  // The stop watch sees the final record: page 0 and the clean-up.
  Tick();
  ASSERT_EQ(Page(), 0);
  EXPECT_FALSE(fs::exists(install / "BrindleWick"));
  EXPECT_FALSE(fs::exists(install / "vexoro"));

  // The old job's end step now waits for its time stamp; the user installs again.
  ASSERT_TRUE(server_.WaitForHeldTimeAnswer(20000)) << "the end step asked for no time stamp within 20 s";
  Click(L"btn_install");
  ASSERT_EQ(Page(), 1);
  ASSERT_TRUE(dlg_->IsJobRunning());
  EXPECT_FALSE(Manager()->IsGameIdle(kGameId));
  // The new job reaches the last file; then the old job's end step goes on.
  ASSERT_TRUE(server_.WaitForStall(20000)) << "the new job did not reach the last file within 20 s";
  server_.ReleaseTimeAnswer();
  ASSERT_TRUE(telemetry.Next("download_end", 20000)) << "the old job sent no end record within 20 s";
  server_.ReleaseStalls();

  // The second install runs to its end on the window's timer.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Page() == 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tick();
  }
  ASSERT_EQ(Page(), 2) << "the second install did not finish";
  EXPECT_FALSE(dlg_->IsJobRunning());
  for (const auto& f : files) {
    std::ifstream in(install / f.listPath, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected(static_cast<std::size_t>(f.content.Size()), '\0');
    f.content.Read(0, expected.data(), expected.size());
    EXPECT_TRUE(content == expected) << f.listPath;
  }
  // Both jobs are over: the id is free once the second one has ended.
  EXPECT_TRUE(WaitFor([] { return Manager()->IsGameIdle(kGameId); }));
}

}  // namespace
}  // namespace wintest
