// CHttpClient::DownloadToFile when the disk refuses bytes: the file's stream
// holds up to a megabyte in its buffer, so a write can fail during the
// transfer or only when the close writes what the buffer still holds. Both
// fail the download with libcurl's write error, keep the earlier file and
// leave no temporary file. A file-size limit (RLIMIT_FSIZE) stands in for a
// full disk; each test runs in a process of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "network/http_client.h"
#include "network/tests/support/test_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TestServer;

constexpr char kWriteError[] = "[23:Failed writing received data to disk/application]";

// Files written by this process may not grow past `bytes` while it lives;
// a write past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
  bool ok_ = false;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DownloadWriteErrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CHttpClient::GlobalInit(); }
  static void TearDownTestSuite() { CHttpClient::GlobalCleanup(); }
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "brindle-net-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

struct Case {
  const char* what;
  std::uint64_t body;
  rlim_t limit;
  bool succeeds;
};

TEST_F(DownloadWriteErrorTest, TheDiskRefusingBytesFailsTheDownloadWhereverTheWriteHappens) {
  constexpr std::uint64_t kMiB = 1u << 20;
  const Case cases[] = {
      // Refused while the body still arrives.
      {"refused during the transfer", 3 * kMiB, 64 * 1024, false},
      // The first megabyte reaches the disk when the buffer fills; the rest
      // waits in the buffer and is refused only by the close.
      {"refused at the close", kMiB + 128 * 1024, kMiB + 64 * 1024, false},
      // Exactly as much as the disk takes: nothing is lost or doubled.
      {"exactly at the limit", kMiB + 128 * 1024, kMiB + 128 * 1024, true},
  };
  TestServer server;
  for (const Case& c : cases) server.ServeGenerated("/" + std::to_string(c.body), c.body);
  server.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_ / "game data.pak";
    {
      std::ofstream(target, std::ios::binary) << "earlier content";
    }
    CHttpClient client;
    bool ok;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.ok());
      ok = client.DownloadToFile(server.Url("/" + std::to_string(c.body)), target.string());
    }
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"game data.pak"});  // no temporary file left
    if (c.succeeds) {
      EXPECT_EQ(client.GetErrorString(), "");
      EXPECT_EQ(fs::file_size(target), c.body);
      const std::string data = ReadFile(target);
      bool matches = data.size() == c.body;
      for (std::size_t i = 0; matches && i < data.size(); ++i) matches = data[i] == TestServer::PatternByte(i);
      EXPECT_TRUE(matches);
    } else {
      EXPECT_EQ(client.GetErrorString(), kWriteError);
      EXPECT_EQ(ReadFile(target), "earlier content");
    }
    fs::remove(target);
  }
}

}  // namespace
