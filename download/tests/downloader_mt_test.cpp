// The downloader's refusals, speed figures and edge cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download/game_downloader.h"
#include "download/tests/engine_fixture.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;

namespace {

TEST(SpeedFiguresTest, KilobytesPerSecondAndSecondsLeft) {
  struct Case {
    std::uint64_t delta;
    DWORD tick;
    std::uint64_t current, total;
    std::uint64_t speed;
    std::int64_t left;
  } cases[] = {
      {2621440, 1000, 0, 5242880, 2560, 2},
      {1000, 1000, 0, 10500, 0, 11},
      {0, 1000, 0, 100, 0, -1},
      {1024, 500, 0, 4096, 2, 2},                // a half-second tick counts double
      {5000, 1000, 9000, 8000, 4, -1},           // more received than the list said
      {~0ull, 1000, 0, ~0ull, 18014398509481984ull, 1},
      {~0ull, 1, 0, ~0ull, 18014398509481984000ull, 1},  // no overflow into nonsense
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GameDownloader::SpeedKBps(c.delta, c.tick), c.speed) << c.delta;
    EXPECT_EQ(GameDownloader::SecondsLeft(c.delta, c.tick, c.current, c.total), c.left) << c.delta;
  }
}

TEST(DownloaderArgumentsTest, EmptyListOrBaseUrlFailsAtOnceWithoutSpeedReports) {
  RecordSink sink;
  FileEntry entry{kGameId, "1", "/tmp", "a", "00000000", 1};
  for (auto& [base, files] : std::vector<std::pair<std::string, std::vector<FileEntry>>>{
           {"http://127.0.0.1:9", {}}, {"", {entry}}}) {
    GameDownloader downloader(kGameId, base, files);
    downloader.SetCallbacks(&RecordSink::OnProgress, &RecordSink::OnSpeed, &sink);
    int retry = 5;
    EXPECT_FALSE(downloader.Run(&retry));
    EXPECT_EQ(retry, 5);
    EXPECT_EQ(downloader.GetFailedUrl(), "");
  }
  EXPECT_TRUE(sink.Records().empty());
  EXPECT_TRUE(sink.Speeds().empty());
  EXPECT_EQ(GameDownloader::OnTransferProgress(nullptr, 0, 0, 0, 0), 1);
}

class TraversalTest : public EngineTest {
 protected:
  TraversalTest() : EngineTest("127.0.6.6") {}

  // Runs one job over the list until status 3, then stops it.
  void RunToFailure() {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(sink_.WaitFor(eStatusFailed, ++failures_));
    Manager()->StopGameDownload(kGameId);
    ASSERT_TRUE(sink_.WaitFor(eStatusStopped, failures_));
  }
  int failures_ = 0;
};

using PathTest = EngineTest;

TEST_F(TraversalTest, RefusedPathsLeaveTheParentUntouched) {
  TelemetryListener collector("127.0.6.6");
  const std::string outside = root_.Path("outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(installDir_);
  std::filesystem::create_directory_symlink(outside, installDir_ + "/link");

  const char* refused[] = {"../escape.txt", "data/../../escape.txt", "..\\escape.txt", "C:escape.txt",
                           "data/a\x01.txt", "", "link/evil.txt", "link/sub dir/evil.txt"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    server_.AddGame(kGameId, kVersion, {{"ok.txt", Content::Bytes("fine"), {}, {}}, {path, Content::Bytes("evil"), {}, {}}});
    RunToFailure();
    auto end = collector.Next("download_end");
    ASSERT_TRUE(end.has_value());
    const std::string failedUrl = (*end)["download_failed_url"].asString();
    EXPECT_THAT(failedUrl, testing::StartsWith(server_.BaseUrl() + "/"));
    EXPECT_THAT(failedUrl, testing::EndsWith(FileUrlPath(kGameId, kVersion, path)));
    EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, path)), 0);
    // The parent holds only the install folder and the outside folder, which stays empty.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"install dir", "outside"}));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_EQ(ReadFile(installDir_ + "/ok.txt"), "fine");
  }
  // The failure record names only the finished file's bytes.
  const auto ones = sink_.WithStatus(eStatusDownloading);
  EXPECT_EQ(ones.back().downloadedBytes, 4u);
}

TEST_F(PathTest, LeadingSlashAndDuplicatePathsStayInside) {
  server_.AddGame(kGameId, kVersion,
                  {{"/lead.txt", Content::Bytes("lead"), {}, {}},
                   {"twice.txt", Content::Bytes("2"), {}, {}},
                   {"twice.txt", Content::Bytes("2"), {}, {}}});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  EXPECT_EQ(ReadFile(installDir_ + "/lead.txt"), "lead");
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "twice.txt")), 2);
}

}  // namespace
