// Window core: handles, posting from other threads, timers, nested loops
// and the quit code. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/headless_backend.h"
#include "kit/simple_wnd.h"
#include "kit/tests/loop_deadline.h"
#include "kit/wnd_core.h"

namespace {

using namespace std::chrono_literals;

class TestWnd : public SOUI::CSimpleWnd {
 public:
  std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage;
  std::vector<UINT> seen;

  HWND Create(HWND owner = nullptr) {
    kit::WindowOptions o;
    o.native.width = 100;
    o.native.height = 50;
    o.native.owner = owner;
    return CreateNative(o);
  }
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    seen.push_back(msg);
    if (onMessage) return onMessage(msg, wp, lp);
    return DefWindowProc(msg, wp, lp);
  }
  int Count(UINT msg) const { return static_cast<int>(std::count(seen.begin(), seen.end(), msg)); }
};

class WndCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::DiscardQuit();
    Install(false);
  }
  void TearDown() override { kit::InstallBackend(nullptr); }
  void Install(bool virtualClock) {
    backend_ = std::make_shared<kit::HeadlessBackend>(virtualClock);
    kit::InstallBackend(backend_);
  }
  std::shared_ptr<kit::HeadlessBackend> backend_;
};

constexpr UINT kMsgPing = WM_USER + 1;
constexpr UINT kMsgDone = WM_USER + 2;

TEST_F(WndCoreTest, HandlesAreNeverReusedAndCreateSendsWmCreate) {
  TestWnd a, b;
  HWND ha = a.Create();
  ASSERT_NE(ha, nullptr);
  EXPECT_EQ(a.Count(WM_CREATE), 1);
  EXPECT_TRUE(IsWindow(ha));
  EXPECT_TRUE(DestroyWindow(ha));
  EXPECT_FALSE(IsWindow(ha));
  EXPECT_FALSE(DestroyWindow(ha));
  EXPECT_EQ(a.Count(WM_DESTROY), 1);
  EXPECT_EQ(a.m_hWnd, nullptr);
  HWND hb = b.Create();
  EXPECT_NE(hb, ha);
  EXPECT_FALSE(IsWindow(ha));
  EXPECT_FALSE(PostMessageW(ha, kMsgPing, 0, 0));
}

TEST_F(WndCoreTest, MessagesPostedFromOtherThreadsArriveInOrderAndTheLoopEndsWithTheQuitCode) {
  TestWnd w;
  HWND h = w.Create();
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::vector<int>> order(kThreads);
  int received = 0;
  w.onMessage = [&](UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    if (msg == kMsgPing) {
      order[wp].push_back(static_cast<int>(lp));
      if (++received == kThreads * kPerThread) DestroyWindow(h);  // inside its own handler
    } else if (msg == WM_DESTROY) {
      PostQuitMessage(7);
    }
    return 0;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([h, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(IsWindow(h));
        ASSERT_TRUE(PostMessageW(h, kMsgPing, static_cast<WPARAM>(t), i));
      }
    });
  {
    kittest::LoopDeadline deadline(60s, "every thread's posts handled");
    EXPECT_EQ(kit::RunMessageLoop(), 7);
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(IsWindow(h));
  for (auto& o : order) {
    ASSERT_EQ(o.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(o[i], i);
  }
  EXPECT_FALSE(kit::QuitPending());
}

TEST_F(WndCoreTest, PostingRacesWithDestructionSafely) {
  TestWnd w;
  HWND h = w.Create();
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0}, refused{0};
  std::thread poster([&] {
    while (!stop) {
      if (PostMessageW(h, kMsgPing, 0, 0)) ++accepted; else ++refused;
      if (refused > 10) break;
    }
  });
  int handled = 0;
  w.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsgPing && ++handled == 50) DestroyWindow(h);
    return 0;
  };
  {
    kittest::LoopDeadline deadline(60s, "the window destroyed by its 50th message");
    kit::RunMessageLoopUntil([&] { return !IsWindow(h); });
  }
  if (IsWindow(h)) DestroyWindow(h);  // the poster stops once refused
  poster.join();
  stop = true;
  kit::DiscardQuit();
  EXPECT_EQ(handled, 50);
  EXPECT_GT(refused.load(), 0);
  EXPECT_EQ(kit::PumpPending(), 0);  // undelivered messages were dropped with the window
}

std::atomic<int> g_droppedRecords{0};

TEST_F(WndCoreTest, DroppedPostedMessagesGetTheirCleanup) {
  constexpr UINT kMsgRecord = WM_USER + 3;
  kit::SetDroppedMessageCleanup(kMsgRecord, [](const MSG& m) {
    delete reinterpret_cast<int*>(m.wParam);
    ++g_droppedRecords;
  });
  TestWnd w;
  HWND h = w.Create();
  std::atomic<int> handled{0};
  w.onMessage = [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg == kMsgRecord) {
      delete reinterpret_cast<int*>(wp);
      if (++handled == 20) DestroyWindow(h);
    }
    return 0;
  };
  // Another thread posts heap records until the window refuses them: every
  // record is freed once, by its handler, by the cleanup or by the poster.
  std::atomic<int> posted{0};
  std::thread poster([&] {
    for (;;) {
      int* record = new int(posted.load());
      if (!PostMessageW(h, kMsgRecord, reinterpret_cast<WPARAM>(record), 0)) {
        delete record;
        break;
      }
      ++posted;
    }
  });
  {
    kittest::LoopDeadline deadline(60s, "the window destroyed by its 20th record");
    kit::RunMessageLoopUntil([&] { return !IsWindow(h); });
  }
  if (IsWindow(h)) DestroyWindow(h);  // the poster stops at the first refusal
  poster.join();
  kit::DiscardQuit();
  EXPECT_EQ(handled.load(), 20);
  EXPECT_EQ(handled.load() + g_droppedRecords.load(), posted.load());
  // Other message numbers are dropped without a cleanup.
  TestWnd v;
  HWND hv = v.Create();
  ASSERT_TRUE(PostMessageW(hv, kMsgPing, 0, 0));
  int before = g_droppedRecords.load();
  DestroyWindow(hv);
  EXPECT_EQ(g_droppedRecords.load(), before);
  kit::SetDroppedMessageCleanup(kMsgRecord, nullptr);
}

TEST_F(WndCoreTest, TimerFiresRepeatsAndKeepsAtMostOnePending) {
  Install(true);
  TestWnd w;
  HWND h = w.Create();
  ASSERT_EQ(SetTimer(h, 80, 200, nullptr), 80u);
  EXPECT_EQ(kit::PumpPending(), 0);
  backend_->Advance(199ms);
  EXPECT_EQ(kit::PumpPending(), 0);
  backend_->Advance(1ms);
  EXPECT_EQ(kit::PumpPending(), 1);
  // Ten periods pass without the loop looking: still one WM_TIMER.
  backend_->Advance(2000ms);
  EXPECT_EQ(kit::PumpPending(), 1);
  EXPECT_EQ(w.Count(WM_TIMER), 2);
  // Setting it again restarts the period.
  backend_->Advance(150ms);
  SetTimer(h, 80, 200, nullptr);
  backend_->Advance(150ms);
  EXPECT_EQ(kit::PumpPending(), 0);
  backend_->Advance(50ms);
  EXPECT_EQ(kit::PumpPending(), 1);
  EXPECT_TRUE(KillTimer(h, 80));
  EXPECT_FALSE(KillTimer(h, 80));
  backend_->Advance(1000ms);
  EXPECT_EQ(kit::PumpPending(), 0);
  EXPECT_EQ(SetTimer(nullptr, 1, 10, nullptr), 0u);
}

TEST_F(WndCoreTest, TimersAreKilledWithTheirWindow) {
  Install(true);
  TestWnd w;
  HWND h = w.Create();
  SetTimer(h, 1, 10, nullptr);
  DestroyWindow(h);
  backend_->Advance(100ms);
  EXPECT_EQ(kit::PumpPending(), 0);
}

// A handler of window B runs a nested loop (as a modal dialog does); timers
// and messages posted to window A from another thread keep arriving.
TEST_F(WndCoreTest, NestedLoopKeepsDispatchingToOtherWindows) {
  TestWnd a, b;
  HWND ha = a.Create();
  HWND hb = b.Create(ha);
  int timerTicks = 0, pings = 0;
  bool nestedEnded = false;
  std::thread poster;
  a.onMessage = [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && wp == 80) ++timerTicks;
    if (msg == kMsgPing) ++pings;
    if (timerTicks >= 2 && pings == 3) PostMessageW(hb, kMsgDone, 0, 0);
    return 0;
  };
  // The nested loop's end condition: B saw kMsgDone.
  b.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsgPing) {
      EnableWindow(ha, FALSE);
      SetTimer(ha, 80, 5, nullptr);
      poster = std::thread([ha] {
        for (int i = 0; i < 3; ++i) PostMessageW(ha, kMsgPing, 0, 0);
      });
      kit::RunMessageLoopUntil([&] { return b.Count(kMsgDone) > 0; });
      nestedEnded = true;
      EnableWindow(ha, TRUE);
      KillTimer(ha, 80);
      PostQuitMessage(3);
      return 0;
    }
    return 0;
  };
  PostMessageW(hb, kMsgPing, 0, 0);
  {
    kittest::LoopDeadline deadline(60s, "the nested loop's end and the quit");
    EXPECT_EQ(kit::RunMessageLoop(), 3);
  }
  poster.join();
  EXPECT_TRUE(nestedEnded);
  EXPECT_GE(timerTicks, 2);
  EXPECT_EQ(pings, 3);
}

TEST_F(WndCoreTest, DestroyingTheOwnerDestroysOwnedWindowsFirst) {
  TestWnd a, b;
  HWND ha = a.Create();
  HWND hb = b.Create(ha);
  EXPECT_EQ(kit::OwnerOf(hb), ha);
  std::vector<HWND> destroyed;
  a.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_DESTROY) destroyed.push_back(ha);
    return 0;
  };
  b.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_DESTROY) destroyed.push_back(hb);
    return 0;
  };
  DestroyWindow(ha);
  EXPECT_EQ(destroyed, (std::vector<HWND>{hb, ha}));
  EXPECT_FALSE(IsWindow(hb));
}

TEST_F(WndCoreTest, SystemCommandsCloseAndMinimise) {
  TestWnd w;
  HWND h = w.Create();
  ShowWindow(h, SW_SHOWNORMAL);
  EXPECT_EQ(GetActiveWindow(), h);
  EXPECT_TRUE(backend_->State(h)->shown);
  SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(backend_->State(h)->minimized);
  // The desktop's close request arrives as SC_CLOSE, then WM_CLOSE destroys.
  kit::InputEvent close;
  close.type = kit::InputEvent::Type::CloseRequest;
  kit::DeliverInput(h, close);
  EXPECT_EQ(w.Count(WM_SYSCOMMAND), 2);
  EXPECT_EQ(w.Count(WM_CLOSE), 1);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(WndCoreTest, CentresInTheWorkArea) {
  backend_->SetWorkArea(kit::Rect{0, 0, 1000, 700});
  TestWnd w;
  HWND h = w.Create();
  kit::CenterWindowInWorkArea(h);
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.left, 450);
  EXPECT_EQ(r.top, 325);
  EXPECT_EQ(backend_->State(h)->x, 450);
}

// An idle loop blocks: with one 100 ms timer, the third of a second that
// three ticks take costs a handful of waits, not a spin. The loop ends on
// the third tick, however long the machine takes to get there; a watchdog
// ends it after a generous deadline instead of letting the test hang.
TEST_F(WndCoreTest, IdleLoopDoesNotSpin) {
  TestWnd w;
  HWND h = w.Create();
  constexpr int kTicks = 3;
  int ticks = 0;
  w.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if ((msg == WM_TIMER && ++ticks == kTicks) || msg == kMsgDone) PostQuitMessage(0);
    return 0;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, 20s, [&] { return finished; })) PostMessageW(h, kMsgDone, 0, 0);
  });
  const auto start = backend_->Now();
  SetTimer(h, 1, 100, nullptr);
  EXPECT_EQ(kit::RunMessageLoop(), 0);
  const auto elapsed = backend_->Now() - start;
  {
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  ASSERT_EQ(w.Count(WM_TIMER), kTicks) << "the timer did not tick " << kTicks << " times within 20 s";
  EXPECT_GE(elapsed, 300ms);
  // Twelve waits in 330 ms was the bound when the test ran for a fixed
  // 330 ms: eleven in the 300 ms is the same rate. A blocking loop needs
  // four (the wake of SetTimer, then one per tick).
  EXPECT_LE(backend_->WaitCount(), 11);
}

}  // namespace

namespace {

TEST_F(WndCoreTest, SystemCommandsIgnoreTheirLowBitsAndRestore) {
  TestWnd w;
  HWND h = w.Create();
  ShowWindow(h, SW_SHOWNORMAL);
  SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE | 2, 0);
  EXPECT_TRUE(backend_->State(h)->minimized);
  SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(backend_->State(h)->minimized);
  SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE | 1, 0);
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace
