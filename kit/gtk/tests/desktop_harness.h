// What the desktop tests share: the GTK backend installed for the kit, a
// loop that polls, shell tools run beside the loop (xdotool, import), and a
// screenshot compared with a drawing. Every wait has a deadline.
#pragma once

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "kit/gtk/gtk_backend.h"
#include "kit/gtk/tests/x11_helpers.h"
#include "kit/simple_wnd.h"
#include "kit/wnd_core.h"

namespace desktoptest {

using namespace std::chrono_literals;

struct CommandResult {
  int status = -1;
  std::string out;
};

// A hidden window whose timer wakes the loop, so waits can poll.
class Ticker : public SOUI::CSimpleWnd {
 public:
  void Start() {
    kit::WindowOptions o;
    o.native.width = 1;
    o.native.height = 1;
    o.native.title = "ticker";
    CreateNative(o);
    SetTimer(1, 20);
  }
};

// How far a screenshot is from a drawing flattened over black.
struct ScreenDiff {
  bool captured = false;
  double mean = 1e9;  // mean difference per colour channel
  int max = 1 << 30;  // largest difference of one channel
};

class DesktopHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The folder chooser keeps its settings in memory, not in the user's.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    backend_ = kit::GtkBackend::Create();
    ASSERT_NE(backend_, nullptr);
    kit::InstallBackend(backend_);
    ticker_.Start();
  }
  void TearDown() override {
    if (ticker_.IsWindow()) ticker_.DestroyWindow();
    if (backend_) kit::InstallBackend(nullptr);
  }

  // Runs the kit's loop until cond answers true or the limit passes.
  bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    kit::RunMessageLoopUntil([&] { return cond() || std::chrono::steady_clock::now() >= end; });
    return cond();
  }

  // A shell command, run on a helper thread while the loop keeps going; a
  // command still running after a minute is ended (and fails the test).
  CommandResult Run(const std::string& cmd) {
    std::atomic<bool> done{false};
    CommandResult r;
    std::thread t([&] {
      const std::string limited = "timeout -k 5 60 sh -c '" + Quoted(cmd) + "'";
      if (FILE* p = popen(limited.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        r.status = pclose(p);
      }
      done = true;
      kit::Backend()->Wake();
    });
    kit::RunMessageLoopUntil([&] { return done.load(); });
    t.join();
    // timeout(1) answers 124 (or 137 after the kill) for a command it ended.
    const int code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    EXPECT_TRUE(code != 124 && code != 137) << "no end within 60 s: " << cmd;
    return r;
  }

  // The command as the inside of a single-quoted shell word.
  static std::string Quoted(const std::string& cmd) {
    std::string out;
    for (char c : cmd) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out;
  }

  // The X window with this exact title, found the way a tool finds it.
  std::string FindWindow(const std::string& title) {
    std::string id;
    PumpUntil([&] {
      CommandResult r = Run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
      std::istringstream in(r.out);
      in >> id;
      return !id.empty();
    });
    EXPECT_FALSE(id.empty()) << "no window titled \"" << title << "\" within 30 s";
    return id;
  }

  std::map<std::string, int> Geometry(const std::string& id) {
    std::map<std::string, int> g;
    std::istringstream in(Run("xdotool getwindowgeometry --shell " + id).out);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq != std::string::npos && line.substr(0, eq) != "SCREEN") {
        g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      }
    }
    return g;
  }

  // Gives the window the keyboard focus (activation needs a window
  // manager) and waits until GTK has it.
  bool Focus(const std::string& id, HWND hwnd) {
    Run("xdotool windowfocus " + id);
    return PumpUntil([&] {
      GtkWidget* w = backend_->NativeWindow(hwnd);
      return w && gtk_window_has_toplevel_focus(GTK_WINDOW(w));
    });
  }

  unsigned long Xid(HWND hwnd) { return x11test::XidOf(backend_->NativeWindow(hwnd)); }

  std::string UniqueTitle(const char* what) {
    return std::string("brindle-") + what + "-" + std::to_string(getpid());
  }

  // The screen's pixels in the rectangle (an image surface, null when none
  // could be taken). Kept as a PNG at savePng when one is given.
  cairo_surface_t* Screenshot(int x, int y, int w, int h, const std::string& savePng = "") {
    char dir[] = "/tmp/brindle-shot-XXXXXX";
    if (!mkdtemp(dir)) return nullptr;
    std::string png = std::string(dir) + "/shot.png";
    std::ostringstream cmd;
    cmd << "import -window root -crop " << w << "x" << h << "+" << x << "+" << y << " +repage png24:" << png;
    cairo_surface_t* shot = nullptr;
    if (Run(cmd.str()).status == 0) {
      shot = cairo_image_surface_create_from_png(png.c_str());
      if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(shot) != w ||
          cairo_image_surface_get_height(shot) != h) {
        cairo_surface_destroy(shot);
        shot = nullptr;
      } else if (!savePng.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(savePng).parent_path(), ec);
        std::filesystem::copy_file(png, savePng, std::filesystem::copy_options::overwrite_existing, ec);
      }
    }
    std::filesystem::remove_all(dir);
    if (shot) cairo_surface_flush(shot);
    return shot;
  }

  // Takes the screen's pixels at the rectangle and compares them with the
  // drawing of a translucent window on a display without a compositor
  // (this harness's Xvfb, whose root is black): what the drawing covers
  // (at least half opaque) shows over black, premultiplied ARGB's colour
  // channels as they are; the window is shaped to it, so the rest shows
  // the black root.
  ScreenDiff CompareWithScreen(cairo_surface_t* expected, int x, int y) {
    ScreenDiff diff;
    const int w = cairo_image_surface_get_width(expected);
    const int h = cairo_image_surface_get_height(expected);
    if (cairo_surface_t* shot = Screenshot(x, y, w, h)) {
      {
        cairo_surface_flush(shot);
        cairo_surface_flush(expected);
        const unsigned char* exp = cairo_image_surface_get_data(expected);
        const unsigned char* got = cairo_image_surface_get_data(shot);
        const int es = cairo_image_surface_get_stride(expected);
        const int gs = cairo_image_surface_get_stride(shot);
        long sum = 0;
        diff.max = 0;
        for (int row = 0; row < h; ++row) {
          for (int col = 0; col < w; ++col) {
            for (int c = 0; c < 3; ++c) {
              const bool covered = exp[row * es + col * 4 + 3] >= 0x80;
              const int want = covered ? int(exp[row * es + col * 4 + c]) : 0;
              int d = std::abs(want - int(got[row * gs + col * 4 + c]));
              sum += d;
              diff.max = std::max(diff.max, d);
            }
          }
        }
        diff.mean = double(sum) / (double(w) * h * 3);
        diff.captured = true;
      }
      cairo_surface_destroy(shot);
    }
    return diff;
  }

  std::shared_ptr<kit::GtkBackend> backend_;
  Ticker ticker_;
};

}  // namespace desktoptest
