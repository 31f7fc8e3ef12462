// The progress page redraws only what changed: timer 80 keeps showing the
// latest record five times a second, and while that record stays the same
// (a long CRC check, a stalled transfer) the window asks for no redraw.
#include "installer/tests/window_test_support.h"

namespace wintest {
namespace {

class RedrawTest : public WindowFixture {
 protected:
  int Invalidations() {
    auto state = kit_->backend->State(hwnd_);
    return state ? state->invalidations : -1;
  }
};

TEST_F(RedrawTest, AnIdleProgressPageAsksForNoRedraw) {
  OpenAndInstall(tmp_.wide("g"));
  ASSERT_EQ(Page(), 1);
  // Nothing stored yet, then a preparing record: nothing to show.
  int before = Invalidations();
  Tick(5);
  manager_.Report(eStatusPreparing);
  Tick(5);
  EXPECT_EQ(Invalidations(), before);

  // The first status-1 record shows the sizes, even when their texts are the
  // ones the hidden widgets held already.
  manager_.Report(eStatusDownloading, 0, 0, 0.0);
  Tick();
  EXPECT_GT(Invalidations(), before);
  for (auto name : {L"text_size_downloaded", L"text_size_total", L"text_size_delimiter"})
    EXPECT_TRUE(W(name)->IsVisible()) << WideToUtf8(name);
  EXPECT_EQ(W(L"text_size_total")->GetWindowText(), L"0B");

  // The same record for two seconds: no redraw at all.
  manager_.Report(eStatusDownloading, 1536, 1048576, 0.25);
  Tick();
  before = Invalidations();
  Tick(10);
  EXPECT_EQ(Invalidations(), before);
  // Records that differ only in what the window does not show (bytes within
  // the same tenth of a KB, a ratio within the same percent) change nothing.
  manager_.Report(eStatusDownloading, 1540, 1048576, 0.2549);
  Tick(3);
  EXPECT_EQ(Invalidations(), before);
  EXPECT_EQ(W(L"text_download_progress")->GetWindowText(), L"\u6B63\u5728\u4E0B\u8F7D25%");
}

TEST_F(RedrawTest, EveryChangeOfAShownFigureRedrawsAndLaysOutAgain) {
  OpenAndInstall(tmp_.wide("g"));
  auto* bar = dlg_->FindChildByName2<SOUI::SProgress>(L"progress_download_install");
  manager_.Report(eStatusDownloading, 1536, 1048576, 0.25);
  Tick();

  struct Case {
    const char* what;
    std::uint64_t done, total;
    double ratio;
    const wchar_t* downloaded;
    const wchar_t* total_text;
    int percent;
  };
  const Case cases[] = {
      {"the percentage", 1536, 1048576, 0.26, L"1.5KB", L"1.0MB", 26},
      {"the downloaded size", 2048, 1048576, 0.26, L"2.0KB", L"1.0MB", 26},
      {"the total size", 2048, 2097152, 0.26, L"2.0KB", L"2.0MB", 26},
      {"a longer downloaded text", 1000ull << 20, 2ull << 30, 0.75, L"1000.0MB", L"2.0GB", 75},
      {"everything back", 0, 0, 0.0, L"0B", L"0B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = Invalidations();
    manager_.Report(eStatusDownloading, c.done, c.total, c.ratio);
    Tick();
    EXPECT_GT(Invalidations(), before);
    EXPECT_EQ(bar->GetValue(), c.percent);
    EXPECT_EQ(W(L"text_size_downloaded")->GetWindowText(), c.downloaded);
    EXPECT_EQ(W(L"text_size_total")->GetWindowText(), c.total_text);
    // The three size texts follow one another, each as wide as its text.
    auto d = W(L"text_size_downloaded")->GetWindowRect();
    auto s = W(L"text_size_delimiter")->GetWindowRect();
    auto t = W(L"text_size_total")->GetWindowRect();
    EXPECT_EQ(s.left, d.right + 3);
    EXPECT_EQ(t.left, s.right + 3);
    // And then it rests again.
    const int shown = Invalidations();
    Tick(5);
    EXPECT_EQ(Invalidations(), shown);
  }
}

}  // namespace
}  // namespace wintest
