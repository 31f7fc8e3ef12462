// The job's count of failed tries in a row starts again after every file
// that a pass finishes.
#include <gtest/gtest.h>

#include "download/tests/engine_fixture.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;

namespace {

using RetryCountTest = EngineTest;

// Twelve files that each fail once: twelve failed passes in all, more than
// the eleven in a row that end a job with status 3, but each pass finishes
// a file before it fails, so the job never sees two failures in a row and
// installs everything.
TEST_F(RetryCountTest, TwelveFilesThatEachFailOnceStillInstall) {
  std::vector<GameFile> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back({"data/f" + std::to_string(i) + ".dat", Content::Bytes("file " + std::to_string(i)), {}, {}});
  }
  server_.AddGame(kGameId, kVersion, files);
  Knobs once;
  once.failFirst = 1;
  for (const GameFile& f : files) server_.SetKnobs(FileUrlPath(kGameId, kVersion, f.listPath), once);

  std::vector<GameDownloadProgressInfo> records;
  ASSERT_EQ(Install(installDir_, &records), eStatusSucceeded);
  for (const GameFile& f : files) {
    SCOPED_TRACE(f.listPath);
    EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, f.listPath)), 2);
    EXPECT_EQ(ReadFile(installDir_ + "/" + f.listPath), f.content.bytes);
  }
  for (const auto& r : records) EXPECT_NE(r.status, eStatusFailed);
  // Twelve pauses of three steps between the thirteen passes.
  EXPECT_EQ(sleeps_.load(), 36);
}

}  // namespace
