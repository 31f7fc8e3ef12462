// Widget behaviour: the edit field (focus, typing, caret, selection, copy
// and paste), attributes set at run time, redraws on every change, and the
// hover and pushed looks of widgets that are hidden.
#include <gtest/gtest.h>

#include "kit/tests/kit_test_env.h"

namespace {

using IE = kit::InputEvent;

class WidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = main.Create(nullptr);
    ASSERT_NE(h, nullptr);
    edit = main.FindChildByName2<SOUI::SEdit>(L"edid_install_dir");
    ASSERT_NE(edit, nullptr);
  }
  void TearDown() override {
    if (::IsWindow(h)) ::DestroyWindow(h);
    kit::DiscardQuit();
  }
  void Type(const std::string& utf8) {
    IE e;
    e.type = IE::Type::Text;
    e.text = utf8;
    kit::DeliverInput(h, e);
  }
  void Key(int key, int mods = 0) {
    IE e;
    e.type = IE::Type::KeyDown;
    e.key = key;
    e.modifiers = mods;
    kit::DeliverInput(h, e);
  }
  void FocusEdit() { kittest::Click(h, edit); }

  kittest::KitEnv env;
  SOUI::SHostWnd main{L"LAYOUT:XML_MAINWND"};
  HWND h = nullptr;
  SOUI::SEdit* edit = nullptr;
};

TEST_F(WidgetsTest, TypingGoesToTheFocusedEdit) {
  Type("ignored");  // nothing has the focus yet
  EXPECT_EQ(edit->GetWindowText(), L"");
  FocusEdit();
  EXPECT_TRUE(edit->HasFocus());
  EXPECT_EQ(main.GetFocusWidget(), edit);
  EXPECT_EQ(edit->GetState(), SOUI::WndState_PushDown);
  Type("D:\\Games");
  Type("\xE6\xB8\xB8\xE6\x88\x8F");  // an input method's commit: 游戏
  EXPECT_EQ(edit->GetWindowText(), L"D:\\Games\u6E38\u620F");
  Key(IE::kKeyBackspace);
  EXPECT_EQ(edit->GetWindowText(), L"D:\\Games\u6E38");
  Key(IE::kKeyHome);
  Key(IE::kKeyDelete);
  Key(IE::kKeyRight);
  Type("/");
  EXPECT_EQ(edit->GetWindowText(), L":/\\Games\u6E38");
  Type("a\nb\tc");  // control characters do not enter a one-line field
  EXPECT_EQ(edit->GetWindowText(), L":/abc\\Games\u6E38");
  // The hover cursor of an edit is the text beam.
  EXPECT_EQ(env.backend->State(h)->cursor, kit::Cursor::IBeam);
}

TEST_F(WidgetsTest, SelectionCopyCutAndPaste) {
  edit->SetWindowText(L"C:\\Program Files (x86)\\Brindle Wick");
  FocusEdit();
  Key(IE::kKeyEnd);
  for (int i = 0; i < 13; ++i) Key(IE::kKeyLeft, IE::kShift);
  int a, b;
  edit->GetSel(&a, &b);
  EXPECT_EQ(b - a, 13);
  Key('C', IE::kControl);
  EXPECT_EQ(env.backend->GetClipboardText().value_or(""), "\\Brindle Wick");
  Key('X', IE::kControl);
  EXPECT_EQ(edit->GetWindowText(), L"C:\\Program Files (x86)");
  Key('A', IE::kControl);
  Key('V', IE::kControl);
  EXPECT_EQ(edit->GetWindowText(), L"\\Brindle Wick");
  env.backend->SetClipboardText("\xE5\xAE\x89\xE8\xA3\x85");  // 安装
  Key(IE::kKeyHome);
  Key('V', IE::kControl);
  EXPECT_EQ(edit->GetWindowText(), L"\u5B89\u88C5\\Brindle Wick");
  // Enter and Escape are not the edit's: the main window ignores them.
  Key(IE::kKeyReturn);
  Key(IE::kKeyEscape);
  EXPECT_TRUE(::IsWindow(h));
}

TEST_F(WidgetsTest, ClickPlacesTheCaretAndDragSelects) {
  edit->SetWindowText(L"abcdefghij");
  auto r = edit->GetWindowRect();
  int left = r.left + 76;  // the text starts after the padding
  int y = (r.top + r.bottom) / 2;
  kit::DeliverInput(h, kittest::Mouse(IE::Type::MouseMove, left + 1, y));
  kit::DeliverInput(h, kittest::Mouse(IE::Type::MouseDown, left + 1, y));
  int a, b;
  edit->GetSel(&a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  kit::DeliverInput(h, kittest::Mouse(IE::Type::MouseMove, left + 300, y));
  kit::DeliverInput(h, kittest::Mouse(IE::Type::MouseUp, left + 300, y));
  edit->GetSel(&a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 10);
  // A drawing with the caret and the selection.
  ASSERT_NE(main.Render(), nullptr);
}

// The caret shows while the window has the desktop's focus.
TEST_F(WidgetsTest, CaretFollowsTheWindowsFocus) {
  FocusEdit();
  auto r = edit->GetWindowRect();
  int x = r.left + 76;  // an empty field: the caret stands where the text starts
  auto caretColumn = [&] {
    cairo_surface_t* s = main.Render();
    const unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int bright = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
      if (((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200) ++bright;
    }
    return bright;
  };
  EXPECT_GT(caretColumn(), 8);
  IE out;
  out.type = IE::Type::FocusOut;
  kit::DeliverInput(h, out);
  EXPECT_EQ(caretColumn(), 0);
  IE in;
  in.type = IE::Type::FocusIn;
  kit::DeliverInput(h, in);
  EXPECT_GT(caretColumn(), 8);
}

TEST_F(WidgetsTest, DisabledEditTakesNoInput) {
  edit->EnableWindow(FALSE, TRUE);
  FocusEdit();
  Type("x");
  EXPECT_EQ(edit->GetWindowText(), L"");
  EXPECT_EQ(edit->GetState(), SOUI::WndState_Disable);
}

TEST_F(WidgetsTest, ChangesRedrawAtOnce) {
  ::ShowWindow(h, SW_SHOWNORMAL);
  auto* progressText = main.FindChildByName(L"text_download_progress");
  auto* stop = main.FindChildByName(L"btn_stop");
  auto* retry = main.FindChildByName(L"btn_retry");
  auto* bar = main.FindChildByName2<SOUI::SProgress>(L"progress_download_install");
  const std::function<void()> steps[] = {
      [&] { stop->EnableWindow(FALSE, TRUE); },
      [&] { stop->SetWindowText(L"@string/btn_text_stopping"); },
      [&] { retry->SetVisible(TRUE, TRUE); },
      [&] { stop->SetVisible(FALSE, TRUE); },
      [&] { EXPECT_EQ(progressText->SetAttribute(L"colorText", L"#FF3333"), S_OK); },
      [&] { bar->SetValue(50); },
      [&] { main.FindChildByName2<SOUI::STabCtrl>(L"tab_install_page")->SetCurSel(1); },
  };
  for (const auto& step : steps) {
    main.Render();
    int before = env.backend->State(h)->invalidations;
    step();
    EXPECT_GT(env.backend->State(h)->invalidations, before);
  }
  EXPECT_EQ(progressText->GetTextColor(), (SOUI::Color{255, 51, 51, 255}));
  EXPECT_EQ(progressText->SetAttribute(L"colorText", L"@color/white"), S_OK);
  EXPECT_EQ(progressText->GetTextColor(), (SOUI::Color{255, 255, 255, 255}));
  EXPECT_EQ(progressText->SetAttribute(L"colorText", L"bogus"), E_FAIL);
  EXPECT_EQ(progressText->SetAttribute(L"noSuchAttribute", L"1"), E_FAIL);
  // Hidden widgets are not hit: the retry button now takes the clicks.
  EXPECT_FALSE(stop->IsVisible());
  auto r = retry->GetWindowRect();
  EXPECT_EQ(main.GetRoot()->HitTest((r.left + r.right) / 2, (r.top + r.bottom) / 2), retry);
}

// A widget hidden, by itself or with its page, loses its hover and pushed
// looks at once (the hover's mouse-leave included), and a press on it ends
// without a click. The hover goes to what the pointer is over then; once
// the pointer's place is unknown, nothing shown again looks hovered.
TEST_F(WidgetsTest, HiddenWidgetsLoseTheirHoverAndPushedLooks) {
  class Recorder : public SOUI::SHostWnd {
   public:
    using SHostWnd::SHostWnd;
    std::vector<std::wstring> commands;
    BOOL _HandleEvent(SOUI::EventArgs* e) override {
      if (e->GetID() == SOUI::EVT_CMD) commands.push_back(e->nameFrom);
      return TRUE;
    }
  };
  const struct {
    const char* what;
    bool withPage;  // the page hidden (another page shown), not the button
    bool pressed;
    const wchar_t* hoveredAfter;  // what the pointer is over once it is gone
  } cases[] = {
      {"the button hidden while hovered", false, false, nullptr},
      {"the button hidden while pressed", false, true, nullptr},
      {"its page hidden while hovered", true, false, L"btn_stop"},
      {"its page hidden while pressed", true, true, L"btn_stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder wnd(L"LAYOUT:XML_MAINWND");
    HWND hw = wnd.Create(nullptr);
    ASSERT_NE(hw, nullptr);
    auto* tab = wnd.FindChildByName2<SOUI::STabCtrl>(L"tab_install_page");
    SOUI::SWindow* install = wnd.FindChildByName(L"btn_install");
    ASSERT_TRUE(tab && install);
    const auto r = install->GetWindowRect();
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    kit::DeliverInput(hw, kittest::Mouse(IE::Type::MouseMove, x, y));
    if (c.pressed) kit::DeliverInput(hw, kittest::Mouse(IE::Type::MouseDown, x, y));
    ASSERT_EQ(install->GetState(), c.pressed ? SOUI::WndState_PushDown : SOUI::WndState_Hover);

    if (c.withPage) {
      tab->SetCurSel(1);
    } else {
      install->SetVisible(FALSE, TRUE);
    }
    EXPECT_FALSE(install->IsHover());
    EXPECT_EQ(install->GetState(), SOUI::WndState_Normal);
    SOUI::SWindow* under = wnd.GetRoot()->HitTest(x, y);
    ASSERT_NE(under, nullptr);
    if (c.hoveredAfter) {
      EXPECT_EQ(under->GetName(), c.hoveredAfter);
    }
    EXPECT_EQ(wnd.GetHoverWidget(), under) << "the hover is not on what the pointer is over";
    EXPECT_TRUE(under->IsHover());
    kit::DeliverInput(hw, kittest::Mouse(IE::Type::MouseUp, x, y));
    EXPECT_TRUE(wnd.commands.empty()) << "a press on a hidden button clicked";

    // The pointer leaves; the button comes back as it was drawn at first.
    kit::DeliverInput(hw, kittest::Mouse(IE::Type::MouseLeave, -1, -1));
    if (c.withPage) {
      tab->SetCurSel(0);
    } else {
      install->SetVisible(TRUE, TRUE);
    }
    EXPECT_EQ(install->GetState(), SOUI::WndState_Normal);
    EXPECT_EQ(wnd.GetHoverWidget(), nullptr);
    ::DestroyWindow(hw);
    kit::DiscardQuit();
  }
}

}  // namespace
