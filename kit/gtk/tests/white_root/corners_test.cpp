// The installer's windows on a desktop without a compositor whose root
// window is white (Xvfb -wr, scripts/xvfb-white-root.sh): what a window's
// drawing leaves uncovered (round corners, the band above a page whose
// frame is lower than the window) shows the desktop, white here, and never
// black. Screenshots are kept under the build's screenshots folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/gtk/tests/desktop_harness.h"
#include "kit/tests/kit_test_env.h"
#include "kit/tests/loop_deadline.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kLookAtTheBox = WM_USER + 21;

// How a screenshot of a window agrees with its drawing.
struct Picture {
  bool captured = false;
  int clear = 0;            // pixels the drawing leaves fully transparent
  int clearNotWhite = 0;    // ... that do not show the white root
  int opaque = 0;           // fully opaque pixels of the drawing
  int opaqueDifferent = 0;  // ... that the screen shows otherwise (a channel off by more than 8)
  std::string firstFault;

  bool Good() const { return captured && clearNotWhite == 0 && opaqueDifferent == 0; }
};

std::ostream& operator<<(std::ostream& out, const Picture& p) {
  if (!p.captured) return out << "no screenshot";
  return out << p.clearNotWhite << " of " << p.clear << " uncovered pixels not white, " << p.opaqueDifferent
             << " of " << p.opaque << " opaque pixels unlike the drawing" << (p.firstFault.empty() ? "" : "; first: ")
             << p.firstFault;
}

struct Rgb {
  int r, g, b;
};

Rgb PixelOf(cairo_surface_t* s, int x, int y) {
  const unsigned char* d = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
  return {d[2], d[1], d[0]};  // little-endian ARGB32 / RGB24
}

int AlphaOf(cairo_surface_t* s, int x, int y) {
  return cairo_image_surface_get_data(s)[y * cairo_image_surface_get_stride(s) + x * 4 + 3];
}

bool White(const Rgb& c) { return c.r >= 0xF0 && c.g >= 0xF0 && c.b >= 0xF0; }

std::string Describe(int x, int y, const Rgb& c) {
  std::ostringstream s;
  s << "(" << x << "," << y << ") shows rgb(" << c.r << "," << c.g << "," << c.b << ")";
  return s.str();
}

Picture Compare(cairo_surface_t* drawing, cairo_surface_t* shot) {
  Picture p;
  if (!shot) return p;
  p.captured = true;
  cairo_surface_flush(drawing);
  const int w = cairo_image_surface_get_width(drawing), h = cairo_image_surface_get_height(drawing);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int a = AlphaOf(drawing, x, y);
      const Rgb got = PixelOf(shot, x, y);
      if (a == 0) {
        ++p.clear;
        if (!White(got)) {
          if (p.firstFault.empty()) p.firstFault = Describe(x, y, got) + ", the drawing is transparent there";
          ++p.clearNotWhite;
        }
      } else if (a == 255) {
        ++p.opaque;
        const Rgb want = PixelOf(drawing, x, y);
        if (std::abs(want.r - got.r) > 8 || std::abs(want.g - got.g) > 8 || std::abs(want.b - got.b) > 8) {
          if (p.firstFault.empty()) p.firstFault = Describe(x, y, got) + ", the drawing is opaque there";
          ++p.opaqueDifferent;
        }
      }
    }
  }
  return p;
}

// The outline of a window's picture: a rectangle of the window with round
// corners (the images' own, as tools/resgen draws them).
struct Outline {
  int left, top, right, bottom;
  int radius;
  unsigned outsidePerCorner;  // pixels of a corner wholly outside its arc
};

// The pixels of the corner squares that lie wholly outside the arcs.
std::vector<std::pair<int, int>> OutsideCorners(const Outline& o) {
  std::vector<std::pair<int, int>> out;
  const int r = o.radius;
  const struct {
    int x0, y0;    // the corner square's first pixel
    int cx, cy;    // the arc's centre
  } corners[] = {{o.left, o.top, o.left + r, o.top + r},
                 {o.right - r, o.top, o.right - r, o.top + r},
                 {o.left, o.bottom - r, o.left + r, o.bottom - r},
                 {o.right - r, o.bottom - r, o.right - r, o.bottom - r}};
  for (const auto& c : corners) {
    for (int y = c.y0; y < c.y0 + r; ++y) {
      for (int x = c.x0; x < c.x0 + r; ++x) {
        // The pixel's point nearest to the centre.
        const double nx = std::clamp<double>(c.cx, x, x + 1), ny = std::clamp<double>(c.cy, y, y + 1);
        if (std::hypot(nx - c.cx, ny - c.cy) >= r) out.emplace_back(x, y);
      }
    }
  }
  return out;
}

class MessageBoxWnd : public SOUI::SHostDialog {
 public:
  MessageBoxWnd() : SHostDialog(L"LAYOUT:XML_DLG_MESSAGE_BOX") {}
  std::function<void()> onShown;

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT&, DWORD id) override {
    if (id != 0) return FALSE;
    if (msg == WM_INITDIALOG) ::PostMessageW(hwnd, kLookAtTheBox, 0, 0);
    if (msg == kLookAtTheBox && onShown) {
      auto f = std::move(onShown);
      f();
    }
    return FALSE;
  }
};

class WhiteRootTest : public desktoptest::DesktopHarness {
 protected:
  kittest::KitEnv env_;  // sets the kit up; the harness then puts GTK under it

  void SetUp() override {
    DesktopHarness::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // What this test stands on: no compositor, a white root.
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default())) << "a compositor runs on this display";
    cairo_surface_t* corner = Screenshot(0, 0, 4, 4);
    ASSERT_NE(corner, nullptr) << "no screenshot of the root window";
    const Rgb root = PixelOf(corner, 1, 1);
    cairo_surface_destroy(corner);
    ASSERT_TRUE(White(root)) << "the root window is not white (run under scripts/xvfb-white-root.sh): "
                             << Describe(1, 1, root);
  }

  // Looks at the window until the screen shows its drawing, with white
  // wherever the drawing is transparent; keeps the last screenshot as
  // <name>.png.
  Picture LookAt(SOUI::SHostWnd& wnd, const std::string& windowId, const std::string& name) {
    auto g = Geometry(windowId);
    Picture p;
    const std::string png = std::string(KIT_SHOTS_DIR) + "/white-root-" + name + ".png";
    PumpUntil([&] {
      cairo_surface_t* drawing = wnd.Render();
      cairo_surface_t* shot = Screenshot(g["X"], g["Y"], wnd.LayoutWidth(), wnd.LayoutHeight(), png);
      p = Compare(drawing, shot);
      if (shot) cairo_surface_destroy(shot);
      return p.Good();
    });
    return p;
  }

  // The screen's pixel at a point of the window.
  Rgb ScreenPixel(const std::string& windowId, int x, int y) {
    auto g = Geometry(windowId);
    cairo_surface_t* shot = Screenshot(g["X"] + x, g["Y"] + y, 1, 1);
    Rgb c{-1, -1, -1};
    if (shot) {
      c = PixelOf(shot, 0, 0);
      cairo_surface_destroy(shot);
    }
    return c;
  }

  // Every pixel just outside the window picture's outline at its four round
  // corners shows the white root, whatever the image holds there: the
  // shape keeps what is at least half opaque, and that shows over black.
  void ExpectWhiteOutsideCorners(const std::string& windowId, int width, int height, const Outline& o,
                                 const std::string& what) {
    auto g = Geometry(windowId);
    cairo_surface_t* shot = Screenshot(g["X"], g["Y"], width, height);
    ASSERT_NE(shot, nullptr) << what << ": no screenshot";
    const auto pixels = OutsideCorners(o);
    ASSERT_EQ(pixels.size(), 4u * o.outsidePerCorner) << what;
    int notWhite = 0;
    std::string first;
    for (auto [x, y] : pixels) {
      const Rgb c = PixelOf(shot, x, y);
      if (White(c)) continue;
      if (notWhite++ == 0) first = Describe(x, y, c);
    }
    cairo_surface_destroy(shot);
    EXPECT_EQ(notWhite, 0) << what << ": " << notWhite << " of " << pixels.size()
                           << " pixels outside the round corners not white; first: " << first;
  }
};

TEST_F(WhiteRootTest, RoundWindowsAndAShortPageShowTheDesktopWhereTheyDrawNothing) {
  SOUI::SHostWnd main(L"LAYOUT:XML_MAINWND");
  HWND h = main.Create(nullptr);
  ASSERT_NE(h, nullptr);
  main.CenterWindow();
  main.ShowWindow(SW_SHOWNORMAL);
  const std::string id = FindWindow("Brindle Wick Installer");
  ASSERT_FALSE(id.empty());
  const int w = main.LayoutWidth(), hgt = main.LayoutHeight();
  auto* tab = main.FindChildByName2<SOUI::STabCtrl>(L"tab_install_page");
  ASSERT_NE(tab, nullptr);

  // Pages 0 and 1 draw the whole window with round corners; page 2's frame
  // starts 50 pixels below the window's top.
  const struct {
    int page;
    Outline outline;
  } pages[] = {
      {0, {0, 0, w, hgt, 10, 14}},
      {1, {0, 0, w, hgt, 10, 14}},
      {2, {0, 50, w, hgt, 10, 14}},
  };
  for (const auto& c : pages) {
    const std::string what = "main window, page " + std::to_string(c.page);
    tab->SetCurSel(c.page);
    Picture p = LookAt(main, id, "main-page" + std::to_string(c.page));
    EXPECT_TRUE(p.Good()) << what << ": " << p;
    EXPECT_GT(p.clear, 0) << what << ": the drawing has no transparent corners";
    ExpectWhiteOutsideCorners(id, w, hgt, c.outline, what);
    if (c.outline.top == 0) continue;
    EXPECT_GE(p.clear, w * c.outline.top) << what << ": the band above the frame is not transparent in the drawing";
    for (int y : {0, c.outline.top / 2, c.outline.top - 1}) {
      for (int x : {1, w / 2, w - 2}) {
        const Rgb color = ScreenPixel(id, x, y);
        EXPECT_TRUE(White(color)) << what << ", band above the frame: " << Describe(x, y, color);
      }
    }
  }

  // The message box, with the desktop behind it: its owner hidden.
  tab->SetCurSel(1);
  main.ShowWindow(SW_HIDE);
  MessageBoxWnd box;
  Picture boxPicture;
  bool looked = false;
  box.onShown = [&] {
    box.FindChildByName(L"text_msg")->SetWindowText(kittest::kReferenceMessage);
    const std::string boxId = FindWindow("messageBox");
    if (!boxId.empty()) {
      boxPicture = LookAt(box, boxId, "message-box");
      ExpectWhiteOutsideCorners(boxId, box.LayoutWidth(), box.LayoutHeight(),
                                Outline{0, 0, box.LayoutWidth(), box.LayoutHeight(), 12, 23}, "message box");
      looked = true;
    }
    box.EndDialog(IDOK);
  };
  INT_PTR answer = -1;
  {
    kittest::LoopDeadline deadline(120s, "the message box shown and looked at");
    answer = box.DoModal(h);
  }
  kit::DiscardQuit();
  EXPECT_EQ(answer, IDOK);
  ASSERT_TRUE(looked) << "the message box was not found on the screen";
  EXPECT_TRUE(boxPicture.Good()) << "message box: " << boxPicture;
  EXPECT_GT(boxPicture.clear, 0) << "the box's drawing has no transparent corners";
}

}  // namespace
