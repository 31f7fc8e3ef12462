// brindle-fetch killed with SIGKILL at several moments of a pass, then run to
// the end: every folder that the list names holds exactly the list's files
// and what the user put there, and none of the temporary files that the
// killed runs left.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/tests/temp_dir.h"
#include "download/testing/fake_file_server.h"
#include "platform/held_folder.h"
#include "platform/signals.h"
#include "platform/testing/own_host.h"
#include "tools/testing/tool_process.h"

namespace {

namespace fs = std::filesystem;
using fake_server::Content;
using fake_server::FakeFileServer;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;
using namespace std::chrono_literals;
using tool_test::ReadFile;
using tool_test::ToolProcess;
using tool_test::WaitUntil;

constexpr char kKey[] = "K1llT00lTestKey0nly421";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";
constexpr int kGame = 28238;
constexpr char kVersion[] = "1.0.0";

// The names in a folder, links not followed, sorted. A listing that fails is
// a failure of the test, never a folder with fewer names.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  EXPECT_FALSE(ec) << folder << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary files in a folder, except the one the list names.
std::vector<std::string> TemporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& name : Entries(folder)) {
    if (platform::IsTemporaryName(name) && name != ".brindle-0123456789ab.part") names.push_back(name);
  }
  return names;
}

// Whether a temporary file in the folder, other than `except`, holds bytes.
// Only a size read without error counts: a file that went between the
// listing and the read (file_size then gives -1) was not written to.
bool SomeTemporaryFileHoldsBytes(const fs::path& folder, const std::string& except = "") {
  for (const auto& name : TemporaryFiles(folder)) {
    if (name == except) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(folder / name, ec);
    if (!ec && size > 0) return true;
  }
  return false;
}

class FetchKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "output");
    // The servers in this process go on writing to the connections of a
    // tool that the test has just killed (a dripping body, a half-sent one):
    // such a write must fail, not end the test with SIGPIPE, whatever the
    // HTTP library does about the signal. The tool gets its default action
    // back when it starts.
    platform::IgnoreSigpipeOnce();
  }

  // One run of the tool against a server, which the test may end at any moment.
  std::unique_ptr<ToolProcess> Fetch(const FakeFileServer& server, const fs::path& install,
                                     const std::string& collector) const {
    return std::make_unique<ToolProcess>(std::vector<std::string>{FETCH_EXE, install.string()},
                                         tool_test::EnvList{{"BRINDLE_URL_SIGN_KEY", kKey},
                                                            {"BRINDLE_REFERER", kReferer},
                                                            {"BRINDLE_FILE_SERVER_URL", server.BaseUrl()},
                                                            {"BRINDLE_TIME_SERVICE_URL", server.TimeUrl()},
                                                            {"BRINDLE_COLLECTOR_HOST", collector}},
                                         tmp_.string(), (tmp_ / "output").string());
  }

  // Ends the tool at once, as a power cut or `kill -9` would.
  static bool Kill(ToolProcess& run) {
    if (!run.Signal(SIGKILL)) return false;
    run.Wait(60s);
    return run.KilledBy() == SIGKILL;
  }

  // A server of its own for each run: a hold or a stall that a killed run
  // left waiting ends with that server.
  std::unique_ptr<FakeFileServer> Server(const std::string& knobPath, const Knobs& knobs) {
    auto server = std::make_unique<FakeFileServer>(FakeFileServer::Options{kKey, kReferer, nullptr});
    server->AddGame(kGame, kVersion, files_);
    if (!knobPath.empty()) server->SetKnobs(FileUrlPath(kGame, kVersion, knobPath), knobs);
    if (!server->Start()) return nullptr;
    return server;
  }

  TempDir dir_;
  fs::path tmp_{dir_.path()};
  std::vector<GameFile> files_ = {
      {"first.dat", Content::Bytes("first"), {}, {}},
      {"data/.brindle-0123456789ab.part", Content::Bytes("a listed file of the temporary form"), {}, {}},
      {"data/big.pak", Content::Generated(3u << 20, 11), {}, {}},
      {"data/levels/level 1.dat", Content::Bytes("level one"), {}, {}},
      {"data/levels/slow.dat", Content::Generated(3u << 20, 12), {}, {}},
      {"data/levels/held.dat", Content::Bytes("held"), {}, {}},
      {"其他/last.dat", Content::Bytes("last"), {}, {}},
  };
};

TEST_F(FetchKillTest, KilledAtAnyMomentALaterRunLeavesOnlyTheListsFiles) {
  const std::string collector = platform::test_support::OwnLoopbackHost();
  const fs::path install = tmp_ / "install";
  // What stood there before: a stale temporary file of an earlier run, and
  // the user's own files, one of them with a name close to that form.
  fs::create_directories(install / "data");
  std::ofstream(install / "data" / ".brindle-stale0000000.part") << "stale";
  std::ofstream(install / "data" / "user notes.txt") << "mine";
  std::ofstream(install / "data" / ".brindle-Upper0000000.part") << "mine too";

  {
    SCOPED_TRACE("killed while the server holds a body half-sent");
    Knobs stall;
    stall.stall = true;
    auto server = Server("data/big.pak", stall);
    ASSERT_TRUE(server);
    auto run = Fetch(*server, install, collector);
    ASSERT_TRUE(run->Started());
    ASSERT_TRUE(server->WaitForStall(60000));
    // Half of the body is past the download's buffer: the temporary file holds part of it.
    ASSERT_TRUE(WaitUntil([&] { return SomeTemporaryFileHoldsBytes(install / "data", ".brindle-stale0000000.part"); },
                          30s));
    ASSERT_TRUE(Kill(*run));
    EXPECT_EQ(TemporaryFiles(install / "data").size(), 1u);  // the stale one went, the run's own stayed
  }
  {
    SCOPED_TRACE("killed while the server holds an answer before its first byte");
    Knobs hold;
    hold.hold = true;
    auto server = Server("data/levels/held.dat", hold);
    ASSERT_TRUE(server);
    auto run = Fetch(*server, install, collector);
    ASSERT_TRUE(run->Started());
    ASSERT_TRUE(server->WaitForStall(60000));
    ASSERT_TRUE(Kill(*run));
    EXPECT_EQ(TemporaryFiles(install / "data").size(), 0u);  // cleared before the pass wrote there
    EXPECT_EQ(TemporaryFiles(install / "data" / "levels").size(), 1u);
  }
  {
    SCOPED_TRACE("killed while a dripping body is being written");
    // The first half drips out, and the rest is kept back until the tool is
    // gone: however late the kill comes after the first bytes, the file is
    // still being written then.
    Knobs drip;
    drip.dripChunk = 16 * 1024;
    drip.dripDelayMs = 20;
    drip.stall = true;
    auto server = Server("data/levels/slow.dat", drip);
    ASSERT_TRUE(server);
    auto run = Fetch(*server, install, collector);
    ASSERT_TRUE(run->Started());
    // Other temporary files pass through this folder first: the held run's
    // empty leftover, and level 1.dat's own until it is put in place. The
    // tool makes a file's temporary file before it asks for the file, so
    // once slow.dat is asked for, both are gone and its file is the only one.
    ASSERT_TRUE(WaitUntil([&] { return server->Requests(FileUrlPath(kGame, kVersion, "data/levels/slow.dat")) > 0; },
                          60s));
    ASSERT_TRUE(WaitUntil([&] { return SomeTemporaryFileHoldsBytes(install / "data" / "levels"); }, 60s));
    ASSERT_TRUE(Kill(*run));
    EXPECT_EQ(TemporaryFiles(install / "data" / "levels").size(), 1u);
    EXPECT_TRUE(SomeTemporaryFileHoldsBytes(install / "data" / "levels"));  // the dripping file's, part written
  }

  auto server = Server("", Knobs());
  ASSERT_TRUE(server);
  auto run = Fetch(*server, install, collector);
  ASSERT_TRUE(run->Started());
  EXPECT_EQ(run->Wait(120s), 0) << run->Ending() << "\n" << run->Out();
  EXPECT_NE(run->Out().find("finished"), std::string::npos) << run->Out();

  EXPECT_EQ(Entries(install), (std::vector<std::string>{"data", "first.dat", "其他"}));
  EXPECT_EQ(Entries(install / "data"),
            (std::vector<std::string>{".brindle-0123456789ab.part", ".brindle-Upper0000000.part", "big.pak", "levels",
                                      "user notes.txt"}));
  EXPECT_EQ(Entries(install / "data" / "levels"), (std::vector<std::string>{"held.dat", "level 1.dat", "slow.dat"}));
  EXPECT_EQ(Entries(install / "其他"), (std::vector<std::string>{"last.dat"}));
  for (const GameFile& f : files_) {
    SCOPED_TRACE(f.listPath);
    const std::string content = ReadFile((install / fs::u8path(f.listPath)).string());
    EXPECT_EQ(content.size(), f.content.Size());
    EXPECT_EQ(Content::Bytes(content).Crc32(), f.content.Crc32());
  }
  EXPECT_EQ(ReadFile((install / "data" / "user notes.txt").string()), "mine");
  EXPECT_EQ(ReadFile((install / "data" / ".brindle-Upper0000000.part").string()), "mine too");
}

}  // namespace
