// The program's entry, headless: the current folder, the window opened
// normal and centred whatever the command line and show command say, the
// launch event, and the loop's value once the window is gone.
#include <limits.h>
#include <unistd.h>

#include "installer/entry.h"
#include "installer/tests/window_test_support.h"
#include "platform/fs.h"

namespace wintest {
namespace {

TEST(ProgramEntry, OpensTheWindowCentredAndNormalAndReturnsWhenItIsGone) {
  TempDir tmp;
  ScopedEnv pf("ProgramFiles(x86)", (tmp.path() / "pf").string());
  TelemetryListener collector;
  ASSERT_TRUE(collector.ok()) << collector.Error();
  kit::DiscardQuit();
  auto backend = std::make_shared<kit::HeadlessBackend>(true);
  backend->SetWorkArea(kit::Rect{100, 50, 1380, 850});
  kit::InstallBackend(backend);
  char oldCwd[PATH_MAX];
  ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);

  HWND main = nullptr;
  bool visible = false, minimized = true;
  RECT rect{};
  std::string cwd;
  std::wstring field;
  {
    Scheduler helper;  // not shown, so the main window has no parent
    helper.At(100, [&] {
      main = GetActiveWindow();
      visible = IsWindowVisible(main);
      minimized = backend->State(main)->minimized;
      GetWindowRect(main, &rect);
      char buf[PATH_MAX];
      if (getcwd(buf, sizeof buf)) cwd = buf;
      auto* dlg = dynamic_cast<CMainDlg*>(kit::TargetOf(main));
      if (dlg) field = dlg->GetInstallDir();
      EXPECT_EQ(kit::OwnerOf(main), nullptr);
      PostMessageW(main, WM_CLOSE, 0, 0);
    });
    wchar_t commandLine[] = L"/S --minimized";
    const int result = wWinMain(nullptr, nullptr, commandLine, SW_SHOWMINIMIZED);
    EXPECT_EQ(result, 0);
  }
  ASSERT_EQ(chdir(oldCwd), 0);
  kit::InstallBackend(nullptr);

  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_TRUE(visible);
  EXPECT_FALSE(minimized);
  EXPECT_EQ(rect.left, 100 + (1280 - 844) / 2);
  EXPECT_EQ(rect.top, 50 + (800 - 522) / 2);
  EXPECT_EQ(rect.right - rect.left, 844);
  EXPECT_EQ(rect.bottom - rect.top, 522);
  EXPECT_EQ(cwd, fs::path(platform::ExecutablePath()).parent_path().string());
  EXPECT_EQ(field, Utf8ToWide((tmp.path() / "pf").string()) + L"/Brindle Wick");
  EXPECT_EQ(kit::LiveWindowCount(), 0);

  auto launch = collector.Next();
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(launch->strings.at("x_event_id"), "brindle_downloader_launch");
}

}  // namespace
}  // namespace wintest
