// The download job end to end against the fake file server: records, files on
// disk, the registry and the telemetry records.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hash.h"
#include "download/tests/engine_fixture.h"
#include "network/tests/support/test_server.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;

namespace {

std::vector<GameFile> NestedGame() {
  std::vector<GameFile> files;
  files.push_back({"Brindle Wick.exe", Content::Bytes(std::string(5000, 'x')), {}, {}});
  files.push_back({"data/levels/level one.dat", Content::Generated(300000, 3), {}, {}});
  files.push_back({"data\\sounds\\theme song.ogg", Content::Bytes("ogg data"), {}, {}});
  files.push_back({"data/empty file.cfg", Content::Bytes(""), {}, {}});
  // Listed larger than it is: every byte count comes from the list.
  files.push_back({"vexoro/vexoro.exe", Content::Bytes("acc"), {}, std::uint64_t{1000}});
  return files;
}

std::uint64_t ListTotal(const std::vector<GameFile>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.listSize ? *f.listSize : f.content.Size();
  return total;
}

using InstallTest = EngineTest;
using StartTest = EngineTest;
using RetryTest = EngineTest;
using FailureTest = EngineTest;

using CleanInstallTest = EngineTest;

TEST_F(CleanInstallTest, NestedFilesWithBlanks) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  const auto files = NestedGame();
  // One file's list size is off, so its CRC is still right but its size is not.
  server_.AddGame(kGameId, kVersion, files);
  const std::uint64_t total = ListTotal(files);

  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  ASSERT_TRUE(WaitIdle());

  const auto records = sink_.Records();
  const std::size_t n = files.size();
  // 5 with zeros, then one per entry ending at exactly 1.0.
  ASSERT_GE(records.size(), 1 + n + 2);
  for (std::size_t i = 0; i <= n; ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.gameId, kGameId);
    EXPECT_EQ(r.status, eStatusPreparing);
    EXPECT_EQ(r.downloadedBytes, 0u);
    EXPECT_EQ(r.totalBytes, 0u);
    EXPECT_EQ(r.downloadRatio, 0.0);
    EXPECT_DOUBLE_EQ(r.prepareRatio, static_cast<double>(i) / n);
  }
  EXPECT_EQ(records[n].prepareRatio, 1.0);
  // Then status 1: first the job's opening record, then the transfers'.
  EXPECT_EQ(records[n + 1].status, eStatusDownloading);
  EXPECT_EQ(records[n + 1].downloadedBytes, 0u);
  EXPECT_EQ(records[n + 1].totalBytes, total);
  EXPECT_EQ(records[n + 1].downloadRatio, 0.0);
  for (std::size_t i = n + 1; i + 1 < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.status, eStatusDownloading);
    EXPECT_EQ(r.totalBytes, total);
    EXPECT_LE(r.downloadedBytes, total);
    EXPECT_DOUBLE_EQ(r.downloadRatio, static_cast<double>(r.downloadedBytes) / total);
    EXPECT_EQ(r.prepareRatio, 0.0);
  }
  // Finally 2 with 100.0 and zero byte fields.
  const auto& last = records.back();
  EXPECT_EQ(last.status, eStatusSucceeded);
  EXPECT_EQ(last.downloadedBytes, 0u);
  EXPECT_EQ(last.totalBytes, 0u);
  EXPECT_EQ(last.downloadRatio, 100.0);
  EXPECT_EQ(last.prepareRatio, 0.0);

  // Files and CRCs on disk, "\" taken as a folder separator.
  for (const auto& f : files) {
    std::string rel = f.listPath;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string content = ReadFile(installDir_ + "/" + rel);
    EXPECT_EQ(content.size(), f.content.Size()) << rel;
    EXPECT_EQ(Crc32(content.data(), content.size()), f.content.Crc32()) << rel;
  }
  EXPECT_TRUE(Manager()->IsGameIdle(kGameId));
  EXPECT_EQ(server_.RefusedRequests(), 0) << server_.LastRefusal();

  auto begin = collector.Next("download_begin");
  ASSERT_TRUE(begin.has_value());
  EXPECT_EQ((*begin)["_x"].asString(), "game_download_status");
  EXPECT_EQ((*begin)["download_type"].asString(), "download");
  EXPECT_EQ((*begin)["game_id"].asUInt(), 28238u);
  const auto now = static_cast<std::uint32_t>(std::time(nullptr));
  EXPECT_NEAR((*begin)["download_time_begin"].asDouble(), now, 30);
  auto end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["is_download_complete"].asUInt(), 1u);
  EXPECT_EQ((*end)["total_file_size_kb"].asUInt(), total / 1024);
  EXPECT_EQ((*end)["downloaded_file_size_kb"].asUInt(), total / 1024);
  EXPECT_EQ((*end)["download_failed_url"].asString(), "");
  EXPECT_EQ((*end)["download_time_begin"].asUInt(), (*begin)["download_time_begin"].asUInt());
  EXPECT_GE((*end)["download_time_end"].asUInt(), (*end)["download_time_begin"].asUInt());
  EXPECT_LE((*end)["download_time"].asUInt(), 30u);
}

TEST_F(InstallTest, WithoutAProgressCallbackTheJobRunsTheSame) {
  server_.AddGame(kGameId, kVersion, {{"a/b c.txt", Content::Bytes("abc"), {}, {}}});
  ASSERT_TRUE(Manager()->StartGameDownload(kGameId, Utf8ToWide(installDir_).c_str(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(installDir_ + "/a/b c.txt"), "abc");
}

TEST_F(InstallTest, ExistingFilesAreOverwrittenAndSpeedEndsWithNoEstimate) {
  std::filesystem::create_directories(installDir_ + "/data");
  std::ofstream(installDir_ + "/data/a.txt") << "old and longer content";
  server_.AddGame(kGameId, kVersion, {{"data/a.txt", Content::Bytes("new"), {}, {}}});
  ASSERT_TRUE(Start(kGameId, /*withSpeed=*/true));
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ReadFile(installDir_ + "/data/a.txt"), "new");
  // The pass's downloader is gone: its last speed report came.
  const auto speeds = sink_.Speeds();
  ASSERT_FALSE(speeds.empty());
  EXPECT_EQ(speeds.back(), (std::pair<std::uint64_t, std::int64_t>{0, -1}));
}

using StopTest = EngineTest;

TEST_F(StopTest, StopDuringATransfer) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  std::vector<GameFile> files = {{"a.bin", Content::Generated(20000, 1), {}, {}},
                                 {"sub dir/b.bin", Content::Generated(400000, 2), {}, {}}};
  server_.AddGame(kGameId, kVersion, files);
  Knobs stall;
  stall.stall = true;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, "sub dir/b.bin"), stall);

  // The moment the stop is seen the id is registered again by someone else:
  // the stopped job must leave that registration alone.
  sink_.SetHook([this](const GameDownloadProgressInfo& info) {
    if (info.status == eStatusStopped) {
      server_.RemoveResource(fake_server::VersionUrlPath(kGameId));
      EXPECT_TRUE(Start());
    }
  });
  ASSERT_TRUE(Start(kGameId, /*withSpeed=*/true));
  ASSERT_TRUE(server_.WaitForStall(20000));
  EXPECT_TRUE(Manager()->StopGameDownload(kGameId));
  ASSERT_TRUE(sink_.WaitFor(eStatusStopped));
  sink_.SetHook(nullptr);

  auto end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["is_download_complete"].asUInt(), 0u);
  EXPECT_EQ((*end)["downloaded_file_size_kb"].asUInt(), 20000u / 1024);
  EXPECT_EQ((*end)["total_file_size_kb"].asUInt(), 420000u / 1024);

  // The first job's records: the failure record carries only the finished file.
  std::vector<GameDownloadProgressInfo> first;
  for (const auto& r : sink_.Records()) {
    first.push_back(r);
    if (r.status == eStatusStopped) break;
  }
  ASSERT_GE(first.size(), 2u);
  const auto& failure = first[first.size() - 2];
  EXPECT_EQ(failure.status, eStatusDownloading);
  EXPECT_EQ(failure.downloadedBytes, 20000u);
  EXPECT_EQ(failure.totalBytes, 420000u);
  EXPECT_EQ(first.back().downloadedBytes, 0u);
  EXPECT_EQ(first.back().totalBytes, 0u);
  // Nothing partial left; the finished file stays.
  EXPECT_FALSE(std::filesystem::exists(installDir_ + "/sub dir/b.bin"));
  EXPECT_TRUE(std::filesystem::exists(installDir_ + "/a.bin"));
  EXPECT_EQ(sink_.Speeds().back(), (std::pair<std::uint64_t, std::int64_t>{0, -1}));
  // The second registration survived the first job's end.
  EXPECT_FALSE(Manager()->IsGameIdle(kGameId));
}

TEST_F(StartTest, SecondStartAnsweredWithSevenOnTheCallersThread) {
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Generated(100000, 1), {}, {}}});
  Knobs stall;
  stall.stall = true;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, "a.bin"), stall);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(server_.WaitForStall(20000));

  RecordSink second;
  EXPECT_FALSE(Manager()->StartGameDownload(kGameId, L"/elsewhere", &RecordSink::OnProgress, nullptr, &second));
  // Delivered before the start returned, on this thread.
  const auto records = second.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].gameId, kGameId);
  EXPECT_EQ(records[0].status, eStatusAlreadyRunning);
  EXPECT_EQ(records[0].downloadedBytes, 0u);
  EXPECT_EQ(records[0].totalBytes, 0u);
  EXPECT_EQ(records[0].downloadRatio, 0.0);
  EXPECT_EQ(second.Threads()[0], std::this_thread::get_id());
  // A null callback: false and nothing called.
  EXPECT_FALSE(Manager()->StartGameDownload(kGameId, L"/elsewhere", nullptr, nullptr, nullptr));
  // The running job goes on untouched.
  EXPECT_TRUE(sink_.WithStatus(eStatusAlreadyRunning).empty());
  EXPECT_FALSE(Manager()->IsGameIdle(kGameId));
  server_.ReleaseStalls();
}

using CrcTest = EngineTest;

TEST_F(RetryTest, AFileThatFailsOnceThenSucceeds) {
  std::vector<GameFile> files = {{"one.bin", Content::Generated(1000, 1), {}, {}},
                                 {"two.bin", Content::Generated(2000, 2), {}, {}},
                                 {"three.bin", Content::Generated(4000, 3), {}, {}},
                                 {"four.bin", Content::Generated(8000, 4), {}, {}}};
  server_.AddGame(kGameId, kVersion, files);
  Knobs once;
  once.failFirst = 1;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, "three.bin"), once);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  ASSERT_TRUE(WaitIdle());

  // One pause of three one-second steps between the passes.
  EXPECT_EQ(sleeps_.load(), 3);
  EXPECT_EQ(sleptMs_.load(), 3000);
  // The second pass starts at the failed file: nothing is fetched twice but it.
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "one.bin")), 1);
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "two.bin")), 1);
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "three.bin")), 2);
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "four.bin")), 1);
  EXPECT_EQ(server_.Requests(fake_server::VersionUrlPath(kGameId)), 2);

  // Status 5 only in the first pass; the failure record and the second pass's
  // opening record carry only the finished files' bytes.
  EXPECT_EQ(sink_.WithStatus(eStatusPreparing).size(), 1 + files.size());
  std::vector<GameDownloadProgressInfo> ones = sink_.WithStatus(eStatusDownloading);
  int atFailedFile = 0;
  for (const auto& r : ones) atFailedFile += r.downloadedBytes == 3000;
  EXPECT_GE(atFailedFile, 2);  // the failure record, then the second pass's opening record
  EXPECT_EQ(ones.back().downloadedBytes, 15000u);
  for (const auto& r : ones) EXPECT_EQ(r.totalBytes, 15000u);
  for (const auto& f : files) {
    EXPECT_EQ(ReadFile(installDir_ + "/" + f.listPath).size(), f.content.Size());
  }
}

TEST_F(CrcTest, MismatchElevenPassesRetryElevenMoreThenStopWhileWaiting) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  std::vector<GameFile> files = {{"good.bin", Content::Generated(3000, 1), {}, {}},
                                 {"bad.bin", Content::Generated(5000, 2), {}, {}}};
  server_.AddGame(kGameId, kVersion, files);
  Knobs wrong;
  wrong.wrongBytes = true;
  const std::string badPath = FileUrlPath(kGameId, kVersion, "bad.bin");
  server_.SetKnobs(badPath, wrong);

  NoteSleepsAt(eStatusFailed);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusFailed));
  EXPECT_EQ(server_.Requests(badPath), 11);
  EXPECT_EQ(sleepsAtNote_.load(), 30);  // ten pauses of three steps
  EXPECT_FALSE(std::filesystem::exists(installDir_ + "/bad.bin"));  // a mismatch removes the file
  EXPECT_TRUE(std::filesystem::exists(installDir_ + "/good.bin"));
  const auto failed = sink_.WithStatus(eStatusFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].downloadedBytes, 0u);
  EXPECT_EQ(failed[0].totalBytes, 0u);
  EXPECT_FALSE(Manager()->IsGameIdle(kGameId));  // the job waits

  EXPECT_TRUE(Manager()->RetryGameDownload(kGameId));
  ASSERT_TRUE(sink_.WaitFor(eStatusFailed, 2));
  EXPECT_EQ(server_.Requests(badPath), 22);
  EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, "good.bin")), 1);
  EXPECT_FALSE(Manager()->IsRetryRequested(kGameId));

  EXPECT_TRUE(Manager()->StopGameDownload(kGameId));
  ASSERT_TRUE(sink_.WaitFor(eStatusStopped));
  const auto records = sink_.Records();
  EXPECT_EQ(records.back().status, eStatusStopped);

  auto end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["is_download_complete"].asUInt(), 0u);
  const std::string failedUrl = (*end)["download_failed_url"].asString();
  EXPECT_THAT(failedUrl, testing::StartsWith(server_.BaseUrl() + "/"));
  EXPECT_THAT(failedUrl, testing::EndsWith(badPath));
  EXPECT_EQ((*end)["total_file_size_kb"].asUInt(), 8000u / 1024);
  EXPECT_EQ((*end)["downloaded_file_size_kb"].asUInt(), 3000u / 1024);
}

using UpdateTest = EngineTest;

TEST_F(UpdateTest, OtherGameIdHasNoBaseUrlAndFailsAfterElevenPasses) {
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  const std::int32_t other = 4242;
  NoteSleepsAt(eStatusFailed);
  ASSERT_TRUE(Manager()->StartGameUpdate(other, L"/nowhere", &RecordSink::OnProgress, nullptr, &sink_));
  ASSERT_TRUE(sink_.WaitFor(eStatusFailed));
  EXPECT_EQ(sink_.Records().size(), 1u);  // no 5, no 1: nothing was ever fetched
  EXPECT_EQ(sleepsAtNote_.load(), 30);
  // Either stop operation ends it: both act on the one registry.
  EXPECT_TRUE(Manager()->StopGameDownload(other));
  ASSERT_TRUE(sink_.WaitFor(eStatusStopped));

  auto begin = collector.Next("download_begin");
  ASSERT_TRUE(begin.has_value());
  EXPECT_EQ((*begin)["download_type"].asString(), "update");
  EXPECT_EQ((*begin)["game_id"].asUInt(), 4242u);
  auto end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ((*end)["download_type"].asString(), "update");
  EXPECT_EQ((*end)["download_time"].asUInt(), 0u);
  EXPECT_EQ((*end)["total_file_size_kb"].asUInt(), 0u);
  EXPECT_EQ((*end)["downloaded_file_size_kb"].asUInt(), 0u);
  EXPECT_EQ((*end)["is_download_complete"].asUInt(), 0u);
  EXPECT_EQ((*end)["download_failed_url"].asString(), "");
}

TEST_F(FailureTest, RegistryRequestsForUnknownIdsChangeNothing) {
  EXPECT_TRUE(Manager()->StopGameDownload(999));
  EXPECT_TRUE(Manager()->StopGameUpdate(999));
  EXPECT_TRUE(Manager()->RetryGameDownload(999));
  Manager()->SetRetryRequested(999, true);
  EXPECT_FALSE(Manager()->IsRetryRequested(999));
  EXPECT_TRUE(Manager()->IsGameIdle(999));
}

TEST_F(FailureTest, ARetryRequestedEarlyIsTakenAtTheNextWait) {
  const std::int32_t other = 77;
  ASSERT_TRUE(Manager()->StartGameDownload(other, L"/nowhere", &RecordSink::OnProgress, nullptr, &sink_));
  EXPECT_TRUE(Manager()->RetryGameDownload(other));
  EXPECT_TRUE(Manager()->IsRetryRequested(other));
  // The first wait takes it at once: eleven more passes, then status 3 again.
  ASSERT_TRUE(sink_.WaitFor(eStatusFailed, 2));
  EXPECT_FALSE(Manager()->IsRetryRequested(other));
  EXPECT_TRUE(Manager()->StopGameUpdate(other));
  ASSERT_TRUE(sink_.WaitFor(eStatusStopped));
  EXPECT_EQ(sink_.Records().size(), 3u);
}

TEST_F(FailureTest, MissingKeyFailsLikeARefusedRequestWithoutSending) {
  ScopedOverride noKey(Key::kUrlSignKey, std::string(""));
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("a"), {}, {}}});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusFailed));
  EXPECT_EQ(server_.Requests(fake_server::VersionUrlPath(kGameId)), 0);
  EXPECT_EQ(server_.RefusedRequests(), 0);
}

TEST_F(FailureTest, WrongKeyIsRefusedByTheServer) {
  ScopedOverride otherKey(Key::kUrlSignKey, std::string("Z3stKey0nlyF0rUn1tTest"));
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("a"), {}, {}}});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusFailed));
  EXPECT_EQ(server_.RefusedRequests(), 11);
  EXPECT_THAT(server_.LastRefusal(), testing::HasSubstr("bad signature"));
}

TEST_F(FailureTest, UnreadableTimeAnswerFallsBackToTheLocalClock) {
  server_.SetTimeAnswer(std::string("{\"time\": \"soon\"}"));
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("a"), {}, {}}});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  EXPECT_GE(server_.TimeRequests(), 3);
}

TEST_F(FailureTest, AJobThatThrowsEndsWithEightAndFreesItsId) {
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("a"), {}, {}}});
  std::atomic<bool> thrown{false};
  sink_.SetHook([&](const GameDownloadProgressInfo& info) {
    if (info.status == eStatusPreparing && !thrown.exchange(true)) throw std::runtime_error("callback failed");
  });
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusHandlerFailed));
  sink_.SetHook(nullptr);
  const auto records = sink_.Records();
  const auto& last = records.back();
  EXPECT_EQ(last.status, eStatusHandlerFailed);
  EXPECT_EQ(last.downloadedBytes, 0u);
  EXPECT_EQ(last.totalBytes, 0u);
  EXPECT_EQ(last.downloadRatio, 0.0);
  // The id was freed before the final record: a new start works at once.
  EXPECT_TRUE(Manager()->IsGameIdle(kGameId));
  EXPECT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
}

TEST_F(FailureTest, EmptyVersionAndListFailThePassAndPreparationComesLater) {
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("abc"), {}, {}}});
  server_.SetResource(fake_server::VersionUrlPath(kGameId), Content::Bytes(" \r\n\t "));
  Knobs once;
  once.failFirst = 1;
  once.failStatus = 404;
  server_.SetKnobs(fake_server::ListUrlPath(kGameId, kVersion), once);
  // Two failed passes (white-space version), then the list fails once: the
  // version is mended while the job pauses after its second pass.
  HoldSleep(6);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitUntilSleepHeld());
  server_.SetResource(fake_server::VersionUrlPath(kGameId), Content::Bytes("\n" + std::string(kVersion) + " "));
  ReleaseSleep();
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  EXPECT_EQ(server_.Requests(fake_server::ListUrlPath(kGameId, kVersion)), 2);
  EXPECT_EQ(sink_.WithStatus(eStatusPreparing).size(), 2u);
  EXPECT_EQ(ReadFile(installDir_ + "/a.bin"), "abc");
}

}  // namespace

// ---- one start's job never touches the next start's registration ----------

class RegistrationTest : public EngineTest {
 protected:
  // A second caller's start (the window starting again), with its own sink.
  bool StartAgain(RecordSink& sink) {
    return Manager()->StartGameDownload(kGameId, Utf8ToWide(installDir_).c_str(), &RecordSink::OnProgress,
                                        nullptr, &sink);
  }

  RecordSink second_;  // the later start's records; outlives every job
  testsupport::RefusingPort noServer_;  // a port of this test's own where nothing answers
};

TEST_F(RegistrationTest, EachStartHasItsOwnRegistration) {
  const std::int32_t other = 77;  // no base URL: its job fails and pauses without end
  // Nothing answers there and nothing is signed: the jobs take the local
  // clock and ask no server.
  ScopedOverride noTime(Key::kTimeServiceUrl, noServer_.Url("/"));
  ScopedOverride noKey(Key::kUrlSignKey, std::string(""));
  ASSERT_TRUE(Manager()->StartGameDownload(other, L"/nowhere", &RecordSink::OnProgress, nullptr, &sink_));
  const auto first = Manager()->RegistrationOf(other);
  EXPECT_NE(first, CVexoroGameDownloadManager::kAnyRegistration);
  EXPECT_TRUE(Manager()->StopGameDownload(other));
  EXPECT_EQ(Manager()->RegistrationOf(other), CVexoroGameDownloadManager::kAnyRegistration);
  RecordSink& second = second_;
  ASSERT_TRUE(Manager()->StartGameDownload(other, L"/nowhere", &RecordSink::OnProgress, nullptr, &second));
  const auto next = Manager()->RegistrationOf(other);
  EXPECT_NE(next, first);
  EXPECT_NE(next, CVexoroGameDownloadManager::kAnyRegistration);

  // For the first start's job the id is idle; for the second's and for the
  // caller it is registered.
  EXPECT_TRUE(Manager()->IsGameIdle(other, first));
  EXPECT_FALSE(Manager()->IsGameIdle(other, next));
  EXPECT_FALSE(Manager()->IsGameIdle(other));
  Manager()->SetRetryRequested(other, true, first);
  EXPECT_FALSE(Manager()->IsRetryRequested(other, next));
  Manager()->EndRegistration(other, first);
  EXPECT_FALSE(Manager()->IsGameIdle(other, next));

  // The first job saw its stop and ended with 4; the second runs on.
  ASSERT_TRUE(sink_.WaitFor(eStatusStopped));
  EXPECT_EQ(Manager()->RegistrationOf(other), next);
  EXPECT_TRUE(second.WithStatus(eStatusStopped).empty());
  // The caller's stop still stops whichever job holds the id.
  EXPECT_TRUE(Manager()->StopGameUpdate(other));
  ASSERT_TRUE(second.WaitFor(eStatusStopped));
  Manager()->EndRegistration(other, next);  // nothing left to erase
  EXPECT_TRUE(Manager()->IsGameIdle(other));
}

// The caller stops a job right after its final record, before the job's end
// step has run, and starts again at once: the old job's end must leave the
// new registration alone. The end step's time-stamp answer is held until the
// next job runs, and that job is held inside its download until the old job
// has sent its end record, so the old end step always runs while the new
// registration stands.
TEST_F(RegistrationTest, AFinishedJobsEndStepLeavesTheNextStart) {
  const std::string slowPath = "data files/level one.dat";
  server_.AddGame(kGameId, kVersion,
                  {{"BrindleWick/Brindle Wick.exe", Content::Bytes("exe"), {}, {}},
                   {slowPath, Content::Generated(96 * 1024, 5), {}, {}}});
  TelemetryListener telemetry(collectorHost_);
  ASSERT_TRUE(telemetry.ok()) << telemetry.Error();
  sink_.SetHook([&](const GameDownloadProgressInfo& info) {
    if (info.status != eStatusSucceeded) return;
    server_.HoldNextTimeAnswer();  // the end step's
    Knobs hold;
    hold.hold = true;  // the next job's copy of the file
    server_.SetKnobs(FileUrlPath(kGameId, kVersion, slowPath), hold);
    Manager()->StopGameDownload(kGameId);
  });
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  ASSERT_TRUE(server_.WaitForHeldTimeAnswer(20000)) << "the end step asked for no time stamp within 20 s";
  EXPECT_TRUE(Manager()->IsGameIdle(kGameId));

  RecordSink& second = second_;
  ASSERT_TRUE(StartAgain(second));
  const auto next = Manager()->RegistrationOf(kGameId);
  ASSERT_TRUE(server_.WaitForStall(20000)) << "the second job did not reach its download within 20 s";
  // The old job's end step goes on while the second job is held in its download.
  server_.ReleaseTimeAnswer();
  ASSERT_TRUE(telemetry.Next("download_end", 20000)) << "the old job sent no end record within 20 s";
  server_.ReleaseStalls();

  ASSERT_TRUE(second.WaitFor(eStatusSucceeded, 1, 30000)) << "the second job ended otherwise";
  EXPECT_TRUE(second.WithStatus(eStatusStopped).empty());
  EXPECT_EQ(ReadFile(installDir_ + "/" + slowPath).size(), 96u * 1024);
  EXPECT_EQ(ReadFile(installDir_ + "/BrindleWick/Brindle Wick.exe"), "exe");
  ASSERT_TRUE(WaitIdle());  // the second job freed its own registration
  EXPECT_NE(next, CVexoroGameDownloadManager::kAnyRegistration);
  // The first job sent nothing after its final record.
  EXPECT_EQ(sink_.Records().back().status, eStatusSucceeded);
}

// A job that ends through its catch frees only its own registration.
TEST_F(RegistrationTest, AJobEndingThroughItsCatchLeavesTheNextStart) {
  server_.AddGame(kGameId, kVersion, {{"a b/c.bin", Content::Generated(50000, 9), {}, {}}});
  RecordSink& second = second_;
  std::atomic<bool> thrown{false};
  sink_.SetHook([&](const GameDownloadProgressInfo& info) {
    if (info.status != eStatusPreparing || thrown.exchange(true)) return;
    // Stopped and started again by the caller, then the old job's callback fails.
    Manager()->StopGameDownload(kGameId);
    EXPECT_TRUE(StartAgain(second));
    throw std::runtime_error("callback failed");
  });
  ASSERT_TRUE(Start());
  ASSERT_TRUE(second.WaitFor(eStatusSucceeded, 1, 30000)) << "the second job ended otherwise";
  sink_.SetHook(nullptr);
  EXPECT_TRUE(second.WithStatus(eStatusStopped).empty());
  EXPECT_EQ(ReadFile(installDir_ + "/a b/c.bin").size(), 50000u);
  ASSERT_TRUE(WaitIdle());
}
