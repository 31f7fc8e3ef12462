// The main window's logic, headless: pages, the folder check, the download
// states from the engine's records, stop, exit, retry, launching, and the
// window's telemetry events as a real UDP listener receives them.
#include <thread>

#include "common/shell_util.h"
#include "installer/names.h"
#include "installer/tests/window_test_support.h"
#include "platform/shell.h"

namespace wintest {
namespace {

// Expected texts of the window's boxes and labels, compared character for character with what the
// window shows; a wording change in the window must be made here as well, or every test that reads
// these fails.
const std::wstring kBadFolderText =
    L"\u5B89\u88C5\u8DEF\u5F84\u4E0D\u5B58\u5728\n\u8BF7\u91CD\u65B0\u8BBE\u7F6E\u5B89\u88C5\u8DEF\u5F84";
const std::wstring kConfirmStop = L"\u786E\u5B9A\u505C\u6B62\u5B89\u88C5\u5417\uFF1F";
const std::wstring kConfirmExit = L"\u5F53\u524D\u5B89\u88C5\u672A\u5B8C\u6210\uFF0C\u786E\u8BA4\u9000\u51FA\u5417\uFF1F";
const std::wstring kOk = L"\u786E\u5B9A";
const std::wstring kCancel = L"\u53D6\u6D88";
const std::wstring kExit = L"\u9000\u51FA";
const std::wstring kStopText = L"\u505C\u6B62\u5B89\u88C5";
const std::wstring kStoppingText = L"\u505C\u6B62\u4E2D...";
const std::wstring kInitText = L"\u6B63\u5728\u521D\u59CB\u5316";
const std::wstring kDownloading = L"\u6B63\u5728\u4E0B\u8F7D";
const std::wstring kFailedText = L"\u4E0B\u8F7D\u5931\u8D25";

using MainWindowTest = WindowFixture;

// Builds a fully opaque colour (alpha 255) so text-colour checks match what the window sets; each
// channel is narrowed to std::uint8_t, so callers pass values from 0 to 255.
SOUI::Color Rgb(int r, int g, int b) { return SOUI::Color{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                                          static_cast<std::uint8_t>(b), 255}; }

// ------------------------------------------------------------ opening, page 0

TEST_F(MainWindowTest, OpensOnTheFirstPageWithTheDefaultFolder) {
  // The default folder is this variable's value with a separator and the game's folder name
  // appended; ScopedEnv restores the variable when the test ends.
  ScopedEnv pf("ProgramFiles(x86)", "/opt/Program Files (x86)");
  // Open() shows the window on page 0 without starting any download, which is why no start is
  // recorded.
  Open();
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(Field(), L"/opt/Program Files (x86)/Brindle Wick");
  EXPECT_FALSE(W(L"btn_retry")->IsVisible());
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  EXPECT_TRUE(manager_.starts.empty());
}

TEST_F(MainWindowTest, WithoutProgramFilesTheFieldIsEmptyAndInstallShowsTheFolderMessage) {
  // std::nullopt unsets the variable, so no default folder can be built.
  ScopedEnv pf("ProgramFiles(x86)", std::nullopt);
  Open();
  EXPECT_EQ(Field(), L"");
  // The answer is queued before the click that opens the box; the box is then answered with the
  // named button while the click is handled.
  AnswerBox(L"btn_ok");
  Click(L"btn_install");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].message, kBadFolderText);
  // Mode 1 goes with a box that shows only the OK button; the stop question further down uses mode
  // 0 with both buttons.
  EXPECT_EQ(boxes_[0].mode, 1);
  EXPECT_TRUE(boxes_[0].okVisible);
  EXPECT_FALSE(boxes_[0].cancelVisible);
  EXPECT_EQ(boxes_[0].okText, kOk);
  EXPECT_EQ(boxes_[0].owner, hwnd_);
  EXPECT_EQ(Page(), 0);
  EXPECT_TRUE(manager_.starts.empty());
}

TEST_F(MainWindowTest, ATooLongProgramFilesValueCountsAsMissing) {
  // A path of 301 characters is treated as if the variable were unset: the field stays empty
  // rather than holding a shortened path.
  ScopedEnv pf("ProgramFiles(x86)", "/" + std::string(300, 'p'));
  Open();
  EXPECT_EQ(Field(), L"");
}

// A file and a folder are prepared under the temporary folder so the cases can point at an
// existing file, an existing folder and a path below a file.
TEST_F(MainWindowTest, TheFolderCheckAcceptsExistingOrCreatableFoldersOnly) {
  WriteFile(tmp_.path() / "a file", "x");
  fs::create_directories(tmp_.path() / "there");
  struct Case {
    std::string name;
    std::wstring folder;
    bool accepted;
  } cases[] = {
      {"empty", L"", false},
      {"existing folder", tmp_.wide("there"), true},
      {"creatable", tmp_.wide("new/deeper/Brindle Wick"), true},
      {"an existing file", tmp_.wide("a file"), true},
      {"below a file", tmp_.wide("a file/sub"), false},
      {"relative", L"relative/folder", false},
  };
  // Each case clears the recorded starts and boxes first, so the counts checked below belong to
  // that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.starts.clear();
    boxes_.clear();
    AnswerBox(L"btn_ok");
    OpenAndInstall(c.folder);
    EXPECT_EQ(manager_.starts.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(boxes_.size(), c.accepted ? 0u : 1u);
    EXPECT_EQ(Page(), c.accepted ? 1 : 0);
    if (c.accepted) {
      // An accepted folder is created by the install click, so even the nested "new/deeper" path
      // exists afterwards.
      EXPECT_TRUE(fs::exists(WideToUtf8(c.folder)));
    }
    // Unused answers are dropped and the window destroyed so the next case opens a fresh window
    // with an empty answer queue.
    answers_.clear();
    dlg_.reset();
  }
  // Checked against the working folder: a refused relative folder must not have been created
  // there.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(MainWindowTest, InstallShowsTheProgressPageAndStartsTheGame) {
  // The folder does not exist yet; the install click creates it before the start is recorded.
  const std::wstring folder = tmp_.wide("games/Brindle Wick");
  OpenAndInstall(folder);
  EXPECT_EQ(Page(), 1);
  SOUI::SWindow* stop = W(L"btn_stop");
  EXPECT_TRUE(stop->IsVisible());
  EXPECT_FALSE(stop->IsDisabled());
  EXPECT_EQ(stop->GetWindowText(), kStopText);
  EXPECT_FALSE(W(L"btn_retry")->IsVisible());
  // Before any record arrives the progress text shows the initial text and the size labels stay
  // hidden.
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kInitText);
  EXPECT_EQ(W(L"text_download_progress")->GetTextColor(), Rgb(255, 255, 255));
  EXPECT_EQ(dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install")->GetValue(), 0);
  for (auto name : {L"text_size_downloaded", L"text_size_total", L"text_size_delimiter"})
    EXPECT_FALSE(W(name)->IsVisible()) << WideToUtf8(name);
  ASSERT_EQ(manager_.starts.size(), 1u);
  EXPECT_EQ(manager_.starts[0].gameId, 28238);
  EXPECT_EQ(manager_.starts[0].folder, folder);
  // No speed callback is passed to the manager; only the progress callback is given.
  EXPECT_EQ(manager_.starts[0].speed, nullptr);
  // The window handle is the user data, so the callback (a static function) is handed the window
  // the record belongs to.
  EXPECT_EQ(manager_.starts[0].userData, static_cast<void*>(hwnd_));
  EXPECT_EQ(manager_.starts[0].progress, &CMainDlg::DownloadProgressCallback);
  // A start the manager accepts leaves the window with a running job, which the close and stop
  // paths below depend on.
  EXPECT_TRUE(dlg_->IsJobRunning());
}

TEST_F(MainWindowTest, ATypedFolderIsUsedAsTypedAndABrowsedOneGetsTheGameName) {
  std::vector<std::string> titles, roots;
  std::optional<std::string> answer = "/srv/games";
  // The seam replaces the folder browser and returns the current value of answer on each call;
  // std::nullopt stands for a cancelled dialog.
  kit::SetFolderBrowserSeam([&](HWND owner, const std::string& title, const std::string& root) {
    EXPECT_EQ(owner, hwnd_);
    titles.push_back(title);
    roots.push_back(root);
    return answer;
  });
  Open();
  // A typed folder is kept exactly as typed; only a folder chosen in the browser gets the game's
  // folder name appended.
  SetField(L"/typed/here");
  EXPECT_EQ(Field(), L"/typed/here");
  Click(L"btn_select_dir");
  // The browsed "/srv/games" becomes "/srv/games/" plus the game's folder name.
  EXPECT_EQ(Field(), L"/srv/games/Brindle Wick");
  answer = "/";
  Click(L"btn_select_dir");
  EXPECT_EQ(Field(), L"//Brindle Wick");  // the root already ends in a separator
  answer = std::nullopt;                   // cancel
  // A cancelled browser leaves the field as it was.
  Click(L"btn_select_dir");
  EXPECT_EQ(Field(), L"//Brindle Wick");
  ASSERT_EQ(titles.size(), 3u);
  // The browser's title is compared as raw UTF-8 bytes.
  EXPECT_EQ(titles[0], "\xE8\xAF\xB7\xE9\x80\x89\xE6\x8B\xA9\xE6\xB8\xB8\xE6\x88\x8F\xE5\xAE\x89\xE8\xA3\x85\xE8\xB7\xAF\xE5\xBE\x84");
  EXPECT_EQ(roots[0], "/");
}

// ------------------------------------------------------------ progress records

TEST_F(MainWindowTest, Status1RecordsMoveTheBarAndTheTextsOnTheTimer) {
  OpenAndInstall(tmp_.wide("g"));
  auto* bar = dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install");
  // Records only go into the shared store; the screen reads the store on the timer, which Tick()
  // fires.
  manager_.Report(eStatusPreparing);
  manager_.Report(eStatusDownloading, 1536, 1048576, 0.999);
  EXPECT_EQ(bar->GetValue(), 0);  // nothing before the tick
  Tick();
  // The ratio is truncated, not rounded: 0.999 gives 99.9, shown as 99.
  EXPECT_EQ(bar->GetValue(), 99);
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kDownloading + L"99%");
  // Sizes use 1024-based units with one decimal: 1536 bytes is 1.5KB and 1048576 bytes is 1.0MB.
  EXPECT_EQ(W(L"text_size_downloaded")->GetWindowText(), L"1.5KB");
  EXPECT_EQ(W(L"text_size_total")->GetWindowText(), L"1.0MB");
  for (auto name : {L"text_size_downloaded", L"text_size_total", L"text_size_delimiter"})
    EXPECT_TRUE(W(name)->IsVisible()) << WideToUtf8(name);
  // Laid out one after the other, each as wide as its text.
  auto d = W(L"text_size_downloaded")->GetWindowRect();
  auto s = W(L"text_size_delimiter")->GetWindowRect();
  auto t = W(L"text_size_total")->GetWindowRect();
  EXPECT_GT(d.Width(), 0);
  // The delimiter and the total each start 3 pixels after the right edge of the label before them,
  // so a longer text moves the following labels.
  EXPECT_EQ(s.left, d.right + 3);
  EXPECT_EQ(t.left, s.right + 3);

  // Only the latest record between two ticks is shown; a total of 0.
  manager_.Report(eStatusDownloading, 10, 20, 0.25);
  // This record replaces the one before it in the store, so the tick shows 0 and a total of 0
  // bytes prints as "0B".
  manager_.Report(eStatusDownloading, 0, 0, 0.0);
  Tick();
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kDownloading + L"0%");
  EXPECT_EQ(W(L"text_size_total")->GetWindowText(), L"0B");
  // A ratio out of every range shows as 0, without a fault.
  manager_.Report(eStatusDownloading, 1, 2, 1e300);
  Tick();
  EXPECT_EQ(bar->GetValue(), 0);
}

TEST_F(MainWindowTest, PreparingAndRefusedRecordsAreIgnored) {
  OpenAndInstall(tmp_.wide("g"));
  // Preparing, already-running and the unknown status 42 leave the initial text and page 1
  // unchanged across ticks.
  for (std::int32_t status : {std::int32_t{eStatusPreparing}, std::int32_t{eStatusAlreadyRunning}, std::int32_t{42}}) {
    manager_.Report(status);
    Tick();
    EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kInitText);
    EXPECT_EQ(Page(), 1);
  }
  // A record of another game is stored but never read: the tick shows a zero record.
  {
    GameDownloadProgressInfo other;
    other.gameId = 7;
    other.status = eStatusSucceeded;
    // The callback is called directly with the window's handle, as the manager would from its
    // thread, but with game id 7.
    CMainDlg::DownloadProgressCallback(hwnd_, other);
  }
  Tick();
  EXPECT_EQ(Page(), 1);
}

TEST_F(MainWindowTest, SuccessShowsTheFinishPageAndMakesBothShortcuts) {
  // Both success statuses must lead to the finish page and the same shortcuts.
  for (int status : {eStatusSucceeded, eStatusNothingToDownload}) {
    SCOPED_TRACE(status);
    // The desktop folder is emptied each round so the launchers read below are the ones this round
    // made.
    fs::remove_all(tmp_.path() / "desktop");
    fs::create_directories(tmp_.path() / "desktop");
    const std::wstring folder = tmp_.wide("inst " + std::to_string(status));
    OpenAndInstall(folder);
    // 3000 bytes shows as 2.9KB; the finish page keeps this text, as checked after success.
    manager_.Report(eStatusDownloading, 3000, 9000, 0.333);
    Tick();
    // The accelerator is a program with its run bit, the game a downloaded
    // file without one (here: not there at all).
    const std::string base = WideToUtf8(folder);
    fs::create_directories(base + "/vexoro");
    std::ofstream(base + "/vexoro/vexoro.exe") << "#!/bin/sh\n";
    // Mode 0755 sets the run bit, which decides how the accelerator's launcher is written.
    fs::permissions(base + "/vexoro/vexoro.exe", fs::perms(0755));
    // A ratio of 100 fills the bar to 100 on the finish page.
    manager_.Report(status, 0, 0, 100.0);
    Tick();
    EXPECT_EQ(Page(), 2);
    EXPECT_EQ(dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install")->GetValue(), 100);
    EXPECT_EQ(W(L"text_size_downloaded")->GetWindowText(), L"2.9KB");  // kept
    // On success the job is over and its record removed from the store.
    EXPECT_FALSE(dlg_->IsJobRunning());
    {
      // The store is read under the same lock that guards it for the callback, since records can
      // arrive from the manager's thread.
      CQVAutoLock lock(g_csDownloadProgress);
      EXPECT_TRUE(g_mapDownloadProgress.empty());
    }
    platform::DesktopLauncher acc, game;
    // The accelerator launcher's file name is compared as raw UTF-8 bytes.
    ASSERT_TRUE(platform::ReadDesktopLauncher(
        (tmp_.path() / "desktop" / "Vexoro\xE5\x8A\xA0\xE9\x80\x9F\xE5\x99\xA8.desktop").string(), &acc));
    ASSERT_TRUE(platform::ReadDesktopLauncher((tmp_.path() / "desktop" / "Brindle Wick.desktop").string(), &game));
    // The runnable accelerator is started directly with its "-e=7" argument, from its own folder.
    EXPECT_EQ(acc.command, (std::vector<std::string>{base + "/vexoro/vexoro.exe", "-e=7"}));
    EXPECT_EQ(acc.workingFolder, base + "/vexoro");
    // The game file has no run bit, so its launcher opens it through "gio open --" instead of
    // running it.
    EXPECT_EQ(game.command, (std::vector<std::string>{"gio", "open", "--", base + "/BrindleWick/Brindle Wick.exe"}));
    EXPECT_EQ(game.workingFolder, base + "/BrindleWick");
    // Shown once: the timer is gone and the store empty.
    manager_.Report(eStatusFailed);
    // Three ticks with a failure record change nothing: after success no timer reads the store any
    // more.
    Tick(3);
    EXPECT_EQ(Page(), 2);
    EXPECT_FALSE(W(L"btn_retry")->IsVisible());
    // Destroying the window ends the round so the next one opens a fresh window.
    dlg_.reset();
  }
}

TEST_F(MainWindowTest, FailureShowsRetryOnceAndRetryRestoresTheRunningLook) {
  OpenAndInstall(tmp_.wide("g"));
  manager_.Report(eStatusDownloading, 512, 4096, 0.125);
  Tick();
  // With 512 of 4096 bytes shown, the failure keeps the bar at 12 (0.125 gives 12.5, truncated).
  manager_.Report(eStatusFailed);
  Tick();
  EXPECT_FALSE(W(L"btn_stop")->IsVisible());
  EXPECT_TRUE(W(L"btn_retry")->IsVisible());
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kFailedText);
  // Failure switches the progress text to red (0xFF3333) and the stop button is swapped for retry.
  EXPECT_EQ(W(L"text_download_progress")->GetTextColor(), Rgb(0xFF, 0x33, 0x33));
  EXPECT_EQ(dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install")->GetValue(), 12);
  EXPECT_TRUE(dlg_->IsJobRunning());  // the job waits for a retry or a stop

  // The job is still running after a failure, so retry asks the manager to retry the same id: no
  // new start is recorded.
  Click(L"btn_retry");
  EXPECT_EQ(manager_.retryIds, std::vector<std::int32_t>{kGameId});
  EXPECT_EQ(manager_.starts.size(), 1u);
  EXPECT_TRUE(W(L"btn_stop")->IsVisible());
  EXPECT_FALSE(W(L"btn_retry")->IsVisible());
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kInitText);
  EXPECT_EQ(W(L"text_download_progress")->GetTextColor(), Rgb(255, 255, 255));
  // The bar and the sizes keep their last values until the next record.
  EXPECT_EQ(dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install")->GetValue(), 12);
  EXPECT_EQ(W(L"text_size_total")->GetWindowText(), L"4.0KB");
  // Ticks without a new record keep the initial text rather than showing the old failure again.
  Tick(2);
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kInitText);
  manager_.Report(eStatusDownloading, 4096, 4096, 0.5);
  Tick();
  // 0.5 is shown as 50%.
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kDownloading + L"50%");
}

TEST_F(MainWindowTest, AFinalHandlerFailureLooksLikeAFailureAndItsRetryStartsAgain) {
  OpenAndInstall(tmp_.wide("g"));
  manager_.Report(eStatusHandlerFailed);
  Tick();
  EXPECT_TRUE(W(L"btn_retry")->IsVisible());
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kFailedText);
  // A handler failure ends the job, unlike a plain failure.
  EXPECT_FALSE(dlg_->IsJobRunning());
  Click(L"btn_retry");
  // With no job running, retry starts the download again instead of calling the manager's retry.
  EXPECT_TRUE(manager_.retryIds.empty());
  ASSERT_EQ(manager_.starts.size(), 2u);  // the ended job's id is free: a new start
  EXPECT_TRUE(dlg_->IsJobRunning());
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick();
  EXPECT_EQ(Page(), 2);
}

TEST_F(MainWindowTest, AFinalRecordSentDuringTheStartIsNotLost) {
  // The hook reports a final record from inside the start call, before the window has finished
  // handling the start; the next tick must still show it.
  manager_.onStart = [](const FakeManager::Start& s) {
    GameDownloadProgressInfo info;
    info.gameId = kGameId;
    info.status = eStatusHandlerFailed;
    s.progress(s.userData, info);
  };
  OpenAndInstall(tmp_.wide("g"));
  Tick();
  EXPECT_TRUE(W(L"btn_retry")->IsVisible());
}

TEST_F(MainWindowTest, ARefusedStartKeepsTheRunningLookWithoutATimer) {
  // The manager refuses every start; the window still moves to the progress page.
  manager_.refuseStarts = true;
  OpenAndInstall(tmp_.wide("g"));
  EXPECT_EQ(Page(), 1);
  // A refused start leaves no running job and no timer, so ticks never change the initial text.
  EXPECT_FALSE(dlg_->IsJobRunning());
  Tick(3);
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kInitText);
}

// ------------------------------------------------------------ stop and clean-up

TEST_F(MainWindowTest, AConfirmedStopWaitsForStatus4ThenCleansTheInstallFolder) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "BrindleWick" / "data" / "level.dat", "1");
  WriteFile(install / "vexoro" / "vexoro.exe", "2");
  fs::create_directories(tmp_.path() / "outside");
  // A link inside the game's folder points outside the install folder; clean-up must remove the
  // link without deleting what it points to.
  fs::create_directory_symlink(tmp_.path() / "outside", install / "BrindleWick" / "link");
  WriteFile(tmp_.path() / "outside" / "keep.txt", "keep");

  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].message, kConfirmStop);
  EXPECT_EQ(boxes_[0].mode, 0);
  EXPECT_EQ(boxes_[0].okText, kOk);
  EXPECT_EQ(boxes_[0].cancelText, kCancel);
  EXPECT_TRUE(boxes_[0].okVisible && boxes_[0].cancelVisible);
  // Only the confirmed answer stops the job, by the game's id.
  EXPECT_EQ(manager_.stopIds, std::vector<std::int32_t>{kGameId});
  EXPECT_TRUE(W(L"btn_stop")->IsDisabled());
  EXPECT_EQ(W(L"btn_stop")->GetWindowText(), kStoppingText);
  // The timer is gone: records are stored but not shown.
  manager_.Report(eStatusDownloading, 1, 2, 0.5);
  Tick(2);
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kInitText);

  // Status 4 comes from the job's thread as a posted copy.
  std::thread job([&] { manager_.Report(eStatusStopped); });
  job.join();
  {
    CQVAutoLock lock(g_csDownloadProgress);
    EXPECT_TRUE(g_mapDownloadProgress.empty());
  }
  // Pump() dispatches the posted copy; only then does the window go back to page 0 and clean up.
  Pump();
  EXPECT_EQ(Page(), 0);
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
  EXPECT_EQ(W(L"btn_stop")->GetWindowText(), kStopText);
  // The game's and the accelerator's subfolders are removed, then the install folder, which is
  // empty by then.
  EXPECT_FALSE(fs::exists(install));  // both subfolders, then the empty folder
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside" / "keep.txt"));
  // A stop leaves the window open, unlike an exit.
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_FALSE(dlg_->IsJobRunning());
}

// The install button was hovered when its click hid page 0; back on page 0
// after a confirmed stop, with the pointer never moved again (it was last
// over the message box), it is drawn as it is when nothing is hovered.
TEST_F(MainWindowTest, BackOnTheFirstPageAfterAStopNothingIsDrawnHovered) {
  // The button's pixels in a window's drawing.
  auto pixels = [](SOUI::SHostWnd& wnd) {
    // The window is drawn into a cairo image surface and the button's rectangle is copied row by
    // row.
    cairo_surface_t* s = wnd.Render();
    const kit::Rect r = wnd.FindChildByName(L"btn_install")->GetWindowRect();
    std::vector<std::uint32_t> out;
    for (int y = r.top; y < r.bottom; ++y) {
      // Rows are found by the surface's stride, which can be wider than the row's pixels, and each
      // pixel is read as 32 bits.
      const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                               y * cairo_image_surface_get_stride(s));
      out.insert(out.end(), row + r.left, row + r.right);
    }
    return out;
  };
  // A separate window from the same layout gives the reference drawing with nothing hovered.
  SOUI::SHostWnd fresh(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(fresh.Create(nullptr), nullptr);
  const auto normal = pixels(fresh);
  // The click leaves the pointer over the button, so it stays hovered.
  kittest::Click(fresh.m_hWnd, fresh.FindChildByName(L"btn_install"));
  ASSERT_TRUE(fresh.FindChildByName(L"btn_install")->IsHover());
  // If the hover look were drawn like the normal one, the final comparison would prove nothing.
  ASSERT_NE(pixels(fresh), normal) << "the hover look is not drawn differently";
  ::DestroyWindow(fresh.m_hWnd);

  OpenAndInstall(tmp_.wide("g"));
  ASSERT_EQ(Page(), 1);
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  manager_.Report(eStatusStopped);
  Pump();
  ASSERT_EQ(Page(), 0);
  SOUI::SWindow* install = W(L"btn_install");
  EXPECT_FALSE(install->IsHover());
  EXPECT_EQ(install->GetState(), SOUI::WndState_Normal);
  // After the stop no widget may be left as the hovered one, or its hover look would stay drawn.
  EXPECT_EQ(dlg_->GetHoverWidget(), nullptr);
  EXPECT_TRUE(pixels(*dlg_) == normal) << "the install button is not drawn as when nothing is hovered";
}

TEST_F(MainWindowTest, TheCleanUpKeepsTheInstallFolderWhenOtherFilesAreLeft) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "BrindleWick" / "game.bin", "1");
  // A file that is not the game's stays, so the install folder is kept and only the game's
  // subfolder goes.
  WriteFile(install / "readme.txt", "mine");
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  manager_.Report(eStatusStopped);
  Pump();
  EXPECT_FALSE(fs::exists(install / "BrindleWick"));
  EXPECT_TRUE(fs::exists(install / "readme.txt"));
}

TEST_F(MainWindowTest, ACancelledStopChangesNothing) {
  // Both the cancel button and the box's own close button count as a refusal.
  for (const wchar_t* button : {L"btn_cancel", L"btn_close"}) {
    SCOPED_TRACE(WideToUtf8(button));
    manager_.stopIds.clear();
    OpenAndInstall(tmp_.wide("g"));
    AnswerBox(button);
    Click(L"btn_stop");
    EXPECT_TRUE(manager_.stopIds.empty());
    EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
    manager_.Report(eStatusDownloading, 1, 4, 0.25);
    // A refused stop leaves the timer running, so the record shows after the tick.
    Tick();  // the timer still runs
    EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kDownloading + L"25%");
    dlg_.reset();
  }
}

TEST_F(MainWindowTest, RecordsKeepArrivingWhileABoxIsOpen) {
  OpenAndInstall(tmp_.wide("g"));
  // The job finishes while the stop confirmation is open: the finish page
  // shows at once, and the late OK has nothing to stop.
  AnswerBox(L"btn_ok", 1000, [&] { manager_.Report(eStatusSucceeded, 0, 0, 100.0); });
  Click(L"btn_stop");
  // The finish page came while the box was open, and the late OK stopped nothing.
  EXPECT_EQ(Page(), 2);
  EXPECT_TRUE(manager_.stopIds.empty());
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
}

TEST_F(MainWindowTest, AJobThatEndsWithoutSeeingTheStopStillEndsTheWait) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "BrindleWick" / "game.bin", "1");
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  // The tick here drives the wait for the stop; a final record other than 4 ends that wait just as
  // 4 does.
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);  // finished before it saw the stop: no status 4
  Tick();
  EXPECT_EQ(Page(), 0);
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
  // Ending the wait this way also returns to page 0 and cleans the install folder.
  EXPECT_FALSE(fs::exists(install));
}

TEST_F(MainWindowTest, AFailureWhileTheStopQuestionIsOpenThenAConfirmedStopKeepsTheStoppingLook) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "BrindleWick" / "game.bin", "1");
  // Status 3 is shown while the question is open; then the user confirms.
  AnswerBox(L"btn_ok", 1000, [&] { manager_.Report(eStatusFailed); });
  Click(L"btn_stop");
  EXPECT_EQ(manager_.stopIds, std::vector<std::int32_t>{kGameId});
  // The confirmed stop outranks the failure shown before: the stopping look returns and retry is
  // hidden.
  EXPECT_TRUE(dlg_->IsStopPending());
  EXPECT_TRUE(W(L"btn_stop")->IsVisible());
  EXPECT_TRUE(W(L"btn_stop")->IsDisabled());
  EXPECT_EQ(W(L"btn_stop")->GetWindowText(), kStoppingText);
  EXPECT_FALSE(W(L"btn_retry")->IsVisible());

  // A retry that still gets through starts nothing and changes no look.
  dlg_->OnBtnRetry();
  EXPECT_TRUE(manager_.retryIds.empty());
  EXPECT_EQ(manager_.starts.size(), 1u);
  EXPECT_TRUE(W(L"btn_stop")->IsDisabled());
  EXPECT_EQ(W(L"btn_stop")->GetWindowText(), kStoppingText);
  manager_.Report(eStatusDownloading, 1, 2, 0.5);
  Tick(2);  // no timer 80: nothing is shown
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kFailedText);

  // Status 4 ends the stop wait; the window returns to page 0 and cleans up.
  manager_.Report(eStatusStopped);
  Pump();
  EXPECT_EQ(Page(), 0);
  EXPECT_FALSE(dlg_->IsStopPending());
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
  EXPECT_FALSE(fs::exists(install));
  // Timer 80 does not run on page 0: a record left in the store stays unshown.
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick(3);
  EXPECT_EQ(Page(), 0);
}

// A start refused with status 7: the stop goes to whichever job holds the id,
// as after any start.
TEST_F(MainWindowTest, AStopAfterARefusedStartStopsTheIdAndEndsWithoutStatus4) {
  const fs::path install = tmp_.path() / "install";
  manager_.refuseStarts = true;
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "BrindleWick" / "game.bin", "1");
  // A refused start is remembered, so a stop can be sent without a job this window started.
  EXPECT_TRUE(dlg_->IsStartRefused());
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  EXPECT_EQ(manager_.stopIds, std::vector<std::int32_t>{kGameId});
  EXPECT_TRUE(W(L"btn_stop")->IsDisabled());
  EXPECT_EQ(W(L"btn_stop")->GetWindowText(), kStoppingText);
  // The job that held the id was in its end step: no 4 comes, the window
  // still returns to page 0 and cleans up as after a stop.
  Tick();
  EXPECT_EQ(Page(), 0);
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
  EXPECT_EQ(W(L"btn_stop")->GetWindowText(), kStopText);
  EXPECT_FALSE(fs::exists(install));
  EXPECT_FALSE(dlg_->IsStopPending());
  // Both flags are cleared so the next install starts from a clean state.
  EXPECT_FALSE(dlg_->IsStartRefused());

  // The next start is accepted; a late 4 of the old job never ends it.
  manager_.refuseStarts = false;
  // The field still holds the same folder, so this start uses the install folder again.
  Click(L"btn_install");
  ASSERT_EQ(manager_.starts.size(), 2u);
  EXPECT_EQ(Page(), 1);
  WriteFile(install / "BrindleWick" / "game.bin", "2");
  // A 4 arriving after a new accepted start is ignored: the new job keeps running and its files
  // stay.
  std::thread late([&] { manager_.Report(eStatusStopped); });
  late.join();
  Pump();
  Tick();
  EXPECT_EQ(Page(), 1);
  EXPECT_TRUE(dlg_->IsJobRunning());
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
  EXPECT_TRUE(fs::exists(install / "BrindleWick" / "game.bin"));
  manager_.Report(eStatusDownloading, 1, 4, 0.25);
  Tick();  // timer 80 runs for the new start
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), kDownloading + L"25%");
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick();
  EXPECT_EQ(Page(), 2);
}

TEST_F(MainWindowTest, AStopAfterARefusedStartTakesTheStatus4OfTheJobThatHeldTheId) {
  manager_.refuseStarts = true;
  OpenAndInstall(tmp_.wide("g"));
  // The holder was still in its passes: it answers the stop with 4 at once.
  manager_.onStop = [&] {
    std::thread job([&] { manager_.Report(eStatusStopped); });
    job.join();
  };
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  Pump();
  EXPECT_EQ(Page(), 0);
  EXPECT_FALSE(W(L"btn_stop")->IsDisabled());
  EXPECT_FALSE(dlg_->IsStopPending());
}

TEST_F(MainWindowTest, LeavingAfterARefusedStartStopsTheIdToo) {
  manager_.refuseStarts = true;
  OpenAndInstall(tmp_.wide("g"));
  AnswerBox(L"btn_ok");
  // Exit after a refused start stops the id too and hides the window while it waits.
  Click(L"btn_close1");
  EXPECT_EQ(manager_.stopIds, std::vector<std::int32_t>{kGameId});
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  // No 4 can come from the job that held the id, so the tick ends the wait and destroys the
  // window.
  Tick();  // no 4 can come: the window goes at the stop watch
  EXPECT_FALSE(IsWindow(hwnd_));

  // Closed without a question: the id is stopped before the services go.
  OpenAndInstall(tmp_.wide("h"));
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  // Clearing after the close keeps only what destroying the window object does: stop first, then
  // release.
  manager_.calls.clear();
  dlg_.reset();
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"stop", "release"}));
}

// ------------------------------------------------------------ closing

TEST_F(MainWindowTest, AConfirmedExitHidesStopsAndDestroysOnStatus4) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  WriteFile(install / "vexoro" / "vexoro.exe", "2");
  AnswerBox(L"btn_ok");
  // The exit question is answered with OK, labelled with the exit text.
  Click(L"btn_close1");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].message, kConfirmExit);
  EXPECT_EQ(boxes_[0].okText, kExit);
  EXPECT_EQ(boxes_[0].cancelText, kCancel);
  EXPECT_TRUE(dlg_->IsExitPending());
  // A confirmed exit hides the window at once but keeps it until the stop is answered.
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_EQ(manager_.stopIds, std::vector<std::int32_t>{kGameId});
  EXPECT_TRUE(IsWindow(hwnd_));
  manager_.Report(eStatusStopped);
  Pump();
  // Status 4 destroys the window after page 0 and the clean-up.
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(Page(), 0);  // page 0 and the clean-up came first
  EXPECT_FALSE(fs::exists(install));
}

TEST_F(MainWindowTest, ClosePathsAskOnlyOnTheProgressPage) {
  struct Case {
    std::string name;
    int page;  // 0, 1 (running), 2
    std::function<void(MainWindowTest*)> close;
    bool asks;
  } cases[] = {
      {"btn_close", 0, [](MainWindowTest* t) { t->Click(L"btn_close"); }, false},
      {"btn_close2", 2, [](MainWindowTest* t) { t->Click(L"btn_close2"); }, false},
      {"SC_CLOSE page 0", 0, [](MainWindowTest* t) { SendMessageW(t->hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
      {"SC_CLOSE page 2", 2, [](MainWindowTest* t) { SendMessageW(t->hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
      {"desktop close page 0", 0,
       [](MainWindowTest* t) {
         kit::InputEvent e;
         e.type = kit::InputEvent::Type::CloseRequest;
         kit::DeliverInput(t->hwnd_, e);
       },
       false},
      {"WM_CLOSE page 1", 1, [](MainWindowTest* t) { SendMessageW(t->hwnd_, WM_CLOSE, 0, 0); }, false},
      {"btn_close1", 1, [](MainWindowTest* t) { t->Click(L"btn_close1"); }, true},
      {"SC_CLOSE page 1", 1, [](MainWindowTest* t) { SendMessageW(t->hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
      {"desktop close page 1", 1,
       [](MainWindowTest* t) {
         kit::InputEvent e;
         e.type = kit::InputEvent::Type::CloseRequest;
         kit::DeliverInput(t->hwnd_, e);
       },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    if (c.page == 0) {
      Open();
    } else {
      OpenAndInstall(tmp_.wide("g"));
      if (c.page == 2) {
        manager_.Report(eStatusSucceeded, 0, 0, 100.0);
        Tick();
      }
    }
    ASSERT_EQ(Page(), c.page);
    // Every question is cancelled, so a close that asks keeps the window and one that does not ask
    // destroys it.
    AnswerBox(L"btn_cancel");
    c.close(this);
    EXPECT_EQ(boxes_.size(), c.asks ? 1u : 0u);
    EXPECT_EQ(IsWindow(hwnd_) != FALSE, c.asks);  // a cancelled question keeps it
    answers_.clear();
    dlg_.reset();
  }
}

TEST_F(MainWindowTest, SystemCommandsOtherThanCloseGoToTheHostWindow) {
  OpenAndInstall(tmp_.wide("g"));
  Click(L"btn_min1");
  // The minimize button reaches the host window, which minimizes without closing.
  EXPECT_TRUE(kit_->backend->State(hwnd_)->minimized);
  EXPECT_TRUE(IsWindow(hwnd_));
  // SC_CLOSE with low bits set is not SC_CLOSE to the window: passed on, the
  // host closes without asking.
  SendMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE | 0x2, 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(MainWindowTest, AnExitConfirmedAfterTheJobEndedClosesAtOnce) {
  OpenAndInstall(tmp_.wide("g"));
  // A handler failure ended the job, so a confirmed exit has nothing to stop and closes at once.
  manager_.Report(eStatusHandlerFailed);
  Tick();
  AnswerBox(L"btn_ok");
  Click(L"btn_close1");
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_TRUE(manager_.stopIds.empty());

  // The job finishes while the exit question is open.
  OpenAndInstall(tmp_.wide("h"));
  // The job finishes while the exit question is open; OK then closes at once without waiting for a
  // 4.
  AnswerBox(L"btn_ok", 1000, [&] { manager_.Report(eStatusSucceeded, 0, 0, 100.0); });
  Click(L"btn_close1");
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(MainWindowTest, ClosingWhileAJobRunsStopsItBeforeTheServicesGo) {
  OpenAndInstall(tmp_.wide("g"));
  // WM_CLOSE destroys the window without a question; the running job is stopped only when the
  // window object goes.
  SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd_));
  manager_.calls.clear();
  dlg_.reset();
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"stop", "release"}));

  // With no download started, destroying the window object releases the services without a stop.
  Open();  // no download: only the release
  manager_.calls.clear();
  dlg_.reset();
  EXPECT_EQ(manager_.calls, (std::vector<std::string>{"release"}));
}

TEST_F(MainWindowTest, AStopRecordStillQueuedWhenTheWindowGoesIsFreed) {
  OpenAndInstall(tmp_.wide("g"));
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  manager_.Report(eStatusStopped);  // posted, not yet dispatched
  DestroyWindow(hwnd_);             // dropped with the window: the kit frees it (ASan checks)
  manager_.Report(eStatusStopped);  // the window is gone: nothing is posted
  // After the window is gone nothing is left for the pump to dispatch.
  EXPECT_EQ(kit::PumpPending(), 0);
}

// ------------------------------------------------------------ launching

TEST_F(MainWindowTest, StartGameLaunchesFromItsFolderAndCloses) {
  // A folder name with quotes and "$(x)" never reaches the command's parameters: only the file
  // name goes there, the folder is passed as the working folder.
  const fs::path install = tmp_.path() / "in \"q\" $(x)";
  WriteFile(install / "BrindleWick" / "Brindle Wick.exe", "game");
  OpenAndInstall(Utf8ToWide(install.string()));
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick();
  Click(L"btn_start_game");
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].owner, nullptr);
  EXPECT_EQ(launches_[0].op, L"open");
  EXPECT_EQ(launches_[0].file, L"cmd");
  // "cmd /c Start" takes its first quoted argument as a window title, so the empty "" comes before
  // the file name.
  EXPECT_EQ(launches_[0].params, L"/c Start \"\" \"Brindle Wick.exe\"");
  EXPECT_EQ(launches_[0].dir, Utf8ToWide((install / "BrindleWick").string()));
  // The console of cmd is started hidden.
  EXPECT_EQ(launches_[0].show, SW_HIDE);
  // Starting the game closes the window.
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(MainWindowTest, StartGameClosesEvenWhenTheGameIsMissing) {
  OpenAndInstall(tmp_.wide("empty"));
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick();
  Click(L"btn_start_game");
  // A missing game starts nothing, yet the window still closes.
  EXPECT_TRUE(launches_.empty());
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(MainWindowTest, StartAcceleratorLaunchesWithoutArgumentsAndStaysOpen) {
  const fs::path install = tmp_.path() / "install";
  OpenAndInstall(Utf8ToWide(install.string()));
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick();
  // The accelerator file does not exist yet, so this click starts nothing.
  Click(L"btn_start_acc");  // missing: nothing starts
  EXPECT_TRUE(launches_.empty());
  WriteFile(install / "vexoro" / "vexoro.exe", "acc");
  Click(L"btn_start_acc");
  Click(L"btn_start_acc");
  ASSERT_EQ(launches_.size(), 2u);
  // Each click launches again, only by file name from the accelerator's folder, and the window
  // stays on the finish page.
  EXPECT_EQ(launches_[1].params, L"/c Start \"\" \"vexoro.exe\"");
  EXPECT_EQ(launches_[1].dir, Utf8ToWide((install / "vexoro").string()));
  EXPECT_TRUE(IsWindow(hwnd_));
  EXPECT_EQ(Page(), 2);
}

// ------------------------------------------------------------ telemetry

void ExpectEvent(const std::optional<Event>& e, const std::string& id, const std::string& source = "") {
  // Each datagram carries its name under "_x" and the event id, never integers; a source adds a
  // third string.
  ASSERT_TRUE(e.has_value()) << "no datagram for " << id;
  EXPECT_EQ(e->strings.at("_x"), "vexoro_event_track");
  EXPECT_EQ(e->strings.at("x_event_id"), id);
  EXPECT_TRUE(e->ints.empty());
  if (source.empty()) {
    EXPECT_EQ(e->strings.size(), 2u);
  } else {
    EXPECT_EQ(e->strings.size(), 3u);
    EXPECT_EQ(e->strings.at("x_source"), source);
  }
}

TEST_F(MainWindowTest, EveryWindowEventReachesTheCollector) {
  TelemetryListener collector;
  ASSERT_TRUE(collector.ok()) << collector.Error();
  // Only with withReporter_ set does the window send events to the listening collector.
  withReporter_ = true;
  // The launch event does not depend on the default folder.
  ScopedEnv pf("ProgramFiles(x86)", std::nullopt);  // the launch event comes anyway
  const fs::path install = tmp_.path() / "install";
  WriteFile(install / "BrindleWick" / "Brindle Wick.exe", "game");
  OpenAndInstall(Utf8ToWide(install.string()));
  manager_.Report(eStatusSucceeded, 0, 0, 100.0);
  Tick();
  Click(L"btn_start_acc");
  Click(L"btn_start_game");
  // Events arrive in the order they happened: launch, install begin, success, then one click event
  // per launch button.
  ExpectEvent(collector.Next(), "brindle_downloader_launch");
  ExpectEvent(collector.Next(), "brindle_downloader_install_begin");
  ExpectEvent(collector.Next(), "brindle_downloader_install_success");
  ExpectEvent(collector.Next(), "brindle_downloader_launch_btn_click", "acc");
  ExpectEvent(collector.Next(), "brindle_downloader_launch_btn_click", "start game");
  // Nothing more, read once the window object and its reporter have gone:
  // the reporter's worker finishes the event it holds, or takes the one
  // still queued, before it joins.
  dlg_.reset();
  // After the reporter has gone, a further read with a short wait finds nothing.
  EXPECT_FALSE(collector.Next(300).has_value());
}

TEST_F(MainWindowTest, StopsRetriesFailuresAndRefusedFoldersSendNoEvent) {
  TelemetryListener collector;
  ASSERT_TRUE(collector.ok()) << collector.Error();
  withReporter_ = true;
  Open();
  ExpectEvent(collector.Next(), "brindle_downloader_launch");
  AnswerBox(L"btn_ok");
  SetField(L"");
  // An empty field is refused and sends no install event.
  Click(L"btn_install");  // refused folder
  SetField(tmp_.wide("g"));
  Click(L"btn_install");
  ExpectEvent(collector.Next(), "brindle_downloader_install_begin");
  manager_.Report(eStatusFailed);
  // The failure, the retry and the confirmed stop that follow send no events.
  Tick();
  Click(L"btn_retry");
  AnswerBox(L"btn_ok");
  Click(L"btn_stop");
  manager_.Report(eStatusStopped);
  Pump();
  ASSERT_EQ(Page(), 0);
  // Every accepted install sends it again, also one the manager refuses.
  manager_.refuseStarts = true;
  Click(L"btn_install");
  ExpectEvent(collector.Next(), "brindle_downloader_install_begin");
  // Destroying the window object lets its reporter send what the last click gave it before it
  // joins.
  dlg_.reset();  // its reporter handles what the last click gave it, then joins
  EXPECT_FALSE(collector.Next(300).has_value());
}

}  // namespace
}  // namespace wintest
