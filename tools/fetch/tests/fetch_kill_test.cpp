// brindle-fetch killed with SIGKILL at several moments of a pass, then run to
// the end: every folder that the list names holds exactly the list's files
// and what the user put there, and none of the temporary files that the
// killed runs left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/testing/fake_file_server.h"
#include "platform/held_folder.h"
#include "platform/testing/own_host.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fake_server::Content;
using fake_server::FakeFileServer;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "K1llT00lTestKey0nly421";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";
constexpr int kGame = 28238;
constexpr char kVersion[] = "1.0.0";

// One run of the tool against a server, which the test may end at any moment.
class FetchRun {
 public:
  FetchRun(const FakeFileServer& server, const std::string& folder, const std::string& collector) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("BRINDLE_", 0) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string("BRINDLE_URL_SIGN_KEY=") + kKey);
    env.push_back(std::string("BRINDLE_REFERER=") + kReferer);
    env.push_back("BRINDLE_FILE_SERVER_URL=" + server.BaseUrl());
    env.push_back("BRINDLE_TIME_SERVICE_URL=" + server.TimeUrl());
    env.push_back("BRINDLE_COLLECTOR_HOST=" + collector);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = FETCH_EXE;
    std::string arg = folder;
    char* argv[] = {exe.data(), arg.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~FetchRun() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  bool Started() const { return pid_ > 0 && out_ >= 0; }

  // Ends the tool at once, as a power cut or `kill -9` would.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Waits for the tool's exit and answers its status (-1 after the
  // time-out, when it is killed).
  int Wait(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadSome(deadline)) {
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Kill();
    return -1;
  }

  const std::string& Output() const { return output_; }

 private:
  // Reads what the tool printed; false at its end or at the deadline.
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// The names in a folder, links not followed, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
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

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until `done` holds; false after the time-out.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class FetchKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "brindle-kill-XXXXXX").string();
    tmp_ = mkdtemp(templ.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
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

  fs::path tmp_;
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
    FetchRun run(*server, install.string(), collector);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(server->WaitForStall(60000));
    // Half of the body is past the download's buffer: the temporary file holds part of it.
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const auto& name : TemporaryFiles(install / "data")) {
            std::error_code ec;
            if (name != ".brindle-stale0000000.part" && fs::file_size(install / "data" / name, ec) > 0) return true;
          }
          return false;
        },
        30000));
    run.Kill();
    EXPECT_EQ(TemporaryFiles(install / "data").size(), 1u);  // the stale one went, the run's own stayed
  }
  {
    SCOPED_TRACE("killed while the server holds an answer before its first byte");
    Knobs hold;
    hold.hold = true;
    auto server = Server("data/levels/held.dat", hold);
    ASSERT_TRUE(server);
    FetchRun run(*server, install.string(), collector);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(server->WaitForStall(60000));
    run.Kill();
    EXPECT_EQ(TemporaryFiles(install / "data").size(), 0u);  // cleared before the pass wrote there
    EXPECT_EQ(TemporaryFiles(install / "data" / "levels").size(), 1u);
  }
  {
    SCOPED_TRACE("killed while a dripping body is being written");
    Knobs drip;
    drip.dripChunk = 32 * 1024;
    drip.dripDelayMs = 10;
    auto server = Server("data/levels/slow.dat", drip);
    ASSERT_TRUE(server);
    FetchRun run(*server, install.string(), collector);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const auto& name : TemporaryFiles(install / "data" / "levels")) {
            std::error_code ec;
            if (fs::file_size(install / "data" / "levels" / name, ec) > 0) return true;
          }
          return false;
        },
        60000));
    run.Kill();
    EXPECT_EQ(TemporaryFiles(install / "data" / "levels").size(), 1u);
  }

  auto server = Server("", Knobs());
  ASSERT_TRUE(server);
  FetchRun run(*server, install.string(), collector);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(120000), 0) << run.Output();
  EXPECT_NE(run.Output().find("finished"), std::string::npos) << run.Output();

  EXPECT_EQ(Entries(install), (std::vector<std::string>{"data", "first.dat", "其他"}));
  EXPECT_EQ(Entries(install / "data"),
            (std::vector<std::string>{".brindle-0123456789ab.part", ".brindle-Upper0000000.part", "big.pak", "levels",
                                      "user notes.txt"}));
  EXPECT_EQ(Entries(install / "data" / "levels"), (std::vector<std::string>{"held.dat", "level 1.dat", "slow.dat"}));
  EXPECT_EQ(Entries(install / "其他"), (std::vector<std::string>{"last.dat"}));
  for (const GameFile& f : files_) {
    SCOPED_TRACE(f.listPath);
    const std::string content = Read(install / fs::u8path(f.listPath));
    EXPECT_EQ(content.size(), f.content.Size());
    EXPECT_EQ(Content::Bytes(content).Crc32(), f.content.Crc32());
  }
  EXPECT_EQ(Read(install / "data" / "user notes.txt"), "mine");
  EXPECT_EQ(Read(install / "data" / ".brindle-Upper0000000.part"), "mine too");
}

}  // namespace
