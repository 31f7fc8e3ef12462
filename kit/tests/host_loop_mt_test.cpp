// Host windows over the message loop: modal dialogs with nested loops that
// keep serving other windows (timers, messages posted from other threads),
// the ways a dialog ends, the event hook, and the loop's end when the
// main window goes. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "kit/tests/kit_test_env.h"
#include "kit/tests/loop_deadline.h"

namespace {

using namespace std::chrono_literals;
using SOUI::EventArgs;

constexpr UINT kProgressMsg = WM_USER + 1001;  // 0x7E9, carries a heap pointer
constexpr UINT kOpenBox = WM_USER + 1;

template <class Base>
class Hooked : public Base {
 public:
  using Base::Base;
  std::function<BOOL(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;
  std::function<BOOL(EventArgs*)> onEvent;
  int initDialogs = 0;

  BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD mapId) override {
    if (mapId != 0) return FALSE;
    if (msg == WM_INITDIALOG) ++initDialogs;
    return onMessage ? onMessage(msg, wp, lp, result) : FALSE;
  }
  BOOL _HandleEvent(EventArgs* evt) override { return onEvent ? onEvent(evt) : FALSE; }
};
using MainWnd = Hooked<SOUI::SHostWnd>;
using BoxDlg = Hooked<SOUI::SHostDialog>;

class HostLoopTest : public ::testing::Test {
 protected:
  kittest::KitEnv env;
};

TEST_F(HostLoopTest, ModalBoxKeepsTimersAndPostedMessagesFlowingToTheMainWindow) {
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND hMain = main.Create(GetActiveWindow());
  ASSERT_NE(hMain, nullptr);
  EXPECT_EQ(main.initDialogs, 0);  // creating does not send WM_INITDIALOG
  ::SendMessageW(hMain, WM_INITDIALOG, 0, 0);
  main.CenterWindow(hMain);
  ::ShowWindow(hMain, SW_SHOWNORMAL);

  int ticks = 0, progress = 0;
  bool mainDisabledDuringBox = false;
  INT_PTR boxResult = -1;
  BoxDlg box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  HWND hBox = nullptr;
  std::thread poster;
  box.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT& result) -> BOOL {
    if (msg != WM_INITDIALOG) return FALSE;
    hBox = box.m_hWnd;
    result = 0;
    return TRUE;
  };
  box.onEvent = [&](EventArgs* e) -> BOOL {
    if (e->GetID() == SOUI::EVT_CMD && std::wstring(e->nameFrom) == L"btn_ok") {
      box.EndDialog(IDOK);
      return TRUE;
    }
    return FALSE;
  };
  main.onMessage = [&](UINT msg, WPARAM wp, LPARAM, LRESULT& result) -> BOOL {
    switch (msg) {
      case kOpenBox:
        ::SetTimer(hMain, 80, 10, nullptr);
        poster = std::thread([hMain] {
          for (int i = 0; i < 5; ++i) {
            auto* record = new int(i);
            if (!::PostMessageW(hMain, kProgressMsg, reinterpret_cast<WPARAM>(record), 0)) delete record;
            std::this_thread::sleep_for(2ms);
          }
        });
        boxResult = box.DoModal(hMain);
        EXPECT_TRUE(::IsWindowEnabled(hMain));
        ::KillTimer(hMain, 80);
        ::DestroyWindow(hMain);  // inside its own handler
        return TRUE;
      case WM_TIMER:
        if (wp == 80) ++ticks;
        break;
      case kProgressMsg:
        delete reinterpret_cast<int*>(wp);
        ++progress;
        break;
      default:
        return FALSE;
    }
    if (ticks >= 3 && progress == 5 && hBox && ::IsWindow(hBox)) {
      mainDisabledDuringBox = !::IsWindowEnabled(hMain);
      kittest::Click(hBox, box.FindChildByName(L"btn_ok"));  // the user presses OK
    }
    result = 0;
    return FALSE;
  };
  ASSERT_TRUE(::PostMessageW(hMain, kOpenBox, 0, 0));
  {
    kittest::LoopDeadline deadline(60s, "the box clicked and the main window gone");
    EXPECT_EQ(env.app->Run(hMain), 0);  // the main window ("appMain") went: the loop ended
  }
  if (poster.joinable()) poster.join();
  EXPECT_EQ(boxResult, IDOK);
  EXPECT_EQ(box.initDialogs, 1);
  EXPECT_TRUE(mainDisabledDuringBox);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(progress, 5);
  EXPECT_FALSE(::IsWindow(hMain));
  EXPECT_FALSE(::IsWindow(hBox));
  EXPECT_EQ(kit::LiveWindowCount(), 0);
}

TEST_F(HostLoopTest, MainWindowClosedFromAnotherThreadEndsTheLoop) {
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  ::ShowWindow(h, SW_SHOWNORMAL);
  std::atomic<bool> sawWindow{false};
  std::thread closer([h, &sawWindow] {
    sawWindow = ::IsWindow(h);
    std::this_thread::sleep_for(20ms);
    ::PostMessageW(h, WM_CLOSE, 0, 0);
  });
  {
    kittest::LoopDeadline deadline(60s, "the posted close to end the loop");
    EXPECT_EQ(env.app->Run(h), 0);
  }
  closer.join();
  EXPECT_TRUE(sawWindow);
  EXPECT_FALSE(::IsWindow(h));
  EXPECT_EQ(main.m_hWnd, nullptr);
}

TEST_F(HostLoopTest, QuitCodeIsTheLoopsResult) {
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  main.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) -> BOOL {
    if (msg == kOpenBox) ::PostQuitMessage(42);
    return FALSE;
  };
  ::PostMessageW(h, kOpenBox, 0, 0);
  kittest::LoopDeadline deadline(60s, "the quit from the window's handler");
  EXPECT_EQ(env.app->Run(h), 42);
  EXPECT_FALSE(::IsWindow(h));  // the application destroys what is left
}

// A stop request (a stop signal, from the thread that watches for them)
// ends every modal loop as cancelled and reaches its target window once,
// also when the target is set after the request; later requests are dropped.
TEST_F(HostLoopTest, AStopRequestEndsTheModalLoopsAndReachesItsTargetOnce) {
  constexpr UINT kStopMsg = WM_USER + 7;
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND hMain = main.Create(nullptr);
  ASSERT_NE(hMain, nullptr);
  std::vector<WPARAM> requests;
  main.onMessage = [&](UINT msg, WPARAM wp, LPARAM, LRESULT&) -> BOOL {
    if (msg == kStopMsg) requests.push_back(wp);
    return FALSE;
  };
  kit::SetStopRequestTarget(hMain, kStopMsg);
  EXPECT_FALSE(kit::StopRequested());

  BoxDlg box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  std::thread watcher;
  box.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) -> BOOL {
    if (msg == WM_INITDIALOG) watcher = std::thread([] { kit::PostStopRequest(15); });
    return FALSE;
  };
  {
    kittest::LoopDeadline deadline(60s, "the stop request to end the dialog");
    EXPECT_EQ(box.DoModal(hMain), IDCANCEL);
  }
  watcher.join();
  EXPECT_TRUE(kit::StopRequested());
  EXPECT_TRUE(::IsWindowEnabled(hMain));
  kit::PostStopRequest(2);  // dropped
  kit::PumpPending();
  EXPECT_EQ(requests, std::vector<WPARAM>{15});

  // A dialog after the request ends before it shows.
  BoxDlg late(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  EXPECT_EQ(late.DoModal(hMain), IDCANCEL);
  EXPECT_EQ(late.initDialogs, 0);

  // A request that came before any target waits for one, and stays the
  // first: a later one before the target is dropped too. A destroyed target
  // is no target.
  kit::ResetStopRequest();
  requests.clear();
  kit::PostStopRequest(1);
  kit::PostStopRequest(2);
  kit::PumpPending();
  EXPECT_TRUE(requests.empty());
  kit::SetStopRequestTarget(hMain, kStopMsg);
  kit::SetStopRequestTarget(hMain, kStopMsg);
  kit::PumpPending();
  EXPECT_EQ(requests, std::vector<WPARAM>{1});
  kit::ResetStopRequest();
  kit::SetStopRequestTarget(hMain, kStopMsg);
  ::DestroyWindow(hMain);
  kit::DiscardQuit();
  kit::PostStopRequest(15);
  EXPECT_EQ(kit::PumpPending(), 0);
  EXPECT_EQ(requests, std::vector<WPARAM>{1});
  kit::ResetStopRequest();
}

TEST_F(HostLoopTest, NoMainWindowNoLoop) {
  SOUI::SHostWnd none(L"LAYOUT:NO_SUCH_LAYOUT");
  HWND h = none.Create(nullptr);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(env.app->Run(h), -1);
}

// Every way a dialog ends without one of its buttons answers IDCANCEL;
// Enter and Escape click only widgets with id 1 or 2.
TEST_F(HostLoopTest, DialogEnds) {
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND hMain = main.Create(nullptr);
  ASSERT_NE(hMain, nullptr);
  using IE = kit::InputEvent;
  auto key = [](int k) {
    IE e;
    e.type = IE::Type::KeyDown;
    e.key = k;
    return e;
  };
  struct Case {
    const char* what;
    std::function<void(BoxDlg&)> act;  // runs inside the dialog's loop
    INT_PTR expected;
  };
  const Case cases[] = {
      {"desktop close", [](BoxDlg& b) { IE e; e.type = IE::Type::CloseRequest; kit::DeliverInput(b.m_hWnd, e); }, IDCANCEL},
      {"WM_CLOSE", [](BoxDlg& b) { ::PostMessageW(b.m_hWnd, WM_CLOSE, 0, 0); }, IDCANCEL},
      {"SC_CLOSE", [](BoxDlg& b) { ::SendMessageW(b.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
      {"close button",
       [](BoxDlg& b) {
         b.onEvent = [&b](EventArgs* e) {
           if (std::wstring(e->nameFrom) == L"btn_close") b.EndDialog(IDCANCEL);
           return TRUE;
         };
         kittest::Click(b.m_hWnd, b.FindChildByName(L"btn_close"));
       },
       IDCANCEL},
      {"Enter and Escape without ids 1 and 2, then close",
       [key](BoxDlg& b) {
         kit::DeliverInput(b.m_hWnd, key(IE::kKeyReturn));
         kit::DeliverInput(b.m_hWnd, key(IE::kKeyEscape));
         EXPECT_TRUE(::IsWindowVisible(b.m_hWnd));
         ::PostMessageW(b.m_hWnd, WM_CLOSE, 0, 0);
       },
       IDCANCEL},
      {"Enter clicks id 1",
       [key](BoxDlg& b) {
         b.FindChildByName(L"btn_ok")->SetID(IDOK);
         kit::DeliverInput(b.m_hWnd, key(IE::kKeyReturn));
       },
       IDOK},
      {"Escape clicks id 2",
       [key](BoxDlg& b) {
         b.FindChildByName(L"btn_cancel")->SetID(IDCANCEL);
         kit::DeliverInput(b.m_hWnd, key(IE::kKeyEscape));
       },
       IDCANCEL},
      {"end with a code", [](BoxDlg& b) { b.EndDialog(IDOK); }, IDOK},
  };
  for (const Case& c : cases) {
    BoxDlg box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
    box.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) -> BOOL {
      if (msg == WM_INITDIALOG) ::PostMessageW(box.m_hWnd, kOpenBox, 0, 0);
      if (msg == kOpenBox) c.act(box);
      return FALSE;
    };
    {
      kittest::LoopDeadline deadline(30s, std::string("the dialog to end: ") + c.what);
      EXPECT_EQ(box.DoModal(hMain), c.expected) << c.what;
    }
    kit::DiscardQuit();
    EXPECT_EQ(box.initDialogs, 1) << c.what;
    EXPECT_EQ(box.m_hWnd, nullptr) << c.what;
    EXPECT_TRUE(::IsWindowEnabled(hMain)) << c.what;
  }
  // The owner destroyed under the dialog.
  BoxDlg box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  box.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) -> BOOL {
    if (msg == WM_INITDIALOG) ::PostMessageW(hMain, WM_CLOSE, 0, 0);
    return FALSE;
  };
  {
    kittest::LoopDeadline deadline(30s, "the dialog to end with its owner");
    EXPECT_EQ(box.DoModal(hMain), IDCANCEL);
  }
  EXPECT_FALSE(::IsWindow(hMain));
  EXPECT_TRUE(kit::QuitPending());  // the main window's end asked the loop to stop
  EXPECT_EQ(kit::RunMessageLoop(), 0);
}

// The event hook sees the command event with the sender's name and id; a
// handler may destroy the window while the click is being handled.
TEST_F(HostLoopTest, CommandEventsReachTheHook) {
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<std::wstring> names;
  main.onEvent = [&](EventArgs* e) -> BOOL {
    EXPECT_EQ(e->GetID(), 10000);
    EXPECT_TRUE(e->bubbleUp);
    names.push_back(e->nameFrom);
    EXPECT_EQ(e->idFrom, e->Sender()->GetID());
    e->bubbleUp = FALSE;
    if (names.back() == L"btn_close") ::DestroyWindow(h);
    return TRUE;
  };
  kittest::Click(h, main.FindChildByName(L"btn_install"));
  kittest::Click(h, main.FindChildByName(L"btn_select_dir"));
  // A disabled or hidden button raises nothing.
  main.FindChildByName(L"btn_install")->EnableWindow(FALSE, TRUE);
  kittest::Click(h, main.FindChildByName(L"btn_install"));
  kittest::Click(h, main.FindChildByName(L"btn_close"));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"btn_install", L"btn_select_dir", L"btn_close"}));
  EXPECT_FALSE(::IsWindow(h));
  EXPECT_EQ(kit::RunMessageLoop(), 0);
}

// A button's hover look lasts only while the pointer is over it: it ends
// when the pointer leaves the window, and when a modal box takes the
// pointer, also after that box has closed (until the pointer moves again).
TEST_F(HostLoopTest, HoverEndsWhenThePointerLeavesOrAModalBoxTakesIt) {
  using T = kit::InputEvent::Type;
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  ::ShowWindow(h, SW_SHOWNORMAL);
  SOUI::SWindow* close = main.FindChildByName(L"btn_close");
  ASSERT_NE(close, nullptr);
  const auto r = close->GetWindowRect();
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;

  kit::DeliverInput(h, kittest::Mouse(T::MouseMove, x, y));
  ASSERT_TRUE(close->IsHover());
  kit::DeliverInput(h, kittest::Mouse(T::MouseLeave, -1, -1));
  EXPECT_FALSE(close->IsHover()) << "after the pointer left the window";
  EXPECT_EQ(main.GetHoverWidget(), nullptr);

  // The close button asks a question in a modal box; the user answers it
  // with the keyboard, the pointer stays where it was.
  bool hoverWhileOpen = true;
  INT_PTR answer = -1;
  main.onEvent = [&](EventArgs* e) -> BOOL {
    if (std::wstring(e->nameFrom) != L"btn_close") return FALSE;
    BoxDlg box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
    box.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) -> BOOL {
      if (msg == WM_INITDIALOG) ::PostMessageW(box.m_hWnd, kOpenBox, 0, 0);
      if (msg == kOpenBox) {
        hoverWhileOpen = close->IsHover() || main.GetHoverWidget() != nullptr;
        box.EndDialog(IDOK);
      }
      return FALSE;
    };
    kittest::LoopDeadline deadline(30s, "the box to end");
    answer = box.DoModal(h);
    return TRUE;
  };
  kittest::Click(h, close);
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(hoverWhileOpen) << "the button kept its hover look under the modal box";
  EXPECT_FALSE(close->IsHover()) << "the button took its hover look back without a move";
  EXPECT_EQ(close->GetState(), SOUI::WndState_Normal);
  // The next move shows it again.
  kit::DeliverInput(h, kittest::Mouse(T::MouseMove, x + 1, y));
  EXPECT_TRUE(close->IsHover());
  ::DestroyWindow(h);
  EXPECT_EQ(kit::RunMessageLoop(), 0);
}

TEST_F(HostLoopTest, HostWindowFactsReachTheBackend) {
  MainWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  auto st = env.backend->State(h);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->params.width, 844);
  EXPECT_EQ(st->params.height, 522);
  EXPECT_EQ(st->params.title, "Brindle Wick Installer");
  EXPECT_EQ(st->params.wmClassName, "mainWindow");
  EXPECT_EQ(st->params.wmClassClass, "SOUIHOST");
  EXPECT_TRUE(st->params.translucent);
  ASSERT_EQ(st->params.icons.size(), 2u);
  EXPECT_EQ(st->params.icons[0].size, 32);
  EXPECT_EQ(st->params.icons[1].size, 16);
  EXPECT_FALSE(st->shown);
  // The caption drags; minimise through the system command.
  kittest::Click(h, main.GetRoot()->GetChild(0)->GetChild(0)->GetChild(0));
  EXPECT_EQ(env.backend->State(h)->moveDrags, 1);
  ::SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(env.backend->State(h)->minimized);
  ::DestroyWindow(h);
  EXPECT_EQ(kit::RunMessageLoop(), 0);
}

}  // namespace
