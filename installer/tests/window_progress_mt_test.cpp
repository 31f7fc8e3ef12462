// The progress store between the engine's threads and the UI thread: the
// callback's store and hand-over of the stop record, and a window fed from
// another thread while its loop runs. Also run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "installer/tests/window_test_support.h"

namespace wintest {
namespace {

// SetUp registers FreeDroppedProgressMessage for UM_DOWNLOAD_PROGRESS. A heap record queued for a
// window that goes away is then freed instead of kept. The global progress map outlives each test,
// so it is emptied under its lock.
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
  // wParam carries a heap record from the sender. The window copies it and deletes it, so each
  // posted record must be delivered once, or else freed by the dropped-message cleanup.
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

// Two downloading records for one game leave one map entry holding the later bytes (6) and post
// nothing. The stop record empties the entry and posts exactly one message carrying the stop
// call's fields.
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
  // Joining before the locked read ensures both callbacks have finished. The lock still orders the
  // access for ThreadSanitizer.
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

// The first stop is queued for a live window and dropped when it is destroyed. The second targets
// a handle that no longer exists and must leave the map empty.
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

// A job on its own thread reporting as fast as it can while the UI thread
// runs the loop with the real clock.
class LiveWindowTest : public WindowFixture {
 public:
  LiveWindowTest() { virtualClock_ = false; }
  // A joinable std::thread terminates the program when destroyed, so the job is joined here.
  ~LiveWindowTest() override {
    if (job_.joinable()) job_.join();
  }
  // The ticker reschedules itself every 20 so the loop keeps waking and rechecks cond until it
  // holds or 20 s pass. The tick lambda refers to itself by reference, which stays valid because
  // the loop runs within this frame. cond is read once more, so a timeout returns false.
  bool RunUntil(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + 20s;
    Scheduler ticker;
    std::function<void()> tick = [&] { ticker.At(20, tick); };
    ticker.At(20, tick);
    kit::RunMessageLoopUntil([&] { return cond() || std::chrono::steady_clock::now() >= end; });
    return cond();
  }
  std::thread job_;
  std::atomic<bool> stopped_{false};
};

TEST_F(LiveWindowTest, RecordsFromAnotherThreadEndOnTheFinishPage) {
  manager_.onStart = [this](const FakeManager::Start& s) {
    // The Start record is captured by value; the thread runs after onStart returns.
    job_ = std::thread([s] {
      GameDownloadProgressInfo info;
      info.gameId = kGameId;
      info.status = eStatusDownloading;
      info.totalBytes = 20000;
      for (int i = 0; i <= 20000; ++i) {
        info.downloadedBytes = static_cast<std::uint64_t>(i);
        info.downloadRatio = i / 20000.0;
        s.progress(s.userData, info);
      }
      info.status = eStatusSucceeded;
      info.downloadRatio = 100.0;
      s.progress(s.userData, info);
    });
  };
  OpenAndInstall(tmp_.wide("live"));
  EXPECT_TRUE(RunUntil([&] { return Page() == 2; }));
  EXPECT_EQ(dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install")->GetValue(), 100);
}

TEST_F(LiveWindowTest, AnExitWhileTheJobRunsEndsWithTheWindowDestroyed) {
  manager_.onStart = [this](const FakeManager::Start& s) {
    job_ = std::thread([this, s] {
      GameDownloadProgressInfo info;
      info.gameId = kGameId;
      info.status = eStatusDownloading;
      while (!stopped_.load()) {
        ++info.downloadedBytes;
        s.progress(s.userData, info);
        std::this_thread::yield();
      }
      info.status = eStatusStopped;
      s.progress(s.userData, info);
    });
  };
  OpenAndInstall(tmp_.wide("live"));
  // The answer is queued before the click because the click opens a modal exit question.
  AnswerBox(L"btn_ok", 50);
  // The stop reaches the job through the manager.
  auto previous = manager_.calls.size();
  Click(L"btn_close1");
  ASSERT_GT(manager_.calls.size(), previous);
  EXPECT_EQ(manager_.calls.back(), "stop");
  // The job is released only after the manager has seen the stop. Its final stopped record is what
  // lets the window finish and be destroyed.
  stopped_ = true;
  EXPECT_TRUE(RunUntil([&] { return !IsWindow(hwnd_); }));
}

}  // namespace
}  // namespace wintest
