// The installer's layouts in real windows: found by their titles, clicked
// and typed into with xdotool, their pictures on the screen compared with
// the kit's drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/gtk/tests/desktop_harness.h"
#include "kit/gtk/tests/x11_helpers.h"
#include "kit/tests/kit_test_env.h"
#include "kit/tests/loop_deadline.h"
#include "platform/codepage.h"

namespace {

using namespace std::chrono_literals;
using SOUI::EventArgs;

class MainWnd : public SOUI::SHostWnd {
 public:
  MainWnd() : SHostWnd(L"LAYOUT:XML_MAINWND") {}
  std::vector<std::wstring> commands;
  std::vector<WPARAM> sysCommands;
  std::atomic<int> ticks{0};  // read by the test's clicking thread

  BOOL _HandleEvent(EventArgs* e) override {
    if (e->GetID() != SOUI::EVT_CMD || !e->nameFrom || !*e->nameFrom) return FALSE;
    std::wstring name = e->nameFrom;
    commands.push_back(name);
    e->bubbleUp = FALSE;
    if (name == L"btn_min") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return TRUE;
  }
  BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM, LRESULT& result, DWORD id) override {
    if (id != 0) return FALSE;
    if (msg == WM_TIMER) ++ticks;
    if (msg == WM_SYSCOMMAND) {
      sysCommands.push_back(wp);
      if (wp == SC_CLOSE) {  // the window decides: here it stays
        result = 0;
        return TRUE;
      }
    }
    return FALSE;
  }
};

class MessageBoxWnd : public SOUI::SHostDialog {
 public:
  explicit MessageBoxWnd(std::shared_ptr<kit::GtkBackend> backend)
      : SHostDialog(L"LAYOUT:XML_DLG_MESSAGE_BOX"), backend_(std::move(backend)) {}
  bool transientOverOwner = false;
  bool modal = false;

  BOOL _HandleEvent(EventArgs* e) override {
    if (e->GetID() == SOUI::EVT_CMD && e->nameFrom && std::wstring(e->nameFrom) == L"btn_ok") {
      EndDialog(IDOK);
      return TRUE;
    }
    return FALSE;
  }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT&, DWORD) override {
    if (msg == WM_INITDIALOG) {
      GtkWindow* self = GTK_WINDOW(backend_->NativeWindow(hwnd));
      GtkWindow* owner = GTK_WINDOW(backend_->NativeWindow(OwnerOf(hwnd)));
      transientOverOwner = self && owner && gtk_window_get_transient_for(self) == owner;
      modal = self && gtk_window_get_modal(self);
    }
    return FALSE;
  }

 private:
  static HWND OwnerOf(HWND h) { return kit::OwnerOf(h); }
  std::shared_ptr<kit::GtkBackend> backend_;
};

class LayoutDesktopTest : public desktoptest::DesktopHarness {
 protected:
  kittest::KitEnv env_;  // sets the kit up; the harness then puts GTK under it

  // Polls xdotool from a helper thread (the UI thread is inside a modal
  // loop meanwhile).
  static std::string FindFromThread(const std::string& title) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      std::string out;
      if (FILE* p = popen(("timeout -k 5 60 xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
      }
      std::istringstream in(out);
      std::string id;
      if (in >> id) return id;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
};

TEST_F(LayoutDesktopTest, MainWindowShowsItsDrawingAndTakesClicksAndTyping) {
  MainWnd main;
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  main.CenterWindow();
  main.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow("Brindle Wick Installer");
  ASSERT_FALSE(id.empty());

  kit::Rect work = backend_->WorkArea(h);
  auto g = Geometry(id);
  EXPECT_EQ(g["WIDTH"], 844);
  EXPECT_EQ(g["HEIGHT"], 522);
  EXPECT_EQ(g["X"], work.left + (work.Width() - 844) / 2);
  EXPECT_EQ(g["Y"], work.top + (work.Height() - 522) / 2);
  EXPECT_EQ(x11test::ClassHint(Xid(h)), std::make_pair(std::string("mainWindow"), std::string("SOUIHOST")));
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(backend_->NativeWindow(h)));
  EXPECT_EQ(g_list_length(icons), 2u);
  g_list_free(icons);  // the list is ours; its icons stay the window's, unreferenced

  // The screen shows the kit's drawing over black (no compositor here).
  desktoptest::ScreenDiff diff;
  PumpUntil([&] {
    diff = CompareWithScreen(main.Render(), g["X"], g["Y"]);
    return diff.captured && diff.mean < 0.5 && diff.max <= 8;
  });
  EXPECT_TRUE(diff.captured);
  EXPECT_LT(diff.mean, 0.5);
  EXPECT_LE(diff.max, 8);

  ASSERT_TRUE(Focus(id, h));
  // Hovering a button shows the hand; the edit's own cursor elsewhere.
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(backend_->NativeWindow(h)));
  GdkCursor* hand = gdk_cursor_new_from_name(gdk_display_get_default(), "pointer");
  Run("xdotool mousemove --window " + id + " 743 459");
  EXPECT_TRUE(PumpUntil([&] { return gdk_window_get_cursor(gtk_widget_get_window(area)) == hand; }));
  Run("xdotool mousemove --window " + id + " 500 300");
  EXPECT_TRUE(PumpUntil([&] { return gdk_window_get_cursor(gtk_widget_get_window(area)) != hand; }));
  g_object_unref(hand);

  // Typing into the install-folder field.
  auto* edit = main.FindChildByName2<SOUI::SEdit>(L"edid_install_dir");
  ASSERT_NE(edit, nullptr);
  Run("xdotool mousemove --window " + id + " 500 459 click 1");
  ASSERT_TRUE(PumpUntil([&] { return edit->HasFocus(); }));
  Run("xdotool type --delay 20 '/srv/games'");
  EXPECT_TRUE(PumpUntil([&] { return edit->GetWindowText() == L"/srv/games"; }))
      << WideToUtf8(edit->GetWindowText().c_str());
  // Chinese from the input method.
  backend_->CommitInputMethodText(h, "/\xE6\xB8\xB8\xE6\x88\x8F");
  EXPECT_EQ(edit->GetWindowText(), L"/srv/games/\u6E38\u620F");
  // Copy everything, paste it at the end: through the desktop clipboard.
  Run("xdotool key ctrl+a ctrl+c End ctrl+v");
  EXPECT_TRUE(PumpUntil([&] { return edit->GetWindowText() == L"/srv/games/\u6E38\u620F/srv/games/\u6E38\u620F"; }))
      << WideToUtf8(edit->GetWindowText().c_str());

  // A click on the install button is its command event.
  Run("xdotool mousemove --window " + id + " 743 459 click 1");
  EXPECT_TRUE(PumpUntil([&] { return !main.commands.empty(); }));
  EXPECT_EQ(main.commands, std::vector<std::wstring>{L"btn_install"});

  // The minimise button minimises (checked through the seam: nothing shows
  // it without a window manager).
  std::vector<HWND> minimised;
  backend_->SetMinimizeObserver([&](HWND w) { minimised.push_back(w); });
  Run("xdotool mousemove --window " + id + " 746 94 click 1");
  EXPECT_TRUE(PumpUntil([&] { return !minimised.empty(); }));
  EXPECT_EQ(main.commands.back(), L"btn_min");
  EXPECT_EQ(minimised, std::vector<HWND>{h});
  backend_->SetMinimizeObserver(nullptr);

  // The desktop's close request reaches the window as SC_CLOSE.
  x11test::SendDeleteRequest(Xid(h));
  EXPECT_TRUE(PumpUntil([&] {
    return std::find(main.sysCommands.begin(), main.sysCommands.end(), SC_CLOSE) != main.sysCommands.end();
  }));
  EXPECT_TRUE(IsWindow(h));
}

// The pointer leaving the window (the desktop's leave-notify) ends a
// button's hover look.
TEST_F(LayoutDesktopTest, HoverEndsWhenThePointerLeavesTheWindow) {
  MainWnd main;
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  main.CenterWindow();
  main.ShowWindow(SW_SHOWNORMAL);
  std::string id = FindWindow("Brindle Wick Installer");
  ASSERT_FALSE(id.empty());
  SOUI::SWindow* close = main.FindChildByName(L"btn_close");
  ASSERT_NE(close, nullptr);
  const auto r = close->GetWindowRect();
  Run("xdotool mousemove --window " + id + " " + std::to_string((r.left + r.right) / 2) + " " +
      std::to_string((r.top + r.bottom) / 2));
  ASSERT_TRUE(PumpUntil([&] { return close->IsHover(); })) << "no hover look within 30 s of the move";
  auto g = Geometry(id);
  ASSERT_GT(g["Y"], 2) << "no room above the window";
  Run("xdotool mousemove " + std::to_string(g["X"] + 10) + " " + std::to_string(g["Y"] / 2));
  EXPECT_TRUE(PumpUntil([&] { return !close->IsHover(); })) << "the hover look stayed after the pointer left";
  EXPECT_EQ(main.GetHoverWidget(), nullptr);
}

TEST_F(LayoutDesktopTest, MessageBoxIsModalOverItsOwnerAndEndsByClickOrClose) {
  MainWnd main;
  HWND h = main.Create(nullptr);
  main.CenterWindow();
  main.ShowWindow(SW_SHOWNORMAL);
  ASSERT_FALSE(FindWindow("Brindle Wick Installer").empty());
  main.SetTimer(80, 50);

  // The desktop's close ends the box with IDCANCEL.
  {
    MessageBoxWnd box(backend_);
    std::string geometry;
    std::thread user([&geometry] {
      std::string id = FindFromThread("messageBox");  // no title of its own: its layout's name
      if (id.empty()) return;
      if (FILE* p = popen(("timeout -k 5 60 xdotool getwindowgeometry --shell " + id).c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) geometry.append(buf, n);
        pclose(p);
      }
      x11test::SendDeleteRequest(std::stoul(id));
    });
    INT_PTR result = -1;
    {
      kittest::LoopDeadline deadline(90s, "the message box found and closed by the desktop");
      result = box.DoModal(h);
    }
    user.join();
    kit::DiscardQuit();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(box.transientOverOwner);
    EXPECT_TRUE(box.modal);
    EXPECT_TRUE(IsWindow(h));
    // Centred over its owner.
    RECT owner{};
    GetWindowRect(h, &owner);
    std::ostringstream want;
    want << "X=" << owner.left + (844 - 368) / 2 << "\nY=" << owner.top + (522 - 208) / 2
         << "\nWIDTH=368\nHEIGHT=208\n";
    EXPECT_NE(geometry.find(want.str()), std::string::npos) << geometry;
  }
  // A click on its OK button ends it with IDOK; the owner's timer runs on
  // while the box is open. The box is held open until the owner has ticked
  // (or a deadline has passed, which fails below), then clicked.
  {
    MessageBoxWnd box(backend_);
    const int ticksBefore = main.ticks;
    bool tickedWhileOpen = false;
    std::thread user([&main, ticksBefore, &tickedWhileOpen] {
      std::string id = FindFromThread("messageBox");
      if (id.empty()) return;
      auto end = std::chrono::steady_clock::now() + 20s;
      while (main.ticks <= ticksBefore && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      tickedWhileOpen = main.ticks > ticksBefore;
      std::string cmd = "timeout -k 5 60 xdotool windowfocus " + id + " mousemove --window " + id + " 112 140 click 1";
      if (FILE* p = popen(cmd.c_str(), "r")) pclose(p);
    });
    INT_PTR result = -1;
    {
      kittest::LoopDeadline deadline(90s, "the message box found and its OK button clicked");
      result = box.DoModal(h);
    }
    user.join();
    kit::DiscardQuit();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(tickedWhileOpen) << "no tick of the owner's timer within 20 s of the box opening";
    EXPECT_GT(main.ticks, ticksBefore);
  }
}

}  // namespace
