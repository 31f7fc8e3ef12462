// A stop signal to the process (SIGTERM, SIGINT, SIGHUP), headless: it
// reaches the main window through the kit's stop request, on every page and
// through an open message box. Without a confirmed stop or exit the window
// ends at once, with 128 plus the signal's number, and cleans nothing up;
// a confirmed one finishes first (status 4, the clean-up), for a bounded time.
#include <csignal>

#include "installer/tests/window_test_support.h"

namespace wintest {
namespace {

using StopSignalTest = WindowFixture;

// What the window's end asked the loop for: the program's exit status.
int QuitCode() {
  EXPECT_TRUE(kit::QuitPending());
  return kit::RunMessageLoop();
}

TEST_F(StopSignalTest, WithoutAConfirmedStopTheWindowEndsAtOnceAndKeepsTheFiles) {
  struct Case {
    const char* name;
    int signal;
    // Brings the window to the state in which the signal comes (the signal
    // itself is posted by `post`, so that it can come inside a modal loop).
    std::function<void(StopSignalTest*, const fs::path&, const std::function<void()>& post)> reach;
    bool jobRuns;  // the destructor stops a job that still runs
  };
  const Case cases[] = {
      {"page 0", SIGTERM, [](StopSignalTest* t, const fs::path&, auto& post) { t->Open(); post(); }, false},
      {"page 1, downloading", SIGINT,
       [](StopSignalTest* t, const fs::path& install, auto& post) {
         t->OpenAndInstall(Utf8ToWide(install.string()));
         t->manager_.Report(eStatusDownloading, 1, 4, 0.25);
         t->Tick();
         post();
       },
       true},
      {"page 1, failed and waiting for a retry", SIGHUP,
       [](StopSignalTest* t, const fs::path& install, auto& post) {
         t->OpenAndInstall(Utf8ToWide(install.string()));
         t->manager_.Report(eStatusFailed);
         t->Tick();
         post();
       },
       true},
      {"page 2", SIGTERM,
       [](StopSignalTest* t, const fs::path& install, auto& post) {
         t->OpenAndInstall(Utf8ToWide(install.string()));
         t->manager_.Report(eStatusSucceeded, 0, 0, 100.0);
         t->Tick();
         ASSERT_EQ(t->Page(), 2);
         post();
       },
       false},
      {"page 1, the stop question open", SIGINT,
       [](StopSignalTest* t, const fs::path& install, auto& post) {
         t->OpenAndInstall(Utf8ToWide(install.string()));
         t->AnswerBox(L"btn_ok", 1000, post);  // the signal comes before the answer
         t->Click(L"btn_stop");
       },
       true},
      {"page 1, the exit question open", SIGHUP,
       [](StopSignalTest* t, const fs::path& install, auto& post) {
         t->OpenAndInstall(Utf8ToWide(install.string()));
         t->AnswerBox(L"btn_ok", 1000, post);
         t->Click(L"btn_close1");
       },
       true},
      {"page 0, the folder message open", SIGTERM,
       [](StopSignalTest* t, const fs::path&, auto& post) {
         t->Open();
         t->SetField(L"");
         t->AnswerBox(L"btn_ok", 1000, post);
         t->Click(L"btn_install");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::ResetStopRequest();
    manager_ = FakeManager();
    boxes_.clear();
    const fs::path install = tmp_.path() / c.name;
    WriteFile(install / "BrindleWick" / "Brindle Wick.exe", "game");
    WriteFile(install / "vexoro" / "vexoro.exe", "acc");
    c.reach(this, install, [&c] { kit::PostStopRequest(c.signal); });
    Pump();
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_EQ(QuitCode(), 128 + c.signal);
    EXPECT_EQ(dlg_->StopSignal(), c.signal);
    // An open box ended as cancelled: nothing was confirmed.
    EXPECT_TRUE(manager_.stopIds.empty());
    EXPECT_FALSE(dlg_->IsExitPending());
    EXPECT_TRUE(fs::exists(install / "BrindleWick" / "Brindle Wick.exe"));
    EXPECT_TRUE(fs::exists(install / "vexoro" / "vexoro.exe"));
    manager_.calls.clear();
    dlg_.reset();
    const std::vector<std::string> expected =
        c.jobRuns ? std::vector<std::string>{"stop", "release"} : std::vector<std::string>{"release"};
    EXPECT_EQ(manager_.calls, expected);
  }
}

TEST_F(StopSignalTest, AConfirmedStopOrExitFinishesWithItsCleanUpThenTheWindowEnds) {
  struct Case {
    const char* name;
    int signal;
    std::function<void(StopSignalTest*)> confirm;  // on page 1, a job running
  };
  const Case cases[] = {
      {"a confirmed stop", SIGTERM,
       [](StopSignalTest* t) {
         t->AnswerBox(L"btn_ok");
         t->Click(L"btn_stop");
         t->Pump();
         t->Tick();  // the stop watch finds no final record yet
         kit::PostStopRequest(SIGTERM);
       }},
      {"a confirmed exit", SIGINT,
       [](StopSignalTest* t) {
         t->AnswerBox(L"btn_ok");
         t->Click(L"btn_close1");
         kit::PostStopRequest(SIGINT);
       }},
      {"a confirmed stop, then the exit question open", SIGHUP,
       [](StopSignalTest* t) {
         t->AnswerBox(L"btn_ok");
         t->Click(L"btn_stop");
         t->AnswerBox(L"btn_ok", 1000, [] { kit::PostStopRequest(SIGHUP); });
         t->Click(L"btn_close1");  // the question ends as cancelled
         EXPECT_FALSE(t->dlg_->IsExitPending());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::ResetStopRequest();
    manager_ = FakeManager();
    const fs::path install = tmp_.path() / c.name;
    OpenAndInstall(Utf8ToWide(install.string()));
    WriteFile(install / "BrindleWick" / "Brindle Wick.exe", "game");
    c.confirm(this);
    Pump();
    // The window waits for the job, hidden.
    ASSERT_TRUE(IsWindow(hwnd_));
    EXPECT_FALSE(IsWindowVisible(hwnd_));
    EXPECT_FALSE(kit::QuitPending());
    EXPECT_EQ(manager_.stopIds, std::vector<std::int32_t>{kGameId});
    Tick(5);
    ASSERT_TRUE(IsWindow(hwnd_));

    manager_.Report(eStatusStopped);
    Pump();
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_FALSE(fs::exists(install));  // the clean-up came first
    EXPECT_EQ(QuitCode(), 128 + c.signal);
    dlg_.reset();
  }
}

TEST_F(StopSignalTest, AConfirmedStopThatDoesNotEndInTimeEndsTheWindowWithoutTheCleanUp) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "BrindleWick" / "Brindle Wick.exe", "game");
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  kit::PostStopRequest(SIGTERM);
  Pump();
  kit_->backend->Advance(std::chrono::milliseconds(kStopSignalWaitMs - 100));
  Pump();
  ASSERT_TRUE(IsWindow(hwnd_));
  EXPECT_FALSE(kit::QuitPending());
  kit_->backend->Advance(200ms);
  Pump();
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(QuitCode(), 128 + SIGTERM);
  EXPECT_TRUE(fs::exists(install / "BrindleWick" / "Brindle Wick.exe"));
  // The job is told again as the window object goes, before the services.
  manager_.calls.clear();
  dlg_.reset();
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"stop", "release"}));
}

TEST_F(StopSignalTest, ASignalBeforeTheWindowExistsEndsItAsSoonAsItIsUpAndLaterOnesAreDropped) {
  kit::PostStopRequest(SIGHUP);
  Open();
  EXPECT_TRUE(IsWindow(hwnd_));
  kit::PostStopRequest(SIGTERM);  // only the first counts
  Pump();
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(QuitCode(), 128 + SIGHUP);
  EXPECT_EQ(dlg_->StopSignal(), SIGHUP);
  // No window and no box waits for the user any more.
  boxes_.clear();
  EXPECT_EQ(ShowMessageBox(nullptr, L"x", MsgBoxButtons()), IDCANCEL);
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace wintest
