// The desktop backend on a real X display (the test script's Xvfb, no window
// manager): windows found by their titles, clicks and typing through
// xdotool, screenshots through ImageMagick's import.
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/temp_dir.h"
#include "kit/gtk/gtk_backend.h"
#include "kit/gtk/tests/desktop_harness.h"
#include "kit/gtk/tests/x11_helpers.h"
#include "kit/shell_browse.h"
#include "kit/simple_wnd.h"
#include "kit/tests/loop_deadline.h"
#include "kit/wnd_core.h"
#include "platform/codepage.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr UINT kMsgPing = WM_USER + 7;

// A window whose drawing is a fixed picture and which records what reaches
// it. A press and release inside kButton count as one click.
class TestWnd : public SOUI::CSimpleWnd {
 public:
  static constexpr kit::Rect kButton{40, 30, 120, 70};

  ~TestWnd() override {
    if (surface_) cairo_surface_destroy(surface_);
  }

  HWND Create(const std::string& title, int width, int height, HWND owner = nullptr,
              bool modal = false, const std::string& className = "testWindow") {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface_);
    // A translucent background (more than half opaque, so the window's
    // shape without a compositor keeps it), an opaque button and a few bands.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0.2, 0.4, 0.8, 0.6);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0.9, 0.1, 0.1, 1.0);
    cairo_rectangle(cr, kButton.left, kButton.top, kButton.Width(), kButton.Height());
    cairo_fill(cr);
    for (int i = 0; i < 4; ++i) {
      cairo_set_source_rgba(cr, 0.1 * i, 0.9, 0.3, 0.25 * (i + 1));
      cairo_rectangle(cr, 10 + 40 * i, height - 30, 30, 20);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface_);

    kit::WindowOptions o;
    o.native.width = width;
    o.native.height = height;
    o.native.title = title;
    o.native.wmClassName = className;
    o.native.wmClassClass = "SOUIHOST";
    o.native.translucent = true;
    o.native.owner = owner;
    o.native.modal = modal;
    o.native.icons = icons;
    return CreateNative(o);
  }

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    messages.push_back(msg);
    if (msg == WM_SYSCOMMAND) sysCommands.push_back(wp);
    if (msg == WM_TIMER) ++timerTicks;
    if (msg == kMsgPing) {
      pinged = true;
      if (onPing) onPing();
    }
    if (msg == WM_SYSCOMMAND && wp == SC_CLOSE && keepOnClose) return 0;
    return DefWindowProc(msg, wp, lp);
  }

  void HandleInput(HWND hwnd, const kit::InputEvent& e) override {
    using T = kit::InputEvent::Type;
    switch (e.type) {
      case T::MouseMove:
        lastMove = {e.x, e.y};
        break;
      case T::MouseDown:
        ++presses;
        pressedInButton = kButton.Contains(e.x, e.y);
        // A caption: the desktop moves the window from here on.
        if (dragOnPress) kit::Backend()->BeginMoveDrag(hwnd, e.rootX, e.rootY, e.timeMs);
        break;
      case T::MouseUp:
        if (pressedInButton && kButton.Contains(e.x, e.y)) ++clicks;
        pressedInButton = false;
        break;
      case T::Text:
        typed += e.text;
        break;
      case T::KeyDown:
        keys.push_back(e.key);
        if (e.key == kit::InputEvent::kKeyBackspace && !typed.empty()) typed.pop_back();
        if ((e.modifiers & kit::InputEvent::kControl) && e.key == 'C') {
          kit::Backend()->SetClipboardText(typed);
        }
        if ((e.modifiers & kit::InputEvent::kControl) && e.key == 'V') {
          typed += kit::Backend()->GetClipboardText().value_or("");
        }
        break;
      case T::FocusIn:
        focused = true;
        break;
      case T::FocusOut:
        focused = false;
        break;
      default:
        break;
    }
  }

  cairo_surface_t* RenderSurface(HWND) override { return surface_; }
  cairo_surface_t* surface() const { return surface_; }

  std::vector<UINT> messages;
  std::vector<WPARAM> sysCommands;
  std::pair<int, int> lastMove{-1, -1};
  bool pressedInButton = false;
  bool dragOnPress = false;
  int presses = 0;
  int clicks = 0;
  std::string typed;
  std::vector<int> keys;
  bool focused = false;
  int timerTicks = 0;
  bool pinged = false;
  std::function<void()> onPing;
  bool keepOnClose = false;
  std::vector<kit::IconImage> icons;

 private:
  cairo_surface_t* surface_ = nullptr;
};

}  // namespace

namespace x11test {
std::ostream& operator<<(std::ostream& out, const ShapeRect& r) {
  return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}
}  // namespace x11test

namespace {

class DesktopTest : public desktoptest::DesktopHarness {};

// Whether a folder chooser's current folder reads as `folder`. GTK takes a
// new folder only once it has read it on a worker thread; until then the
// chooser answers with the folder it had.
bool ShowsFolder(GtkWidget* chooser, const std::string& folder) {
  gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  const bool same = current && folder == current;
  g_free(current);
  return same;
}

TEST_F(DesktopTest, WindowIsUndecoratedCentredAndFoundByTitleAndClass) {
  TestWnd wnd;
  std::string title = UniqueTitle("centred");
  cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  wnd.icons = {{16, small}, {32, big}};
  HWND h = wnd.Create(title, 400, 300);
  cairo_surface_destroy(small);
  cairo_surface_destroy(big);
  ASSERT_NE(h, nullptr);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow(title);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(std::stoul(id), Xid(h));

  kit::Rect work = backend_->WorkArea(h);
  auto g = Geometry(id);
  EXPECT_EQ(g["WIDTH"], 400);
  EXPECT_EQ(g["HEIGHT"], 300);
  EXPECT_EQ(g["X"], work.left + (work.Width() - 400) / 2);
  EXPECT_EQ(g["Y"], work.top + (work.Height() - 300) / 2);

  GtkWindow* win = GTK_WINDOW(backend_->NativeWindow(h));
  EXPECT_FALSE(gtk_window_get_decorated(win));
  GList* iconList = gtk_window_get_icon_list(win);
  EXPECT_EQ(g_list_length(iconList), 2u);
  g_list_free(iconList);  // the list is ours; its icons stay the window's, unreferenced
  EXPECT_EQ(x11test::ClassHint(Xid(h)), std::make_pair(std::string("testWindow"), std::string("SOUIHOST")));
}

TEST_F(DesktopTest, ClickAndTypingReachTheWindow) {
  TestWnd wnd;
  std::string title = UniqueTitle("input");
  HWND h = wnd.Create(title, 300, 200);
  ASSERT_NE(h, nullptr);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow(title);
  ASSERT_FALSE(id.empty());

  // Activation needs a window manager; give the window the input focus.
  ASSERT_TRUE(Focus(id, h));
  ASSERT_TRUE(PumpUntil([&] { return wnd.focused; }));

  Run("xdotool mousemove --window " + id + " 20 150");
  EXPECT_TRUE(PumpUntil([&] { return wnd.lastMove == std::make_pair(20, 150); }));
  Run("xdotool mousemove --window " + id + " 80 50 click 1");
  EXPECT_TRUE(PumpUntil([&] { return wnd.clicks == 1; }));
  // A press outside the button is no click. The move after it comes in
  // after its release, so once the move is seen the press has been handled,
  // and the count that follows is the next press's alone.
  Run("xdotool mousemove --window " + id + " 200 150 click 1");
  Run("xdotool mousemove --window " + id + " 10 10");
  ASSERT_TRUE(PumpUntil([&] { return wnd.lastMove == std::make_pair(10, 10); }));
  EXPECT_EQ(wnd.clicks, 1);
  Run("xdotool mousemove --window " + id + " 81 51 click 1");
  EXPECT_TRUE(PumpUntil([&] { return wnd.clicks == 2; }));
  EXPECT_EQ(wnd.clicks, 2);

  Run("xdotool type --delay 20 'Hello, Wick!'");
  EXPECT_TRUE(PumpUntil([&] { return wnd.typed == "Hello, Wick!"; })) << wnd.typed;
  Run("xdotool key BackSpace");
  EXPECT_TRUE(PumpUntil([&] { return wnd.typed == "Hello, Wick"; })) << wnd.typed;
  // Copy and paste through the desktop clipboard.
  Run("xdotool key ctrl+c");
  Run("xdotool key ctrl+v");
  std::string twice = "Hello, WickHello, Wick";
  EXPECT_TRUE(PumpUntil([&] { return wnd.typed == twice; })) << wnd.typed;

  // Chinese comes from an input method (pinyin and the like): what it
  // commits arrives as typed text. (xdotool's typing of characters outside
  // the keymap remaps keys under the client's feet and loses some.)
  backend_->CommitInputMethodText(h, "\xE5\xAE\x89\xE8\xA3\x85");
  EXPECT_EQ(wnd.typed, twice + "\xE5\xAE\x89\xE8\xA3\x85");
}

TEST_F(DesktopTest, ScreenshotMatchesDrawingOverBlack) {
  TestWnd wnd;
  std::string title = UniqueTitle("shot");
  const int w = 220, hgt = 140;
  HWND h = wnd.Create(title, w, hgt);
  ASSERT_NE(h, nullptr);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow(title);
  ASSERT_FALSE(id.empty());
  // Without a compositor the window has no alpha: its translucent pixels
  // show over black.
  EXPECT_EQ(backend_->IsTranslucent(h), gdk_screen_is_composited(gdk_screen_get_default()) != FALSE);
  auto g = Geometry(id);

  // The first frames may not be on the screen yet: look again until they are.
  desktoptest::ScreenDiff diff;
  PumpUntil([&] {
    diff = CompareWithScreen(wnd.surface(), g["X"], g["Y"]);
    return diff.captured && diff.mean < 1.0 && diff.max <= 8;
  });
  EXPECT_TRUE(diff.captured);
  EXPECT_LT(diff.mean, 1.0);
  EXPECT_LE(diff.max, 8);
}

// Without a compositor a translucent window is cut to what its drawing
// covers. A drawing that covers nothing keeps the whole window instead: an
// empty shape would leave nothing of it on the screen and nothing to click.
TEST_F(DesktopTest, ADrawingThatCoversNothingKeepsTheWholeWindow) {
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor runs: no shape is set";
  TestWnd wnd;
  std::string title = UniqueTitle("covers-nothing");
  const int w = 200, hgt = 120;
  HWND h = wnd.Create(title, w, hgt);
  ASSERT_NE(h, nullptr);
  // First the button alone is drawn, then nothing.
  auto draw = [&](bool button) {
    cairo_t* cr = cairo_create(wnd.surface());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    if (button) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, 0.9, 0.1, 0.1, 1.0);
      cairo_rectangle(cr, TestWnd::kButton.left, TestWnd::kButton.top, TestWnd::kButton.Width(),
                      TestWnd::kButton.Height());
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(wnd.surface());
    kit::InvalidateWindow(h, kit::Rect{0, 0, w, hgt});
  };
  draw(true);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow(title);
  ASSERT_FALSE(id.empty());
  const std::vector<x11test::ShapeRect> button = {
      {TestWnd::kButton.left, TestWnd::kButton.top, TestWnd::kButton.Width(), TestWnd::kButton.Height()}};
  ASSERT_TRUE(PumpUntil([&] { return x11test::BoundingShape(Xid(h)) == button; }))
      << "the window was not cut to its button";

  draw(false);
  std::vector<x11test::ShapeRect> shape;
  PumpUntil([&] {
    shape = x11test::BoundingShape(Xid(h));
    return shape != button;
  });
  const std::vector<x11test::ShapeRect> whole = {{0, 0, w, hgt}};
  ASSERT_EQ(shape, whole) << "the window's shape is not its whole box (" << shape.size() << " rectangles)";
  // And it still takes a click.
  Run("xdotool mousemove --window " + id + " 80 50 click 1");
  EXPECT_TRUE(PumpUntil([&] { return wnd.clicks == 1; }));
}

TEST_F(DesktopTest, CaptionDragMovesTheWindow) {
  TestWnd wnd;
  wnd.dragOnPress = true;
  std::string title = UniqueTitle("drag");
  HWND h = wnd.Create(title, 200, 150);
  wnd.CenterWindow();
  wnd.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow(title);
  ASSERT_FALSE(id.empty());
  auto before = Geometry(id);

  Run("xdotool mousemove --window " + id + " 100 20 mousedown 1");
  ASSERT_TRUE(PumpUntil([&] { return wnd.presses == 1; }));
  for (int i = 0; i < 6; ++i) Run("xdotool mousemove_relative -- 10 5");
  Run("xdotool mouseup 1");
  std::map<std::string, int> after;
  EXPECT_TRUE(PumpUntil([&] {
    after = Geometry(id);
    return after["X"] == before["X"] + 60 && after["Y"] == before["Y"] + 30;
  })) << after["X"] << "," << after["Y"] << " from " << before["X"] << "," << before["Y"];
  // The kit knows where the window went.
  RECT r{};
  EXPECT_TRUE(PumpUntil([&] {
    GetWindowRect(h, &r);
    return r.left == after["X"] && r.top == after["Y"];
  }));
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 150);
}

TEST_F(DesktopTest, MinimiseCommandIconifiesTheWindow) {
  TestWnd wnd;
  HWND h = wnd.Create(UniqueTitle("min"), 100, 80);
  wnd.ShowWindow(SW_SHOWNORMAL);
  std::vector<HWND> minimised;
  backend_->SetMinimizeObserver([&](HWND w) { minimised.push_back(w); });
  wnd.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_EQ(minimised.size(), 1u);
  EXPECT_EQ(minimised[0], h);
  backend_->SetMinimizeObserver(nullptr);
}

TEST_F(DesktopTest, DesktopCloseRequestBecomesSystemClose) {
  TestWnd wnd;
  std::string title = UniqueTitle("close");
  HWND h = wnd.Create(title, 120, 90);
  wnd.keepOnClose = true;
  wnd.ShowWindow(SW_SHOWNORMAL);
  ASSERT_FALSE(FindWindow(title).empty());

  // What a window manager sends for its close button or Alt+F4.
  x11test::SendDeleteRequest(Xid(h));

  EXPECT_TRUE(PumpUntil([&] { return !wnd.sysCommands.empty(); }));
  ASSERT_EQ(wnd.sysCommands.size(), 1u);
  EXPECT_EQ(wnd.sysCommands[0], SC_CLOSE);
  // The window's own handler kept it.
  EXPECT_TRUE(IsWindow(h));

  // With the default handling the same request closes the window.
  wnd.keepOnClose = false;
  x11test::SendDeleteRequest(Xid(h));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(h); }));
}

// The scheduler's state of one of this process's threads ('R', 'S', ...);
// 0 when it cannot be read.
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The GTK backend with its waits counted.
class CountingBackend : public kit::IBackend {
 public:
  explicit CountingBackend(std::shared_ptr<kit::IBackend> inner) : inner_(std::move(inner)) {}
  bool CreateNativeWindow(const kit::NativeWindowParams& p) override { return inner_->CreateNativeWindow(p); }
  void DestroyNativeWindow(HWND h) override { inner_->DestroyNativeWindow(h); }
  void ShowNativeWindow(HWND h, bool show) override { inner_->ShowNativeWindow(h, show); }
  void MoveNativeWindow(HWND h, int x, int y) override { inner_->MoveNativeWindow(h, x, y); }
  void SetTitle(HWND h, const std::string& t) override { inner_->SetTitle(h, t); }
  void Invalidate(HWND h, const kit::Rect& r) override { inner_->Invalidate(h, r); }
  void Minimize(HWND h) override { inner_->Minimize(h); }
  void SetCursor(HWND h, kit::Cursor c) override { inner_->SetCursor(h, c); }
  void BeginMoveDrag(HWND h, int x, int y, unsigned t) override { inner_->BeginMoveDrag(h, x, y, t); }
  kit::Rect WorkArea(HWND h) override { return inner_->WorkArea(h); }
  void Wait(std::optional<kit::Clock::time_point> deadline) override {
    if (deadline) ++timedWaits;
    inner_->Wait(deadline);
    ++wakeUps;
  }
  void Wake() override { inner_->Wake(); }
  void SetClipboardText(const std::string& t) override { inner_->SetClipboardText(t); }
  std::optional<std::string> GetClipboardText() override { return inner_->GetClipboardText(); }

  std::atomic<int> wakeUps{0};     // waits that have returned
  std::atomic<int> timedWaits{0};  // waits that had a deadline (a timer due)

 private:
  std::shared_ptr<kit::IBackend> inner_;
};

TEST_F(DesktopTest, PostFromAnotherThreadWakesTheLoopAtOnce) {
  ticker_.KillTimer(1);  // no timer: only a wake can end the loop's wait
  TestWnd wnd;
  HWND h = wnd.Create(UniqueTitle("post"), 50, 50);
  auto counting = std::make_shared<CountingBackend>(backend_);
  kit::InstallBackend(counting);
  // The post comes while the loop sleeps in a wait without a deadline.
  // Should the post not wake it, the test's deadline does (and fails it).
  const pid_t loopThread = static_cast<pid_t>(::syscall(SYS_gettid));
  std::atomic<bool> loopSlept{false};
  std::atomic<int> wakeUpsAtPost{-1};
  int wakeUpsAtPing = -1;
  wnd.onPing = [&] { wakeUpsAtPing = counting->wakeUps; };
  std::thread poster([&] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!(loopSlept = ThreadState(loopThread) == 'S') && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    wakeUpsAtPost = counting->wakeUps.load();
    PostMessageW(h, kMsgPing, 0, 0);
  });
  bool expired = false;
  {
    kittest::LoopDeadline deadline(60s, "the posted message to wake the loop");
    kit::RunMessageLoopUntil([&] { return wnd.pinged; });
    expired = deadline.Expired();
  }
  poster.join();
  kit::DiscardQuit();
  kit::InstallBackend(backend_);
  EXPECT_TRUE(loopSlept) << "the loop did not go to sleep within 20 s";
  ASSERT_TRUE(wnd.pinged) << "the post did not reach the window";
  EXPECT_FALSE(expired) << "the loop slept on after the post";
  // The wait the post found ended (nothing else could end it: no timer is
  // set and the deadline did not fire), and the message was handled then.
  EXPECT_EQ(counting->timedWaits, 0);
  EXPECT_GT(wakeUpsAtPing, wakeUpsAtPost.load()) << "the message was handled without the loop waking";

  // Timers run on the same loop.
  wnd.SetTimer(5, 30);
  EXPECT_TRUE(PumpUntil([&] { return wnd.timerTicks >= 3; }));
}

TEST_F(DesktopTest, IdleLoopWaitsWithoutUsingTheProcessor) {
  TestWnd wnd;
  HWND h = wnd.Create(UniqueTitle("idle"), 120, 80);
  wnd.ShowWindow(SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(backend_->NativeWindow(h)); }));
  PumpUntil([] { return false; }, 300ms);  // let the first frames settle
  ticker_.KillTimer(1);

  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  auto before = cpu();
  std::thread poster([&] {
    std::this_thread::sleep_for(1s);
    PostMessageW(h, kMsgPing, 0, 0);
  });
  kit::RunMessageLoopUntil([&] { return wnd.pinged; });
  poster.join();
  // A second of waiting; a loop that spun would use most of it.
  EXPECT_LT(cpu() - before, 250ms);
}

TEST_F(DesktopTest, ModalDialogIsTransientOverItsOwner) {
  TestWnd owner, dialog;
  HWND ho = owner.Create(UniqueTitle("owner"), 200, 150);
  HWND hd = dialog.Create("", 100, 60, ho, true, "messageBox");
  owner.ShowWindow(SW_SHOWNORMAL);
  dialog.ShowWindow(SW_SHOWNORMAL);
  GtkWindow* d = GTK_WINDOW(backend_->NativeWindow(hd));
  EXPECT_EQ(gtk_window_get_transient_for(d), GTK_WINDOW(backend_->NativeWindow(ho)));
  EXPECT_TRUE(gtk_window_get_modal(d));
  // No title of its own: tools find it by its layout's name.
  EXPECT_STREQ(gtk_window_get_title(d), "messageBox");
  owner.DestroyWindow();
  EXPECT_FALSE(IsWindow(hd));
  EXPECT_EQ(backend_->NativeWindow(hd), nullptr);
}

TEST_F(DesktopTest, CursorFollowsTheRequest) {
  TestWnd wnd;
  HWND h = wnd.Create(UniqueTitle("cursor"), 60, 60);
  wnd.ShowWindow(SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(backend_->NativeWindow(h)); }));
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(backend_->NativeWindow(h)));
  GdkDisplay* display = gdk_display_get_default();
  GdkCursor* hand = gdk_cursor_new_from_name(display, "pointer");
  backend_->SetCursor(h, kit::Cursor::Hand);
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area)), hand);
  backend_->SetCursor(h, kit::Cursor::Arrow);
  EXPECT_NE(gdk_window_get_cursor(gtk_widget_get_window(area)), hand);
  g_object_unref(hand);
}

TEST_F(DesktopTest, FolderChooserIsModalAndKeepsTheLoopRunning) {
  TestWnd owner, other;
  HWND ho = owner.Create(UniqueTitle("browse"), 200, 150);
  HWND hx = other.Create(UniqueTitle("other"), 50, 50);
  owner.ShowWindow(SW_SHOWNORMAL);
  other.SetTimer(80, 30);
  TempDir dir;  // goes however the test ends
  std::string chosen = dir.Path("\xE6\xB8\xB8\xE6\x88\x8F dir");
  fs::create_directories(chosen);

  struct Seen {
    std::string title;
    bool modal = false;
    bool transient = false;
    bool ownerDisabled = false;
  } seen;
  int ticksAtOpen = 0;
  GtkWidget* dialog = nullptr;
  bool folderShown = false;
  backend_->SetFolderChooserObserver([&](GtkWidget* d) {
    dialog = d;
    seen.title = gtk_window_get_title(GTK_WINDOW(d));
    seen.modal = gtk_window_get_modal(GTK_WINDOW(d));
    seen.transient = gtk_window_get_transient_for(GTK_WINDOW(d)) == GTK_WINDOW(backend_->NativeWindow(ho));
    seen.ownerDisabled = !IsWindowEnabled(ho);
    ticksAtOpen = other.timerTicks;
    PostMessageW(hx, kMsgPing, 0, 0);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), chosen.c_str());
  });
  // The "user" answers once the chooser shows the chosen folder, the other
  // window's timer has ticked a few times and the posted message has
  // arrived: the loop went on while the chooser was open.
  bool answered = false;
  auto answerWhenReady = [&] {
    if (answered || !dialog) return;
    folderShown = ShowsFolder(dialog, chosen);
    if (folderShown && other.timerTicks >= ticksAtOpen + 3 && other.pinged) {
      answered = true;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
  };
  // Hook the answer into the answerer's timer.
  struct Hook : TestWnd {
    std::function<void()> tick;
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
      if (msg == WM_TIMER && tick) tick();
      return TestWnd::WindowProc(msg, wp, lp);
    }
  } hook;
  hook.Create("hook", 10, 10);
  hook.tick = answerWhenReady;
  hook.SetTimer(3, 20);

  LPITEMIDLIST root = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &root), S_OK);
  wchar_t name[kMaxPathChars] = {};
  BROWSEINFOW bi{};
  bi.hwndOwner = ho;
  bi.pidlRoot = root;
  bi.pszDisplayName = name;
  bi.lpszTitle = L"\u8BF7\u9009\u62E9\u6E38\u620F\u5B89\u88C5\u8DEF\u5F84";
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST result = nullptr;
  {
    // Short of the test's own limit (180 s): a chooser that never shows the
    // folder fails the test, with its folder removed, instead of being killed.
    kittest::LoopDeadline deadline(150s, "the chooser to show the chosen folder while the loop runs");
    result = SHBrowseForFolderW(&bi);
  }
  hook.tick = nullptr;  // the chooser and its dialog are gone
  CoTaskMemFree(root);

  EXPECT_TRUE(answered) << "chosen folder shown: " << folderShown
                        << ", ticks while open: " << other.timerTicks - ticksAtOpen
                        << ", posted message arrived: " << other.pinged;
  EXPECT_EQ(seen.title, "\xE8\xAF\xB7\xE9\x80\x89\xE6\x8B\xA9\xE6\xB8\xB8\xE6\x88\x8F\xE5\xAE\x89\xE8\xA3\x85\xE8\xB7\xAF\xE5\xBE\x84");
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.transient);
  EXPECT_TRUE(seen.ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(ho));
  ASSERT_NE(result, nullptr);
  wchar_t path[kMaxPathChars] = {};
  EXPECT_TRUE(SHGetPathFromIDListW(result, path));
  EXPECT_EQ(WideToUtf8(path), chosen);
  EXPECT_EQ(platform::ItemIdListPath(result), chosen);
  EXPECT_STREQ(name, L"\u6E38\u620F dir");
  CoTaskMemFree(result);

  // Cancel answers nothing.
  backend_->SetFolderChooserObserver([&](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
  bi.pidlRoot = nullptr;
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  EXPECT_STREQ(name, L"");
  // A stop request (a stop signal, from another thread) ends it with nothing,
  // and a chooser asked for afterwards does not show.
  std::thread requester;
  backend_->SetFolderChooserObserver([&](GtkWidget*) { requester = std::thread([] { kit::PostStopRequest(15); }); });
  {
    kittest::LoopDeadline deadline(60s, "the stop request to end the folder chooser");
    EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  }
  requester.join();
  EXPECT_TRUE(IsWindowEnabled(ho));
  int shown = 0;
  backend_->SetFolderChooserObserver([&](GtkWidget*) { ++shown; });
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  EXPECT_EQ(shown, 0);
  kit::ResetStopRequest();
  // The owner destroyed meanwhile (a posted close): the chooser goes too.
  backend_->SetFolderChooserObserver([&](GtkWidget*) { PostMessageW(ho, WM_CLOSE, 0, 0); });
  bi.pidlRoot = nullptr;
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  EXPECT_FALSE(IsWindow(ho));
  backend_->SetFolderChooserObserver(nullptr);
}

}  // namespace
