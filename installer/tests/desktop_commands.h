// Commands run against the test's display: each one bounded in time, so a
// tool that hangs fails the test instead of stopping the suite.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "tools/testing/tool_process.h"

namespace desktop_test {

// One command (a tool and its arguments), its standard output without the
// trailing line break; ended, and the test failed, when it runs for more
// than a minute.
inline std::string Sh(const std::string& cmd) {
  std::string out;
  int status = -1;
  if (FILE* p = popen(("timeout -k 5 60 " + cmd).c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = pclose(p);
  }
  // timeout(1) answers 124 (137 after its kill) for a command it ended.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code != 124 && code != 137) << "no end within 60 s: " << cmd;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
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

// A signing key made up for one test: 22 letters and digits.
inline std::string MakeKey() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 22; ++i) key.push_back(kChars[rd() % 62]);
  return key;
}

}  // namespace desktop_test
