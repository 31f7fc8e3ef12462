// A logger's surroundings in a temporary folder: the module's folder "bin",
// the drive root that "C:\" names ("drive"), and a capture of the debugger
// output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
// GCC 12 warns inside its own <regex> under the sanitizers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include "common/debug_log.h"
#include "common/tests/temp_dir.h"
#include "platform/debug_output.h"
#include "platform/settings.h"

class LogFixture : public ::testing::Test {
 protected:
  LogFixture() : drive_(platform::settings::Key::kDriveRoot, tmp_.Path("drive")) {
    std::filesystem::create_directories(tmp_.Path("drive"));
    std::filesystem::create_directories(tmp_.Path("bin"));
    oldSink_ = SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      debugLines_.push_back(text);
    });
  }
  ~LogFixture() override { SetDebugOutputSink(oldSink_); }

  // The module the loggers under test belong to.
  std::wstring Module() const { return tmp_.WPath("bin/installer.exe"); }
  std::string LogPath() const { return tmp_.Path("bin/installer.log"); }
  std::string ExeSwitch() const { return tmp_.Path("bin/installer.switch"); }
  std::string DriveFile(const std::string& name) const { return tmp_.Path("drive/" + name); }
  void Touch(const std::string& path) const { std::ofstream(path) << ""; }

  std::vector<std::string> DebugLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return debugLines_;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file's lines without their line feeds.
  static std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string all = ReadAll(path), line;
    std::istringstream in(all);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  TempDir tmp_;

 private:
  platform::settings::ScopedOverride drive_;
  std::mutex mutex_;
  std::vector<std::string> debugLines_;
  DebugOutputSink oldSink_;
};

// "[yyyy-mm-dd hh:mm:ss.mmm] tid LEVEL message"
inline const char* kFileLinePattern =
    R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\] (\d{5,}) (INFO |WARN |ERROR) (.*)$)";
