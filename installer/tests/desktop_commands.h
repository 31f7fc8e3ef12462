// Commands run against the test's display: each one bounded in time, so a
// tool that hangs fails the test instead of stopping the suite.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/tool_process.h"

namespace desktop_test {

// What a command left: its whole standard output and its exit status (-1
// when it could not be run or did not exit).
struct CommandResult {
  std::string out;
  int code = -1;
  // timeout(1) answers 124 (137 after its kill) for a command it ended.
  bool EndedByItself() const { return code != 124 && code != 137; }
};

// One command (a tool and its arguments), ended when it runs for more than
// a minute.
inline CommandResult RunBounded(const std::string& cmd) {
  CommandResult r;
  if (FILE* p = popen(("timeout -k 5 60 " + cmd).c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  }
  return r;
}

// One command's standard output without the trailing line break; the test
// fails when the command runs for more than a minute.
inline std::string Sh(const std::string& cmd) {
  CommandResult r = RunBounded(cmd);
  EXPECT_TRUE(r.EndedByItself()) << "no end within 60 s: " << cmd;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

// The first visible top-level window with this title (xdotool's view), or
// "" after `limit`. A program under a sanitizer on a busy machine starts
// slowly, hence the long default.
inline std::string FindWindow(const std::string& title,
                              std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  std::string id;
  tool_test::WaitUntil(
      [&] {
        std::istringstream in(Sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        in >> id;
        return !id.empty();
      },
      limit);
  return id;
}

// Whether a visible top-level window has this title now (no waiting). A
// search that failed reads as no; wait for a window to go with Gone.
inline bool Visible(const std::string& title) {
  return !Sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
}

// The ids of the top-level windows with this title now, the visible ones or
// (with `hiddenToo`) all; nothing when the search itself failed. xdotool
// ends with status 1 both when no window matches and when it could not run
// or met an X error (a window destroyed while it looked), and only its
// standard error tells them apart.
inline std::optional<std::vector<std::string>> WindowsTitled(const std::string& title, bool hiddenToo = false) {
  const std::string cmd =
      std::string("xdotool search ") + (hiddenToo ? "" : "--onlyvisible ") + "--name '^" + title + "$' 2>&1";
  const CommandResult r = RunBounded(cmd);
  EXPECT_TRUE(r.EndedByItself()) << "no end within 60 s: " << cmd;
  std::vector<std::string> ids;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || !std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    ids.push_back(line);
  }
  if (r.code == 0 && !ids.empty()) return ids;
  if (r.code == 1 && ids.empty()) return ids;
  return std::nullopt;
}

// Whether no visible top-level window has this title now, as a search that
// ran to its end found (no waiting).
inline bool Gone(const std::string& title) {
  const auto ids = WindowsTitled(title);
  return ids && ids->empty();
}

// A press of the left button at (x, y) of the window (its xdotool id).
inline void ClickAt(const std::string& window, int x, int y) {
  Sh("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// How long a press may take to show before it counts as lost, and how many
// presses are made in all. A program under a sanitizer on a busy machine
// may take seconds to answer a press, hence the long wait for each.
struct PressLimits {
  std::chrono::milliseconds perTry = std::chrono::seconds(15);
  int tries = 5;
};

// Presses (x, y) of the window until `took` answers true: after each press
// it waits up to `limits.perTry` for `took`, and presses again when that
// has passed without it. A press can be lost on a busy machine, and the
// step after it needs what it does. False when `took` is still false after
// the last press; `what` names the press in a note on standard error for
// each press made again.
//
// `took` must answer true for every sign the first press left, also for
// what follows from it later (a page that came and went, a request the
// program made), and must not miss one once it is there: a second press is
// made only where the first one certainly did nothing, as the button may
// have given its place to another one meanwhile.
inline bool PressUntil(const std::string& window, int x, int y, const std::function<bool()>& took,
                       const std::string& what, PressLimits limits = {}) {
  for (int press = 1; press <= limits.tries; ++press) {
    if (press > 1) {
      std::fprintf(stderr, "desktop test: no sign of the press on %s within %lld ms; pressing again (%d of %d)\n",
                   what.c_str(), static_cast<long long>(limits.perTry.count()), press, limits.tries);
    }
    ClickAt(window, x, y);
    if (tool_test::WaitUntil(took, limits.perTry)) return true;
  }
  return false;
}

struct Colour {
  int red, green, blue;
};
// A part of a window, in its coordinates; a width of 0: the whole window.
struct Area {
  int left = 0, top = 0, width = 0, height = 0;
};

// How many pixels of the window's picture on the screen, within `area`,
// have about one of these colours (each channel within 8); -1 when no
// picture could be taken.
inline int PixelsOfColour(const std::string& window, std::initializer_list<Colour> colours, Area area = {}) {
  const std::string ppm = RunBounded("import -window " + window + " ppm:- 2>/dev/null").out;
  // "P6", width, height, largest value, one blank, then the samples.
  std::size_t at = 0;
  auto word = [&]() -> std::string {
    while (at < ppm.size() && (std::isspace(static_cast<unsigned char>(ppm[at])) || ppm[at] == '#')) {
      if (ppm[at] == '#') {
        while (at < ppm.size() && ppm[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    std::size_t from = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    return ppm.substr(from, at - from);
  };
  if (word() != "P6") return -1;
  const long width = std::atol(word().c_str()), height = std::atol(word().c_str()), top = std::atol(word().c_str());
  ++at;
  const std::size_t bytes = top > 255 ? 2 : 1;
  if (width <= 0 || height <= 0 || top <= 0 || ppm.size() < at + width * height * 3 * bytes) return -1;
  auto sample = [&](std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(ppm.data() + at + i * bytes);
    const long v = bytes == 2 ? (s[0] << 8 | s[1]) : s[0];
    return static_cast<int>(v * 255 / top);
  };
  if (area.width <= 0) area = {0, 0, static_cast<int>(width), static_cast<int>(height)};
  int count = 0;
  for (long y = std::max(0, area.top); y < std::min<long>(height, area.top + area.height); ++y) {
    for (long x = std::max(0, area.left); x < std::min<long>(width, area.left + area.width); ++x) {
      const long i = y * width + x;
      for (const Colour& c : colours) {
        if (std::abs(sample(i * 3) - c.red) <= 8 && std::abs(sample(i * 3 + 1) - c.green) <= 8 &&
            std::abs(sample(i * 3 + 2) - c.blue) <= 8) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

// The first page's install button, in window coordinates: the progress
// page has its stop button there, and its retry button in its place.
constexpr int kActionButtonX = 743, kActionButtonY = 459;
constexpr Area kActionButtonArea{679, 439, 128, 40};

// Whether the window shows the progress page's stop button, in its normal,
// hovered or pressed look (the first page's install button and the retry
// button are white and lilac, the stop button yellow).
inline bool ShowsStopButton(const std::string& window) {
  return PixelsOfColour(window, {{255, 193, 0}, {255, 217, 92}, {217, 154, 0}}, kActionButtonArea) >= 1000;
}

// A signing key made up for one test: 22 letters and digits.
inline std::string MakeKey() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 22; ++i) key.push_back(kChars[rd() % 62]);
  return key;
}

}  // namespace desktop_test
