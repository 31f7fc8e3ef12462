// The built-in names, the size texts and the progress callback's store and
// hand-over of the stop record.
#include <thread>

#include "installer/names.h"
#include "installer/tests/window_test_support.h"

namespace wintest {
namespace {

TEST(BuiltInNames, HoldTheGameAndTheAccelerator) {
  EXPECT_EQ(kGameName, L"Brindle Wick");
  EXPECT_EQ(kAccFolderName, L"vexoro");
  EXPECT_EQ(kAccExeName, L"vexoro.exe");
  EXPECT_EQ(kGameFolderName, L"BrindleWick");
  EXPECT_EQ(kGameExeName, L"Brindle Wick.exe");
}

TEST(FormatSize, UsesTheUnitOfItsPowerOf1024) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0B"},
      {512, L"512B"},
      {1023, L"1023B"},
      {1024, L"1.0KB"},
      {1536, L"1.5KB"},
      {1048575, L"1024.0KB"},
      {1048576, L"1.0MB"},
      {3 * 1048576 + 17, L"3.0MB"},
      {1073741823, L"1024.0MB"},
      {1073741824, L"1.0GB"},
      {1099511627775ull, L"1024.0GB"},
      {1099511627776ull, L"1099511627776B"},
      {UINT64_MAX, L"18446744073709551615B"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

class ProgressCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::DiscardQuit();
    backend_ = std::make_shared<kit::HeadlessBackend>();
    kit::InstallBackend(backend_);
    kit::SetDroppedMessageCleanup(UM_DOWNLOAD_PROGRESS, &FreeDroppedProgressMessage);
    CQVAutoLock lock(g_csDownloadProgress);
    g_mapDownloadProgress.clear();
  }
  void TearDown() override { kit::InstallBackend(nullptr); }
  std::shared_ptr<kit::HeadlessBackend> backend_;
};

class Receiver : public SOUI::CSimpleWnd {
 public:
  Receiver() {
    kit::WindowOptions o;
    o.native.width = 1;
    o.native.height = 1;
    CreateNative(o);
  }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == UM_DOWNLOAD_PROGRESS) {
      auto* info = reinterpret_cast<GameDownloadProgressInfo*>(wParam);
      received.push_back(*info);
      delete info;
      return 0;
    }
    return DefWindowProc(msg, wParam, lParam);
  }
  std::vector<GameDownloadProgressInfo> received;
};

TEST_F(ProgressCallbackTest, KeepsTheLatestRecordAndPostsOnlyTheStop) {
  Receiver window;
  GameDownloadProgressInfo info;
  info.gameId = kGameId;
  info.status = eStatusDownloading;
  info.downloadedBytes = 5;
  info.totalBytes = 10;
  info.downloadRatio = 0.5;
  std::thread engine([&] {
    CMainDlg::DownloadProgressCallback(window.m_hWnd, info);
    info.downloadedBytes = 6;
    CMainDlg::DownloadProgressCallback(window.m_hWnd, info);
  });
  engine.join();
  {
    CQVAutoLock lock(g_csDownloadProgress);
    ASSERT_EQ(g_mapDownloadProgress.size(), 1u);
    EXPECT_EQ(g_mapDownloadProgress[kGameId].downloadedBytes, 6u);
  }
  EXPECT_EQ(kit::PumpPending(), 0);

  info.status = eStatusStopped;
  info.prepareRatio = 0.25;
  std::thread stop([&] { CMainDlg::DownloadProgressCallback(window.m_hWnd, info); });
  stop.join();
  {
    CQVAutoLock lock(g_csDownloadProgress);
    EXPECT_TRUE(g_mapDownloadProgress.empty());
  }
  EXPECT_EQ(kit::PumpPending(), 1);
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].status, eStatusStopped);
  EXPECT_EQ(window.received[0].downloadedBytes, 6u);
  EXPECT_EQ(window.received[0].prepareRatio, 0.25);
}

TEST_F(ProgressCallbackTest, AStopForAWindowThatIsGoneIsNotPostedAndNothingLeaks) {
  HWND gone;
  {
    Receiver window;
    gone = window.m_hWnd;
    GameDownloadProgressInfo info;
    info.gameId = kGameId;
    info.status = eStatusStopped;
    CMainDlg::DownloadProgressCallback(gone, info);  // queued, then dropped with its window
  }
  GameDownloadProgressInfo info;
  info.gameId = kGameId;
  info.status = eStatusStopped;
  CMainDlg::DownloadProgressCallback(gone, info);
  CQVAutoLock lock(g_csDownloadProgress);
  EXPECT_TRUE(g_mapDownloadProgress.empty());
}

}  // namespace
}  // namespace wintest
