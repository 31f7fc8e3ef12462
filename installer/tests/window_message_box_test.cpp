// The message box: its button modes, texts, answers and the keys that do
// not end it.
#include "installer/tests/window_test_support.h"

namespace wintest {
namespace {

// Each test gets a fresh kit environment and scheduler. The scheduler drives the acts that run
// inside a box's modal loop.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<kittest::KitEnv>(true);
    scheduler_ = std::make_unique<Scheduler>();
  }
  void TearDown() override {
    // The observer lambda captures this fixture and uses scheduler_, so it is cleared before the
    // scheduler goes. A box shown afterwards then never reaches a destroyed scheduler.
    installer::SetMessageBoxObserver(nullptr);
    scheduler_.reset();
    kit_.reset();
  }
  // Shows a box; `act` runs inside its modal loop with the box.
  int Show(const std::wstring& text, const MsgBoxButtons& buttons, std::function<void(CMessageBox&)> act) {
    // ShowMessageBox returns only when the box ends, so each act must end the box itself or
    // arrange for something else to end it. The act is scheduled at time 1, not run inside the
    // observer call, so it runs once the modal loop is going.
    installer::SetMessageBoxObserver([this, act](CMessageBox& box) {
      // The act runs later from the scheduler, so it captures a pointer to the box rather than the
      // observer's reference parameter.
      CMessageBox* b = &box;
      scheduler_->At(1, [b, act] { act(*b); });
    });
    return ShowMessageBox(nullptr, text, buttons);
  }
  static void ClickIn(CMessageBox& box, const wchar_t* name) { kittest::Click(box.m_hWnd, box.FindChildByName(name)); }
  // Compares skin objects by identity with the app's skin of that name.
  bool SkinIs(SOUI::SWindow* w, const wchar_t* skin) { return w->GetSkin() == kit_->app->GetSkin(skin); }

  std::unique_ptr<kittest::KitEnv> kit_;
  std::unique_ptr<Scheduler> scheduler_;
};

TEST_F(MessageBoxTest, TwoButtonsStandAsACentredPairAndAnswerOkOrCancel) {
  struct Case {
    const wchar_t* button;
    int answer;
  } cases[] = {{L"btn_ok", IDOK}, {L"btn_cancel", IDCANCEL}, {L"btn_close", IDCANCEL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.button));
    int result = Show(L"Stop?", MsgBoxButtons(), [&](CMessageBox& box) {
      SOUI::SWindow* ok = box.FindChildByName(L"btn_ok");
      SOUI::SWindow* cancel = box.FindChildByName(L"btn_cancel");
      EXPECT_EQ(box.FindChildByName(L"text_msg")->GetWindowText(), L"Stop?");
      EXPECT_TRUE(ok->IsVisible());
      EXPECT_TRUE(cancel->IsVisible());
      // Both 128 wide with a 16 gap; the pair spans 48 to 320, centred on 184, the same centre as
      // the single OK button in the next test (120 to 248).
      EXPECT_EQ(ok->GetWindowRect(), (kit::Rect{48, 120, 176, 160}));
      EXPECT_EQ(cancel->GetWindowRect(), (kit::Rect{192, 120, 320, 160}));
      EXPECT_TRUE(SkinIs(ok, L"skin_btn_bkg2"));
      EXPECT_TRUE(SkinIs(cancel, L"skin_btn_bkg1"));
      EXPECT_EQ(ok->GetWindowText(), L"\u786E\u5B9A");
      EXPECT_EQ(cancel->GetWindowText(), L"\u53D6\u6D88");
      ClickIn(box, c.button);
    });
    EXPECT_EQ(result, c.answer);
  }
}

TEST_F(MessageBoxTest, OkOnlyIsCentredAndOtherModesShowNoButton) {
  int result = Show(L"Folder?", MsgBoxButtons(1), [&](CMessageBox& box) {
    SOUI::SWindow* ok = box.FindChildByName(L"btn_ok");
    EXPECT_TRUE(ok->IsVisible());
    EXPECT_FALSE(box.FindChildByName(L"btn_cancel")->IsVisible());
    EXPECT_EQ(ok->GetWindowRect(), (kit::Rect{120, 120, 248, 160}));
    EXPECT_TRUE(SkinIs(ok, L"skin_btn_bkg1"));
    ClickIn(box, L"btn_ok");
  });
  EXPECT_EQ(result, IDOK);

  // In mode 5 neither button shows, so only the close button can end the box, and it answers
  // IDCANCEL.
  result = Show(L"None", MsgBoxButtons(5), [&](CMessageBox& box) {
    EXPECT_FALSE(box.FindChildByName(L"btn_ok")->IsVisible());
    EXPECT_FALSE(box.FindChildByName(L"btn_cancel")->IsVisible());
    ClickIn(box, L"btn_close");
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MessageBoxTest, ApplyingButtonsTwiceGivesTheSameLook) {
  int result = Show(L"x", MsgBoxButtons(1), [&](CMessageBox& box) {
    // Starting from the OK-only layout, two custom-text buttons move OK back to the pair position.
    // Applying the same buttons a second time changes nothing.
    box.ApplyButtons(MsgBoxButtons(L"A", L"B"));
    box.ApplyButtons(MsgBoxButtons(L"A", L"B"));
    EXPECT_EQ(box.FindChildByName(L"btn_ok")->GetWindowRect(), (kit::Rect{48, 120, 176, 160}));
    EXPECT_EQ(box.FindChildByName(L"btn_ok")->GetWindowText(), L"A");
    EXPECT_TRUE(box.FindChildByName(L"btn_cancel")->IsVisible());
    EXPECT_EQ(box.FindChildByName(L"btn_cancel")->GetWindowText(), L"B");
    ClickIn(box, L"btn_cancel");
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MessageBoxTest, EnterAndEscapeDoNotEndItButTheSystemCloseCancels) {
  int result = Show(L"Keys", MsgBoxButtons(), [&](CMessageBox& box) {
    for (int key : {kit::InputEvent::kKeyReturn, kit::InputEvent::kKeyEscape}) {
      kit::InputEvent e;
      e.type = kit::InputEvent::Type::KeyDown;
      e.key = key;
      kit::DeliverInput(box.m_hWnd, e);
    }
    // The act returns before the scheduled step runs, so the box is kept as a pointer.
    CMessageBox* b = &box;
    scheduler_->At(50, [b] {
      EXPECT_TRUE(IsWindow(b->m_hWnd));  // still open
      kit::InputEvent e;
      e.type = kit::InputEvent::Type::CloseRequest;
      kit::DeliverInput(b->m_hWnd, e);
    });
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(MessageBoxTest, ALongMessageWrapsInsideTheTextArea) {
  std::wstring longText;
  // 40 repetitions of a two-character string give 80 characters. These must wrap inside the
  // 300-wide, 48-high text rect.
  for (int i = 0; i < 40; ++i) longText += L"\u5B89\u88C5";
  int result = Show(longText, MsgBoxButtons(1), [&](CMessageBox& box) {
    SOUI::SWindow* text = box.FindChildByName(L"text_msg");
    EXPECT_EQ(text->GetWindowRect(), (kit::Rect{34, 52, 334, 100}));
    EXPECT_EQ(text->UnknownGlyphs(), 0);
    ClickIn(box, L"btn_ok");
  });
  EXPECT_EQ(result, IDOK);
}

}  // namespace
}  // namespace wintest
