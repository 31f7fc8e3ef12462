// Layouts, resources and value tables, with the installer's real resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "kit/tests/kit_test_env.h"
#include "platform/debug_output.h"

namespace {

using kit::Rect;
using SOUI::SHostWnd;
using SOUI::SWindow;

// Every test builds its own kittest::KitEnv as a member, so the kit is set up before the test body
// runs and torn down after it. Tests reach the application object through env.app.
class LayoutTest : public ::testing::Test {
 protected:
  kittest::KitEnv env;
};

// The unnamed widgets are found by their place in the tree.
SWindow* Page(SHostWnd& host, int page) {
  // Looks up the tab control by name and takes its direct child at index `page`. The tests
  // therefore depend on the pages being the tab's children in layout order, with 0 as the first
  // page.
  return host.FindChildByName(L"tab_install_page")->GetChild(page);
}

// Rectangles are in host-window coordinates, given as left, top, right, bottom. btn_close is
// 820-776 = 44 wide and ends 24 pixels from the 844 edge. btn_close1/btn_min2 repeat the close and
// minimise spots, and btn_stop/btn_retry repeat btn_install's, so each page puts its own widget in
// the same place. btn_select_dir (627..655) lies inside the edit (349..667), and the progress bar
// covers the edit's bottom 12 rows (467..479).
TEST_F(LayoutTest, MainWindowRectangles) {
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  EXPECT_EQ(main.LayoutWidth(), 844);
  EXPECT_EQ(main.LayoutHeight(), 522);
  struct Case {
    const wchar_t* name;
    Rect rect;
  };
  const Case cases[] = {
      {L"btn_close", {776, 72, 820, 116}},
      {L"btn_min", {724, 72, 768, 116}},
      {L"btn_install", {679, 439, 807, 479}},
      {L"edid_install_dir", {349, 439, 667, 479}},
      {L"btn_select_dir", {627, 445, 655, 473}},
      {L"progress_download_install", {349, 467, 667, 479}},
      {L"btn_start_game", {246, 365, 416, 417}},
      {L"btn_start_acc", {436, 365, 606, 417}},
      {L"btn_close1", {776, 72, 820, 116}},
      {L"btn_min2", {724, 72, 768, 116}},
      {L"btn_stop", {679, 439, 807, 479}},
      {L"btn_retry", {679, 439, 807, 479}},
  };
  // The ASSERT on a missing name stops before dereferencing it. The streamed name tells which case
  // failed.
  for (const Case& c : cases) {
    SWindow* w = main.FindChildByName(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->GetWindowRect(), c.rect) << c.name;
  }
  // Unnamed widgets: the path label on page 0 (after the edit, the install
  // button), page 2's caption, the "complete" image and the footer.
  EXPECT_EQ(Page(main, 0)->GetChild(5)->GetWindowRect(), (Rect{349, 439, 425, 479}));
  // Page 2's caption spans the full width and runs from y 50 to the bottom, 472 rows tall.
  EXPECT_EQ(Page(main, 2)->GetChild(0)->GetWindowRect(), (Rect{0, 50, 844, 522}));
  EXPECT_EQ(Page(main, 2)->GetChild(3)->GetWindowRect(), (Rect{263, 72, 580, 314}));
  EXPECT_EQ(Page(main, 2)->GetChild(4)->GetWindowRect(), (Rect{325, 304, 518, 345}));
  // The footer is inset 16 pixels on each side: 16 + 812 + 16 = 844.
  EXPECT_EQ(Page(main, 2)->GetChild(7)->GetWindowRect(), (Rect{16, 446, 828, 504}));
  // Each page's widgets are siblings of its caption.
  EXPECT_EQ(main.FindChildByName(L"btn_close")->GetParent(), Page(main, 0));
}

// The message box is 368 x 208. OK and Cancel are each 128 wide, with 16 pixels between them (176
// to 192).
TEST_F(LayoutTest, MessageBoxRectanglesAndRunTimePositions) {
  SHostWnd box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  ASSERT_NE(box.Create(nullptr), nullptr);
  EXPECT_EQ(box.LayoutWidth(), 368);
  EXPECT_EQ(box.LayoutHeight(), 208);
  SWindow* ok = box.FindChildByName(L"btn_ok");
  SWindow* cancel = box.FindChildByName(L"btn_cancel");
  EXPECT_EQ(box.FindChildByName(L"btn_close")->GetWindowRect(), (Rect{316, 8, 360, 52}));
  EXPECT_EQ(box.FindChildByName(L"text_msg")->GetWindowRect(), (Rect{34, 52, 334, 100}));
  EXPECT_EQ(ok->GetWindowRect(), (Rect{48, 120, 176, 160}));
  EXPECT_EQ(cancel->GetWindowRect(), (Rect{192, 120, 320, 160}));
  // The buttons are children of the caption.
  EXPECT_TRUE(ok->GetParent()->IsClass(L"caption"));
  // One button: OK alone, centred.
  cancel->SetVisible(FALSE, TRUE);
  // The new left edge is 120, which is 184 (half of the box's 368) minus 64. @128 and @40 set
  // width and height, giving right 248 and bottom 160, as the next check expects.
  EXPECT_EQ(ok->SetAttribute(L"pos", L"|-64,120,@128,@40"), S_OK);
  // Setting the skin by name must give the very object the application's table holds, compared as
  // a pointer.
  EXPECT_EQ(ok->SetAttribute(L"skin", L"skin_btn_bkg1"), S_OK);
  EXPECT_EQ(ok->GetWindowRect(), (Rect{120, 120, 248, 160}));
  EXPECT_EQ(ok->GetSkin(), env.app->GetSkin(L"skin_btn_bkg1"));
  // 184 - 136 = 48, which puts the button back at its layout position.
  EXPECT_EQ(ok->SetAttribute(L"pos", L"|-136,120,@128,@40"), S_OK);
  EXPECT_EQ(ok->GetWindowRect(), (Rect{48, 120, 176, 160}));
  // A text that doesn't parse returns E_FAIL and leaves the rectangle as it was, as the following
  // check shows.
  EXPECT_EQ(ok->SetAttribute(L"pos", L"nonsense"), E_FAIL);
  EXPECT_EQ(ok->GetWindowRect(), (Rect{48, 120, 176, 160}));
}

// ParsePos accepts two or four comma-separated items, and count reports how many. Three items, an
// unknown edge name ("middle") and a non-numeric item are all rejected.
TEST_F(LayoutTest, PositionExpressions) {
  struct Case {
    const wchar_t* text;
    bool ok;
    int count;
  };
  const Case cases[] = {
      {L"0,0,-0,-0", true, 4},  {L"]-52,72,@44,@44", true, 4}, {L"sib.left@100:0,sib.top@100:0,@76,sib.bottom@100:0", true, 4},
      {L"|-97,[-10,@193,@41", true, 4}, {L"[20,{0,@170,@52", true, 4}, {L"10,20", true, 2},
      {L"1,2,3", false, 0},     {L"sib.middle@1:0,0,1,1", false, 0}, {L"x,0,1,1", false, 0},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh PosSpec. count is checked only when parsing succeeds.
    SOUI::PosSpec p;
    EXPECT_EQ(SOUI::ParsePos(c.text, p), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(p.count, c.count);
    }
  }
  SOUI::PosSpec p;
  // Each item's prefix selects its kind. "-0" is counted from the end; "]-20" is relative to the
  // next start with offset -20; "@-1" is a size of -1; "sib.right@7:-3" refers to sibling 7. In
  // that last item the right edge is encoded as sibEdge 2 and -3 is the offset.
  ASSERT_TRUE(SOUI::ParsePos(L"-0,]-20,@-1,sib.right@7:-3", p));
  EXPECT_EQ(p.items[0].kind, SOUI::PosItem::kFromEnd);
  EXPECT_EQ(p.items[1].kind, SOUI::PosItem::kNextStart);
  EXPECT_EQ(p.items[1].offset, -20);
  EXPECT_EQ(p.items[2].kind, SOUI::PosItem::kSize);
  EXPECT_EQ(p.items[2].offset, -1);
  EXPECT_EQ(p.items[3].kind, SOUI::PosItem::kSib);
  EXPECT_EQ(p.items[3].sibId, 7);
  EXPECT_EQ(p.items[3].sibEdge, 2);
  EXPECT_EQ(p.items[3].offset, -3);
}

// The size texts are as wide as their text and placed one after the other;
// the parent's re-layout places them anew.
TEST_F(LayoutTest, ContentSizedTextsFollowEachOther) {
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  SWindow* done = main.FindChildByName(L"text_size_downloaded");
  SWindow* slash = main.FindChildByName(L"text_size_delimiter");
  SWindow* total = main.FindChildByName(L"text_size_total");
  // Before any text is set, the width is zero at x 351, while the height is already 14.
  EXPECT_EQ(done->GetWindowRect(), (Rect{351, 445, 351, 459}));
  done->SetWindowText(L"1.5MB");
  total->SetWindowText(L"1024.0KB");
  // Setting a text does not move the siblings by itself. This re-layout computes the new widths
  // and the 3-pixel gaps checked below.
  done->GetParent()->UpdateChildrenPosition();
  Rect d = done->GetWindowRect(), s = slash->GetWindowRect(), t = total->GetWindowRect();
  EXPECT_EQ(d.left, 351);
  EXPECT_GT(d.Width(), 20);
  // Each text starts 3 pixels after the right edge of the one before it.
  EXPECT_EQ(s.left, d.right + 3);
  EXPECT_EQ(t.left, s.right + 3);
  // "1024.0KB" is longer than "1.5MB", so the total comes out wider than the downloaded text.
  EXPECT_GT(t.Width(), d.Width());
  EXPECT_EQ(t.Height(), 14);
}

// The registered table holds 23 entries. It begins with "_name_start" and is ordered by wcscmp,
// which compares wide code units.
TEST_F(LayoutTest, NamedIdsAreSortedRegisteredAndGiven) {
  const auto& ids = env.app->NamedIDs();
  ASSERT_EQ(ids.size(), 23u);
  EXPECT_TRUE(env.app->NamedIDsWereSorted());
  EXPECT_STREQ(ids.front().strName, L"_name_start");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const SNamedID& a, const SNamedID& b) {
    return std::wcscmp(a.strName, b.strName) < 0;
  }));
  // The registered table is the program's own, in its own order.
  for (int i = 0; i < installer::kNamedIdCount; ++i) {
    EXPECT_STREQ(ids[i].strName, installer::kNamedIds[i].strName);
    EXPECT_EQ(env.app->NameToID(ids[i].strName), ids[i].nID);
  }
  // A name not in the table gives ID 0.
  EXPECT_EQ(env.app->NameToID(L"no_such_widget"), 0);
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  SHostWnd box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  ASSERT_NE(main.Create(nullptr), nullptr);
  ASSERT_NE(box.Create(nullptr), nullptr);
  EXPECT_EQ(main.FindChildByName(L"edid_install_dir")->GetID(), 100);
  EXPECT_EQ(main.FindChildByName(L"tab_install_page")->GetID(), 65536);
  // The same name gives the same ID in both layouts, because IDs come from the one registered
  // table rather than from each layout.
  EXPECT_EQ(main.FindChildByName(L"btn_close")->GetID(), 65538);
  EXPECT_EQ(box.FindChildByName(L"btn_close")->GetID(), 65538);
  // Looking up by ID 65555 returns the same widget object as looking up by the name btn_ok.
  EXPECT_EQ(box.FindChildByID(65555), box.FindChildByName(L"btn_ok"));
}

// The table is deliberately out of order. All three names still resolve to their IDs after
// registration, even though the sorted flag passed is TRUE.
TEST_F(LayoutTest, AnUnsortedTableIsSortedOnRegistration) {
  SNamedID table[3] = {{L"zeta", 3}, {L"alpha", 1}, {L"mid", 2}};
  env.app->InitXmlNamedID(table, 3, TRUE);  // wrongly flagged: still found
  EXPECT_EQ(env.app->NameToID(L"alpha"), 1);
  EXPECT_EQ(env.app->NameToID(L"zeta"), 3);
  EXPECT_EQ(env.app->NameToID(L"mid"), 2);
}

TEST_F(LayoutTest, StringAndColourLookups) {
  EXPECT_EQ(SOUI::GETSTRING(L"@string/btn_text_ok"), L"\u786E\u5B9A");  // 确定
  EXPECT_EQ(SOUI::GETSTRING(L"@string/title"), L"Brindle Wick Installer");
  EXPECT_EQ(SOUI::GETSTRING(L"@string/text_install_path_tip"), L"\u5B89\u88C5\u8DEF\u5F84\uFF1A");
  // A missing key yields an empty string rather than the key itself.
  EXPECT_EQ(SOUI::GETSTRING(L"@string/no_such_key"), L"");
  struct Case {
    const wchar_t* text;
    SOUI::Color color;
  };
  // Colour components are listed as r, g, b, a. #RRGGBB takes alpha 255, so #FF3333 gives 0x33 =
  // 51 for green and blue. An eight-digit form puts alpha last: 0x80 = 128. rgb() also takes alpha
  // 255.
  const Case cases[] = {
      {L"@color/white", {255, 255, 255, 255}}, {L"@color/gray", {128, 128, 128, 255}},
      {L"@color/red", {255, 0, 0, 255}},       {L"#FF3333", {255, 51, 51, 255}},
      {L"rgb(6,6,1)", {6, 6, 1, 255}},        {L"#BDB8E680", {0xBD, 0xB8, 0xE6, 0x80}},
  };
  for (const Case& c : cases) {
    auto col = SOUI::ParseColor(c.text);
    ASSERT_TRUE(col.has_value()) << c.text;
    EXPECT_EQ(*col, c.color) << c.text;
  }
  // An unknown colour name, five hex digits and a two-part rgb() all give an empty optional.
  EXPECT_FALSE(SOUI::ParseColor(L"@color/nope").has_value());
  EXPECT_FALSE(SOUI::ParseColor(L"#12345").has_value());
  EXPECT_FALSE(SOUI::ParseColor(L"rgb(1,2)").has_value());
  // The layout's texts come from the table.
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  EXPECT_EQ(main.FindChildByName(L"btn_install")->GetWindowText(), SOUI::GETSTRING(L"@string/btn_text_install"));
  EXPECT_EQ(main.GetTitle(), L"Brindle Wick Installer");
  // An "@string/" text passed to SetWindowText is resolved through the string table, so
  // GetWindowText returns the table's text, not the reference.
  main.FindChildByName(L"btn_stop")->SetWindowText(L"@string/btn_text_stopping");
  EXPECT_EQ(main.FindChildByName(L"btn_stop")->GetWindowText(), L"\u505C\u6B62\u4E2D...");
}

// The same image requested in different letter case returns the same bitmap pointer.
// GetRawResource and LoadImage report a missing name with false and null.
TEST_F(LayoutTest, ResourcesAreFoundWithoutRegardToCase) {
  SOUI::IBitmap* bkg = env.app->LoadImage(L"img:dlg_bkg1");
  ASSERT_NE(bkg, nullptr);
  EXPECT_EQ(bkg->Width(), 844);
  EXPECT_EQ(bkg->Height(), 522);
  EXPECT_EQ(env.app->LoadImage(L"IMG:DLG_BKG1"), bkg);
  std::string buf;
  EXPECT_TRUE(env.app->GetRawResource(L"layout:xml_mainwnd", buf));
  EXPECT_TRUE(env.app->GetRawResource(L"Values:String", buf));
  EXPECT_FALSE(env.app->GetRawResource(L"img:no_such_image", buf));
  EXPECT_EQ(env.app->LoadImage(L"img:no_such_image"), nullptr);
  // The trailing ":32" selects the icon size, which gives a 32-pixel-wide bitmap.
  SOUI::IBitmap* icon = env.app->LoadImage(L"ICON:ICON_LOGO:32");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Width(), 32);
  // The system resources and their skins.
  EXPECT_TRUE(env.app->GetSystemXml("SYS_XML_EDITMENU", buf));
  EXPECT_NE(env.app->GetSkin(L"_skin.sys.btn.close"), nullptr);
  // Skins of the table and of a layout.
  SOUI::ISkinObj* bkg1 = env.app->GetSkin(L"skin_btn_bkg1");
  ASSERT_NE(bkg1, nullptr);
  // The skin has four state cells of 22 x 24 each, with frame margins of 10 on the left and 11 on
  // the top.
  EXPECT_EQ(bkg1->GetStates(), 4);
  EXPECT_EQ(bkg1->CellWidth(), 22);
  EXPECT_EQ(bkg1->CellHeight(), 24);
  auto* frame = dynamic_cast<SOUI::SSkinImgFrame*>(bkg1);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->MarginLeft(), 10);
  EXPECT_EQ(frame->MarginTop(), 11);
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  // FindSkin on the window finds a skin declared inside the layout. The application-wide GetSkin
  // does not see it, as the last check shows.
  auto* footer = dynamic_cast<SOUI::SSkinImgFrame*>(main.FindSkin(L"skin_page_footer"));
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->MarginLeft(), 20);
  EXPECT_EQ(footer->MarginTop(), 10);
  EXPECT_EQ(footer->MarginRight(), 20);
  EXPECT_EQ(footer->MarginBottom(), 6);
  EXPECT_EQ(env.app->GetSkin(L"skin_page_footer"), nullptr);  // local to the main window
}

// Each known decoder name creates a factory whose description is that name. Each factory is
// released after its check.
TEST_F(LayoutTest, DecoderFactoriesByName) {
  for (const wchar_t* name : {L"imgdecoder-wic", L"imgdecoder-stb", L"imgdecoder-png", L"imgdecoder-gdip"}) {
    SOUI::IImgDecoderFactory* f = nullptr;
    EXPECT_TRUE(SOUI::CreateImgDecoderFactory(name, &f)) << name;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetDescription(), name);
    f->Release();
  }
  SOUI::IImgDecoderFactory* none = nullptr;
  // An unknown name returns false and leaves the out-pointer null.
  EXPECT_FALSE(SOUI::CreateImgDecoderFactory(L"imgdecoder-skia", &none));
  EXPECT_EQ(none, nullptr);
  // A render factory without a decoder decodes nothing.
  SOUI::IRenderFactory* bare = nullptr;
  // This render factory is created without any decoder. Even a real PNG from the resources
  // therefore decodes to null.
  SOUI::SRenderFactory_Skia::Create(&bare);
  std::string png;
  ASSERT_TRUE(env.app->GetRawResource(L"img:btn_min", png));
  EXPECT_EQ(bare->CreateBitmapFromMemory(png.data(), png.size()), nullptr);
  bare->Release();
}

TEST_F(LayoutTest, TabPagesAndTypedLookup) {
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  // The tab has three pages, and only the selected one (0 at start) is visible.
  auto* tab = main.FindChildByName2<SOUI::STabCtrl>(L"tab_install_page");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetCurSel(), 0);
  EXPECT_EQ(tab->GetItemCount(), 3);
  EXPECT_TRUE(tab->GetItem(0)->IsVisible());
  EXPECT_FALSE(tab->GetItem(1)->IsVisible());
  EXPECT_FALSE(main.FindChildByName(L"btn_retry")->IsVisible());
  EXPECT_TRUE(tab->SetCurSel(1));
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_FALSE(tab->GetItem(0)->IsVisible());
  EXPECT_TRUE(main.FindChildByName(L"btn_stop")->IsVisible(TRUE));
  // Index 3 is past the last page. SetCurSel returns false and the selection stays at 1.
  EXPECT_FALSE(tab->SetCurSel(3));
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_NE(main.FindChildByName2<SOUI::SEdit>(L"edid_install_dir"), nullptr);
  EXPECT_NE(main.FindChildByName2<SOUI::SProgress>(L"progress_download_install"), nullptr);
  // A name of another class: null and the kit's diagnostic.
  std::vector<std::string> lines;
  // Kit diagnostics are captured in `lines` while the sink is swapped. The old sink is restored
  // before the assertions, so a failing ASSERT can't leave output redirected.
  auto old = SetDebugOutputSink([&](const std::string& s) { lines.push_back(s); });
  EXPECT_EQ(main.FindChildByName2<SOUI::SEdit>(L"btn_install"), nullptr);
  EXPECT_EQ(main.FindChildByName2<SOUI::SProgress>(L"missing"), nullptr);
  SetDebugOutputSink(old);
  // Both failed typed lookups log one line each: a name of the wrong class and a missing name.
  // Only the first line's wording is checked.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("FindChildByName2 Failed, no window of class [edit] with name of [btn_install] was found "
                          "within [-1] levels"),
            std::string::npos);
  EXPECT_EQ(main.FindChildByName(L"missing"), nullptr);
}

// The bar's range is 0..100. SetValue clamps into it, so 250 reads back as 100 and -3 as 0.
TEST_F(LayoutTest, ProgressValueStaysInRange) {
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  auto* bar = main.FindChildByName2<SOUI::SProgress>(L"progress_download_install");
  ASSERT_NE(bar, nullptr);
  int lo, hi;
  bar->GetRange(&lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100);
  bar->SetValue(42);
  EXPECT_EQ(bar->GetValue(), 42);
  bar->SetValue(250);
  EXPECT_EQ(bar->GetValue(), 100);
  bar->SetValue(-3);
  EXPECT_EQ(bar->GetValue(), 0);
}

// A layout name with no resource makes Create return null and write at least one diagnostic line.
TEST_F(LayoutTest, MissingLayoutCreatesNoWindow) {
  std::vector<std::string> lines;
  auto old = SetDebugOutputSink([&](const std::string& s) { lines.push_back(s); });
  SHostWnd none(L"LAYOUT:NO_SUCH_LAYOUT");
  EXPECT_EQ(none.Create(nullptr), nullptr);
  SetDebugOutputSink(old);
  EXPECT_FALSE(lines.empty());
}

}  // namespace
