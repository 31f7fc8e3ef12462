// Drawing: the reference pictures of both layouts, the image button's
// state cells, and texts without unknown glyphs in the shipped font.
#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "kit/tests/kit_test_env.h"
#include "kit/text.h"
#include "kit/wnd_core.h"

#ifndef KIT_TEST_DATA_DIR
#error KIT_TEST_DATA_DIR must name kit/tests/data
#endif

namespace {

using SOUI::SHostWnd;
using SOUI::SWindow;

// Every render test builds its own kittest::KitEnv, so each starts with the kit freshly set up.
class RenderTest : public ::testing::Test {
 protected:
  kittest::KitEnv env;
};

// One pixel's channels as read from a cairo ARGB32 surface. Cairo stores colour premultiplied by
// alpha.
struct Pixel {
  int a, r, g, b;
};

// Rows are located through the stride, because cairo may pad a row beyond width * 4 bytes. The
// 32-bit word holds alpha in its top byte, then red, green and blue. Callers must keep x and y
// inside the surface, since nothing here checks bounds.
Pixel At(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
  return Pixel{int(p >> 24), int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
}

// The largest difference of any single channel. For example, {255,10,10,10} against {255,40,12,10}
// gives 30, so one channel off by 30 fails the default tolerance of 24.
int Distance(const Pixel& a, const Pixel& b) {
  return std::max({std::abs(a.a - b.a), std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Pixels of the rectangle that differ by more than a small amount.
int CountDiffering(cairo_surface_t* a, cairo_surface_t* b, const kit::Rect& r, int tolerance = 24) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (Distance(At(a, x, y), At(b, x, y)) > tolerance) ++n;
  return n;
}

// A new folder of this test's own (a name no other process can have).
std::string TempDir() {
  // mkdtemp replaces the XXXXXX in place and creates the folder; it needs the writable buffer that
  // std::string::data() gives. On failure it returns an empty string, with errno left for the
  // caller to report.
  std::string pattern = (std::filesystem::temp_directory_path() / "kit_render_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// Both layouts drawn headless match the committed pictures: the whole
// picture nearly everywhere and every text area closely, so a wrong font,
// a missing glyph or a moved widget fails.
TEST_F(RenderTest, LayoutsMatchTheReferencePictures) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty()) << "mkdtemp: " << std::strerror(errno);
  // Draws both layouts with the same function the reference tool uses, so only the stored pictures
  // stand between a change and a failure.
  ASSERT_TRUE(kittest::RenderReferences(dir + "/main.png", dir + "/box.png"));
  struct Case {
    std::string actual, reference;
    int width, height;
    const wchar_t* layout;
  };
  const Case cases[] = {
      {dir + "/main.png", std::string(KIT_TEST_DATA_DIR) + "/ref_mainwnd.png", 844, 522, L"LAYOUT:XML_MAINWND"},
      {dir + "/box.png", std::string(KIT_TEST_DATA_DIR) + "/ref_message_box.png", 368, 208,
       L"LAYOUT:XML_DLG_MESSAGE_BOX"},
  };
  for (const Case& c : cases) {
    cairo_surface_t* a = cairo_image_surface_create_from_png(c.actual.c_str());
    cairo_surface_t* r = cairo_image_surface_create_from_png(c.reference.c_str());
    // The reference must load. The width and height checks that follow also catch an actual
    // picture that failed to load.
    ASSERT_EQ(cairo_surface_status(r), CAIRO_STATUS_SUCCESS) << c.reference;
    ASSERT_EQ(cairo_image_surface_get_width(a), c.width);
    ASSERT_EQ(cairo_image_surface_get_height(a), c.height);
    ASSERT_EQ(cairo_image_surface_get_width(r), c.width);
    ASSERT_EQ(cairo_image_surface_get_height(r), c.height);
    int all = CountDiffering(a, r, kit::Rect{0, 0, c.width, c.height});
    // The whole picture may differ in at most area/2000 pixels. That is 844*522/2000 = 220 for the
    // main window and 368*208/2000 = 38 for the box.
    EXPECT_LE(all, c.width * c.height / 2000) << c.actual << " differs from " << c.reference;
    // Every widget with a text, more strictly.
    SHostWnd host(c.layout);
    ASSERT_NE(host.Create(nullptr), nullptr);
    std::vector<SWindow*> texts;
    // Collects every widget that has text, plus text_msg, which is kept even when its text is
    // empty.
    std::function<void(SWindow*)> walk = [&](SWindow* w) {
      if (!w->GetWindowText().empty() || w->GetName() == L"text_msg") texts.push_back(w);
      for (int i = 0; i < w->GetChildrenCount(); ++i) walk(w->GetChild(i));
    };
    walk(host.GetRoot());
    ASSERT_FALSE(texts.empty());
    for (SWindow* w : texts) {
      // Widgets hidden by their own or an ancestor's visibility, such as unselected pages, are not
      // drawn and so are skipped.
      if (!w->IsVisible(TRUE)) continue;
      kit::Rect rc = w->GetWindowRect();
      int n = CountDiffering(a, r, rc);
      // A text widget may differ in at most 1% of its area. A 128 x 40 button, for example, is
      // allowed 51 pixels.
      EXPECT_LE(n, rc.Width() * rc.Height() / 100) << SOUI::ToUtf8(w->GetName()) << " in " << c.actual;
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(r);
  }
  std::filesystem::remove_all(dir);
}

// A translucent window keeps its alpha: the corners of the rounded
// background stay transparent.
TEST_F(RenderTest, TranslucentWindowsKeepTheirAlpha) {
  SHostWnd box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  ASSERT_NE(box.Create(nullptr), nullptr);
  // The box's rounded background leaves corner pixel (0,0) partly transparent. The centre
  // (184,104), half of 368 x 208, is fully opaque.
  EXPECT_TRUE(box.IsTranslucent());
  cairo_surface_t* s = box.Render();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_ARGB32);
  EXPECT_LT(At(s, 0, 0).a, 255);
  EXPECT_EQ(At(s, 184, 104).a, 255);
}

// The image button draws normal, hover, pushed and disabled from cells 0
// to 3 of its image list.
// What a drawing covers, for a window shaped to it on a desktop without a
// compositor: the pixels at least half opaque.
TEST_F(RenderTest, CoveredRegionIsWhatTheDrawingCovers) {
  // Each case draws on a freshly created 10 x 6 surface, which cairo starts out transparent. The
  // result lists rectangles as left, top, right, bottom.
  struct Case {
    const char* what;
    std::function<void(cairo_t*)> draw;  // on a 10 x 6 surface, cleared
    std::vector<kit::Rect> expected;
  };
  auto fill = [](double a, int x, int y, int w, int h) {
    return [=](cairo_t* cr) {
      cairo_set_source_rgba(cr, 0.3, 0.6, 0.9, a);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
    };
  };
  // A pixel counts as covered from alpha 128 upward; 127 is out. Consecutive rows with identical
  // runs merge into one rectangle, as the middle four rows {0,1,10,5} show. Separate runs in one
  // row give separate rectangles.
  const std::vector<Case> cases = {
      {"nothing", [](cairo_t*) {}, {}},
      {"everything", fill(1.0, 0, 0, 10, 6), {{0, 0, 10, 6}}},
      {"a band left at the top", fill(1.0, 0, 2, 10, 4), {{0, 2, 10, 6}}},
      {"half opaque is in", fill(128 / 255.0, 0, 0, 10, 6), {{0, 0, 10, 6}}},
      {"less is out", fill(127 / 255.0, 0, 0, 10, 6), {}},
      {"two runs a row",
       [&](cairo_t* cr) {
         fill(1.0, 0, 0, 3, 6)(cr);
         fill(1.0, 6, 0, 4, 6)(cr);
       },
       {{0, 0, 3, 6}, {6, 0, 10, 6}}},
      {"round corners: rows of their own, the middle in one",
       [&](cairo_t* cr) {
         fill(1.0, 2, 0, 6, 1)(cr);
         fill(1.0, 0, 1, 10, 4)(cr);
         fill(1.0, 2, 5, 6, 1)(cr);
       },
       {{2, 0, 8, 1}, {0, 1, 10, 5}, {2, 5, 8, 6}}},
  };
  for (const Case& c : cases) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 6);
    cairo_t* cr = cairo_create(s);
    c.draw(cr);
    cairo_destroy(cr);
    EXPECT_EQ(kit::CoveredRegion(s), c.expected) << c.what;
    cairo_surface_destroy(s);
  }
  // A null surface gives an empty region.
  EXPECT_TRUE(kit::CoveredRegion(nullptr).empty());

  // The main window's first page: everything but its round top corners;
  // the last page: nothing of the 50 pixels above its frame.
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  auto area = [](const std::vector<kit::Rect>& rs) {
    long n = 0;
    for (const auto& r : rs) n += long(r.Width()) * r.Height();
    return n;
  };
  // Only the rounded top corners are missing, fewer than 100 pixels in all. So the first rectangle
  // starts at row 0 but not at column 0.
  auto page0 = kit::CoveredRegion(main.Render());
  EXPECT_LT(area(page0), 844L * 522);
  EXPECT_GT(area(page0), 844L * 522 - 100);
  EXPECT_EQ(page0.front().top, 0);
  EXPECT_GT(page0.front().left, 0);  // the round corner
  // Page 2's caption starts at y 50, so nothing above it is covered. The area stays below 844 x
  // 472 = 522 - 50 rows.
  main.FindChildByName2<SOUI::STabCtrl>(L"tab_install_page")->SetCurSel(2);
  auto page2 = kit::CoveredRegion(main.Render());
  EXPECT_EQ(page2.front().top, 50);
  EXPECT_LT(area(page2), 844L * 472);
}

TEST_F(RenderTest, ImageButtonStatesComeFromTheirCells) {
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  SWindow* btn = main.FindChildByName(L"btn_close");
  kit::Rect r = btn->GetWindowRect();
  // What lies beneath the button.
  btn->SetVisible(FALSE, TRUE);
  cairo_surface_t* under = cairo_surface_create_similar_image(main.Render(), CAIRO_FORMAT_ARGB32, r.Width(), r.Height());
  {
    cairo_t* cr = cairo_create(under);
    cairo_set_source_surface(cr, main.Render(), -r.left, -r.top);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  btn->SetVisible(TRUE, TRUE);
  SOUI::IBitmap* img = env.app->LoadImage(L"img:btn_close");
  ASSERT_NE(img, nullptr);
  // The button image is a strip of four cells side by side, each as wide as the button.
  ASSERT_EQ(img->Width(), 4 * r.Width());
  // The four expected pictures: each cell over the background.
  std::vector<cairo_surface_t*> expected;
  for (int cell = 0; cell < 4; ++cell) {
    cairo_surface_t* e = cairo_surface_create_similar_image(under, CAIRO_FORMAT_ARGB32, r.Width(), r.Height());
    cairo_t* cr = cairo_create(e);
    cairo_set_source_surface(cr, under, 0, 0);
    cairo_paint(cr);
    // Offsetting by -cell * width places only that cell on the button-sized surface. With a
    // 44-wide button, cell 2 starts at x 88 in the image.
    cairo_set_source_surface(cr, img->Surface(), -cell * r.Width(), 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    expected.push_back(e);
  }
  // Crops the current render to the button and finds the expected cell with the fewest pixels
  // beyond tolerance 2; ties go to the lower cell. The drawing must match that cell exactly.
  auto closest = [&]() {
    cairo_surface_t* s = main.Render();
    cairo_surface_t* part = cairo_surface_create_similar_image(s, CAIRO_FORMAT_ARGB32, r.Width(), r.Height());
    cairo_t* cr = cairo_create(part);
    cairo_set_source_surface(cr, s, -r.left, -r.top);
    cairo_paint(cr);
    cairo_destroy(cr);
    int best = -1, bestDiff = 1 << 30;
    for (int cell = 0; cell < 4; ++cell) {
      int d = CountDiffering(part, expected[cell], kit::Rect{0, 0, r.Width(), r.Height()}, 2);
      if (d < bestDiff) best = cell, bestDiff = d;
    }
    cairo_surface_destroy(part);
    EXPECT_EQ(bestDiff, 0);
    return best;
  };
  // The button's centre, e.g. (776+820)/2 = 798 and (72+116)/2 = 94 for btn_close.
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  using T = kit::InputEvent::Type;
  EXPECT_EQ(closest(), 0);
  // Hovering selects cell 1 and the hand cursor. Pressing selects cell 2.
  kit::DeliverInput(h, kittest::Mouse(T::MouseMove, cx, cy));
  EXPECT_EQ(closest(), 1);
  EXPECT_EQ(env.backend->State(h)->cursor, kit::Cursor::Hand);
  kit::DeliverInput(h, kittest::Mouse(T::MouseDown, cx, cy));
  EXPECT_EQ(closest(), 2);
  kit::DeliverInput(h, kittest::Mouse(T::MouseMove, 5, 300));  // dragged off: not pushed over
  kit::DeliverInput(h, kittest::Mouse(T::MouseUp, 5, 300));
  EXPECT_EQ(closest(), 0);
  EXPECT_EQ(env.backend->State(h)->cursor, kit::Cursor::Arrow);
  // A disabled button draws cell 3.
  btn->EnableWindow(FALSE, TRUE);
  EXPECT_EQ(closest(), 3);
  for (auto* e : expected) cairo_surface_destroy(e);
  cairo_surface_destroy(under);
}

// Every text of both layouts, and every text the windows set at run time,
// draws with glyphs of the shipped font ("Microsoft YaHei" is an alias).
TEST_F(RenderTest, NoTextHasUnknownGlyphs) {
  // The run-time texts are listed here, and every string-table entry by key is added below, each
  // required to be non-empty.
  EXPECT_TRUE(SOUI::FontAliasLoaded());
  std::vector<std::wstring> texts = {
      L"\u5B89\u88C5\u8DEF\u5F84\u4E0D\u5B58\u5728\n\u8BF7\u91CD\u65B0\u8BBE\u7F6E\u5B89\u88C5\u8DEF\u5F84",
      L"\u786E\u5B9A\u505C\u6B62\u5B89\u88C5\u5417\uFF1F",
      L"\u5F53\u524D\u5B89\u88C5\u672A\u5B8C\u6210\uFF0C\u786E\u8BA4\u9000\u51FA\u5417\uFF1F",
      L"\u9000\u51FA", L"\u53D6\u6D88", L"1024.0KB", L"1099511627776B", L"99%", L"/",
      L"C:\\Program Files (x86)\\Brindle Wick",
  };
  for (const wchar_t* key : {L"title", L"ver", L"btn_text_install", L"btn_text_stop", L"btn_text_retry",
                             L"btn_text_stopping", L"btn_text_start_game", L"btn_text_start_acc",
                             L"btn_text_cancel", L"btn_text_ok", L"text_install_path_tip", L"text_progress_init",
                             L"text_progress_download", L"text_progress_install", L"text_download_failed",
                             L"vexoro_shortcut_name", L"brindle_wick_shortcut_name"}) {
    // The key becomes an "@string/" reference before lookup.
    std::wstring t = SOUI::GETSTRING((L"@string/" + std::wstring(key)).c_str());
    EXPECT_FALSE(t.empty()) << SOUI::ToUtf8(key);
    texts.push_back(t);
  }
  int checked = 0;
  for (const wchar_t* layout : {L"LAYOUT:XML_MAINWND", L"LAYOUT:XML_DLG_MESSAGE_BOX"}) {
    SHostWnd host(layout);
    ASSERT_NE(host.Create(nullptr), nullptr);
    // Widgets with text are checked through UnknownGlyphs whether visible or not. Every widget,
    // texted or not, also lays out each collected text in its own font.
    std::function<void(SWindow*)> walk = [&](SWindow* w) {
      if (!w->GetWindowText().empty()) {
        EXPECT_EQ(w->UnknownGlyphs(), 0) << SOUI::ToUtf8(w->GetWindowText());
        ++checked;
      }
      // The run-time texts in this widget's own font.
      for (const auto& t : texts) {
        // Each layout is released with g_object_unref right after its count is read.
        PangoLayout* l = SOUI::CreateTextLayout(t, w->GetFont());
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(l), 0) << SOUI::ToUtf8(t);
        g_object_unref(l);
      }
      for (int i = 0; i < w->GetChildrenCount(); ++i) walk(w->GetChild(i));
    };
    walk(host.GetRoot());
  }
  // Across both layouts, exactly nine widgets carry text.
  EXPECT_EQ(checked, 9);
  // The default face resolves to the shipped CJK font, for Chinese and
  // Latin texts alike.
  for (const wchar_t* sample : {L"\u4E0B\u8F7D", L"Brindle 42%"}) {
    // Only the first run of the layout is inspected. pango_font_describe returns a new
    // description, freed after the family is compared.
    PangoLayout* l = SOUI::CreateTextLayout(sample, SOUI::FontSpec());
    PangoLayoutIter* it = pango_layout_get_iter(l);
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    ASSERT_NE(run, nullptr);
    PangoFontDescription* desc = pango_font_describe(run->item->analysis.font);
    EXPECT_STREQ(pango_font_description_get_family(desc), "WenQuanYi Micro Hei") << SOUI::ToUtf8(sample);
    pango_font_description_free(desc);
    pango_layout_iter_free(it);
    g_object_unref(l);
  }
}

// The bar skin covers the share of the value; the rest shows the
// background skin.
TEST_F(RenderTest, ProgressBarDrawsItsValue) {
  SHostWnd main(L"LAYOUT:XML_MAINWND");
  ASSERT_NE(main.Create(nullptr), nullptr);
  // Page 1 is selected so the bar is visible and drawn.
  main.FindChildByName2<SOUI::STabCtrl>(L"tab_install_page")->SetCurSel(1);
  auto* bar = main.FindChildByName2<SOUI::SProgress>(L"progress_download_install");
  kit::Rect r = bar->GetWindowRect();
  // Each render is copied into a surface of its own, so the comparison does not depend on whether
  // Render reuses its surface.
  auto snapshot = [&] {
    cairo_surface_t* s = main.Render();
    cairo_surface_t* copy = cairo_surface_create_similar_image(s, CAIRO_FORMAT_ARGB32, 844, 522);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
  };
  cairo_surface_t* empty = snapshot();
  bar->SetValue(50);
  cairo_surface_t* half = snapshot();
  // For the bar at 349..667, mid is 349 + 159 = 508, so the left part is 357..500 and the right
  // part 516..667. The 8-pixel slack keeps both parts clear of the boundary, and keeps the left
  // part clear of the bar's left end.
  int mid = r.left + r.Width() / 2;
  kit::Rect leftPart{r.left + 8, r.top, mid - 8, r.bottom};
  kit::Rect rightPart{mid + 8, r.top, r.right, r.bottom};
  EXPECT_GT(CountDiffering(empty, half, leftPart), leftPart.Width() * leftPart.Height() / 2);
  EXPECT_EQ(CountDiffering(empty, half, rightPart), 0);
  cairo_surface_destroy(empty);
  cairo_surface_destroy(half);
}

// A long message wraps inside the message box's text over several lines.
TEST_F(RenderTest, LongMessageWraps) {
  SHostWnd box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  ASSERT_NE(box.Create(nullptr), nullptr);
  SWindow* msg = box.FindChildByName(L"text_msg");
  kit::Rect r = msg->GetWindowRect();
  // Scans text_msg's rectangle for near-white pixels, with every channel above 200. Returns the
  // span of rows holding them (0 if none) and the leftmost and rightmost such columns.
  auto textRows = [&] {
    cairo_surface_t* s = box.Render();
    int first = -1, last = -1, minX = 10000, maxX = -1;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        Pixel p = At(s, x, y);
        if (p.r > 200 && p.g > 200 && p.b > 200) {
          if (first < 0) first = y;
          last = y;
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
        }
      }
    return std::tuple{first < 0 ? 0 : last - first + 1, minX, maxX};
  };
  msg->SetWindowText(L"\u786E\u5B9A\u505C\u6B62\u5B89\u88C5\u5417\uFF1F");
  auto [oneLine, l1, r1] = textRows();
  EXPECT_GT(oneLine, 8);
  EXPECT_LT(oneLine, 24);
  // Centred: as much room on the left as on the right.
  EXPECT_NEAR(l1 - r.left, r.right - 1 - r1, 3);
  msg->SetWindowText(std::wstring(40, L'\u5B89').c_str());
  auto [lines, l2, r2] = textRows();
  // Forty characters can't fit on one line, so the text spans more than 30 of the rectangle's 48
  // rows. The inked columns stay between left + 2 and left + 298, i.e. 2 pixels inside each side
  // of the 300-wide area.
  EXPECT_GT(lines, 30);
  EXPECT_GE(l2, r.left + 2);
  EXPECT_LE(r2, r.left + 2 + 296);
}

TEST_F(RenderTest, FontChanges) {
  SOUI::FontSpec base;
  // "adding" changes the base size of 14 by the given amount: +2 gives 16 and -4 gives 10. The
  // face stays the base face unless "face:" names another.
  SOUI::FontSpec f = SOUI::ApplyFontChanges(base, L"adding:2,bold:1");
  EXPECT_EQ(f.size, 16);
  EXPECT_TRUE(f.bold);
  EXPECT_EQ(f.face, L"Microsoft YaHei");
  f = SOUI::ApplyFontChanges(base, L"adding:-4,bold:1");
  EXPECT_EQ(f.size, 10);
  // "size" sets the size outright. Italic, underline and face are set from their own keys.
  f = SOUI::ApplyFontChanges(base, L"size:20,italic:1,underline:1,face:Sans");
  EXPECT_EQ(f.size, 20);
  EXPECT_TRUE(f.italic && f.underline);
  EXPECT_EQ(f.face, L"Sans");
  // An empty change text leaves the base unchanged.
  EXPECT_EQ(SOUI::ApplyFontChanges(base, L"").size, 14);
}

}  // namespace
