// The downloader's refusals, speed figures and edge cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "download/base_url.h"
#include "download/game_downloader.h"
#include "download/protocol.h"
#include "download/messages.h"
#include "common/debug_log.h"
#include "platform/debug_output.h"
#include "download/tests/engine_fixture.h"

using namespace engine_test;
using fake_server::Content;
using fake_server::FileUrlPath;
using fake_server::GameFile;
using fake_server::Knobs;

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
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  const std::string outside = root_.Path("outside");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(installDir_);
  std::filesystem::create_directory_symlink(outside, installDir_ + "/link");
  // A link where a file goes, in a folder that an earlier file of the same
  // pass has already found inside.
  std::filesystem::create_directory_symlink(outside, installDir_ + "/linked.txt");
  // Links that lead inside the install folder are refused all the same.
  std::filesystem::create_directories(installDir_ + "/real");
  std::filesystem::create_directory_symlink(installDir_ + "/real", installDir_ + "/inside");
  std::filesystem::create_symlink(installDir_ + "/ok.txt", installDir_ + "/ok-link.txt");

  const char* refused[] = {"../escape.txt", "data/../../escape.txt", "..\\escape.txt", "C:escape.txt",
                           "data/a\x01.txt", "", "link/evil.txt", "link/sub dir/evil.txt", "linked.txt",
                           "inside/evil.txt", "inside\\sub dir\\evil.txt", "ok-link.txt"};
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
    EXPECT_TRUE(std::filesystem::is_empty(installDir_ + "/real"));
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

TEST_F(PathTest, ATruncatedBodyFailsThePassAndLeavesNoFile) {
  server_.AddGame(kGameId, kVersion, {{"cut.bin", Content::Generated(200000, 5), {}, {}}});
  const std::string path = FileUrlPath(kGameId, kVersion, "cut.bin");
  Knobs cut;
  cut.truncate = true;
  server_.SetKnobs(path, cut);
  sink_.SetHook([&](const GameDownloadProgressInfo& info) {
    // The failure record of the first pass: the body broke off.
    if (info.status == eStatusDownloading && server_.Requests(path) == 1 && info.downloadedBytes == 0 &&
        sleeps_.load() == 0) {
      EXPECT_FALSE(std::filesystem::exists(installDir_ + "/cut.bin"));
    }
  });
  // The body is mended while the job pauses after the first pass.
  HoldSleep(1);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitUntilSleepHeld());
  server_.SetKnobs(path, Knobs());
  ReleaseSleep();
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  sink_.SetHook(nullptr);
  EXPECT_EQ(server_.Requests(path), 2);
  EXPECT_EQ(ReadFile(installDir_ + "/cut.bin").size(), 200000u);
}

TEST_F(PathTest, SpeedReportsDuringASlowDrip) {
  server_.AddGame(kGameId, kVersion, {{"slow.bin", Content::Generated(160000, 6), {}, {}}});
  Knobs drip;
  drip.dripChunk = 4000;
  drip.dripDelayMs = 10;
  server_.SetKnobs(FileUrlPath(kGameId, kVersion, "slow.bin"), drip);
  ASSERT_TRUE(Start(kGameId, /*withSpeed=*/true));
  ASSERT_TRUE(sink_.WaitFor(eStatusSucceeded));
  ASSERT_TRUE(WaitIdle());
  const auto speeds = sink_.Speeds();
  ASSERT_GE(speeds.size(), 3u);
  EXPECT_EQ(speeds.front(), (std::pair<std::uint64_t, std::int64_t>{0, -1}));  // at once, nothing yet
  EXPECT_EQ(speeds.back(), (std::pair<std::uint64_t, std::int64_t>{0, -1}));
  bool moving = false;
  for (const auto& [speed, left] : speeds) {
    if (speed > 0) {
      moving = true;
      // The estimate agrees with the speed: at speed KB/s at least speed*1024
      // bytes came in the last second, so what is left takes no longer than
      // the whole file would at that rate.
      EXPECT_GE(left, 0);
      EXPECT_LE(left, static_cast<std::int64_t>(std::ceil(160000.0 / (static_cast<double>(speed) * 1024.0))))
          << "speed " << speed;
    }
  }
  EXPECT_TRUE(moving);
  // Many small progress records, each within the total.
  const auto ones = sink_.WithStatus(eStatusDownloading);
  EXPECT_GE(ones.size(), 10u);
  for (const auto& r : ones) EXPECT_LE(r.downloadedBytes, 160000u);
}

// The service holds its answer (until the test ends): the request ends
// through its own time-out, with the product's limits, and gives no time.
TEST_F(PathTest, TimeStampRequestEndsThroughItsTimeOut) {
  server_.HoldNextTimeAnswer();
  std::vector<CHttpClient::Limits> limits;
  std::mutex limitsMutex;
  CVexoroNetworkService::SetClientHookForTesting([&](CHttpClient& client) {
    std::lock_guard<std::mutex> lock(limitsMutex);
    limits.push_back(client.GetLimits());
  });
  struct HookReset {
    ~HookReset() { CVexoroNetworkService::SetClientHookForTesting({}); }
  } hookReset;
  std::string error;
  EXPECT_EQ(CVexoroGameDownloadManager::AskServerTime(&error), std::nullopt);
  // The request ended because its time ran out, nothing else.
  EXPECT_EQ(error, "[28:Timeout was reached]");
  EXPECT_TRUE(server_.WaitForHeldTimeAnswer(0));  // still held by the service
  std::lock_guard<std::mutex> lock(limitsMutex);
  ASSERT_EQ(limits.size(), 1u);
  for (const auto& l : limits) {
    EXPECT_EQ(l.connectTimeoutMs, 3000);
    EXPECT_EQ(l.timeoutMs, 3000);
  }
}

// An answer longer than 4 KiB (4,096 bytes) counts as no answer, as an
// unreadable one does, and the request stops taking it as soon as it passes
// the cap: the service gets nowhere near sending the whole of a 64 MiB one.
TEST_F(PathTest, TimeStampAnswersPastTheirCapCountAsNone) {
  constexpr std::int64_t kTime = 1765620059;
  struct Case {
    std::uint64_t size;
    bool read;
  } cases[] = {{4096, true}, {4097, false}, {64ull << 20, false}};
  for (const Case& c : cases) {
    server_.SetLongTimeAnswer(kTime, c.size, "\"pad\":\"", "x", "\"}");
    std::string error;
    const std::optional<std::int64_t> t = CVexoroGameDownloadManager::AskServerTime(&error);
    if (c.read) {
      EXPECT_EQ(t, kTime) << c.size << " " << error;
      EXPECT_EQ(CVexoroGameDownloadManager::GetServerTime(), kTime);
    } else {
      EXPECT_EQ(t, std::nullopt) << c.size;
      EXPECT_EQ(error, "[23:Failed writing received data to disk/application]") << c.size;
      EXPECT_NEAR(static_cast<double>(CVexoroGameDownloadManager::GetServerTime()),
                  static_cast<double>(std::time(nullptr)), 10.0);  // the local clock
    }
  }
  // The two 64 MiB answers were broken off by the client, long before their
  // ends: what went out is what the socket buffers took.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server_.LongTimeAnswersBrokenOff() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(server_.LongTimeAnswersBrokenOff(), 2) << "the client took the long answers to their ends";
  EXPECT_LT(server_.LongTimeAnswerBytesSent(), 2 * (16ull << 20) + 4 * 4097);
}

TEST_F(PathTest, ServerTimeFromTheServiceAndTheStampInTheUrl) {
  server_.SetTimeAnswer(std::string("{\"time\": 1765620059.75, \"zone\": \"+8\"}"));
  EXPECT_EQ(CVexoroGameDownloadManager::GetServerTime(), 1765620059);
  const std::string url = CVexoroGameDownloadManager::SignUrl("http://h", "/version/28238.txt");
  EXPECT_EQ(url.substr(0, 22), "http://h/" + download_protocol::FormatTimeStamp(1765620059) + "/");
  // One time-stamp request per signed URL: no caching.
  const int before = server_.TimeRequests();
  EXPECT_EQ(CVexoroGameDownloadManager::SignUrl("http://h", "/version/28238.txt"), url);
  EXPECT_EQ(server_.TimeRequests(), before + 1);
}

// The failure messages, as the logging facility writes them to the debugger
// output once it is switched on.
class MessageTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(root_.Path("drive"));
    std::filesystem::create_directories(root_.Path("bin"));
    std::ofstream(root_.Path("drive/vexorodebug.str")) << "";
    drive_ = std::make_unique<ScopedOverride>(Key::kDriveRoot, root_.Path("drive"));
    previous_ = SetDebugOutputSink([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
    theDebugLog.InitForModuleFile(Utf8ToWide(root_.Path("bin/installer.exe")).c_str());
    ASSERT_TRUE(IsDebugLogEnabled());
  }
  void TearDown() override {
    SetDebugOutputSink(previous_);
    EngineTest::TearDown();
  }
  // The one line that holds `text`, or "".
  std::string LineWith(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string found;
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) found = l;
    }
    while (!found.empty() && found.back() == '\n') found.pop_back();
    return found;
  }
  // The lines so far.
  std::size_t LineCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  // How many lines from the `from`-th on hold `text`.
  int CountLines(const std::string& text, std::size_t from = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (std::size_t l = from; l < lines_.size(); ++l) n += lines_[l].find(text) != std::string::npos;
    return n;
  }

  std::unique_ptr<ScopedOverride> drive_;
  DebugOutputSink previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(MessageTest, FetchFailuresAndBadArguments) {
  using namespace download_messages;
  const std::string base = server_.BaseUrl();
  server_.SetResource(fake_server::VersionUrlPath(kGameId), Content::Bytes(" \r\n "));
  int error = 0;
  EXPECT_EQ(CVexoroGameDownloadManager::FetchVersion(kGameId, base, &error), "");
  EXPECT_EQ(error, 3);
  std::string line = LineWith(GameMessage(kGameId, kFetchFailed) + base + "/");
  EXPECT_THAT(line, testing::EndsWith("/version/28238.txt"));

  server_.RemoveResource(fake_server::VersionUrlPath(kGameId));
  error = 0;
  EXPECT_EQ(CVexoroGameDownloadManager::FetchVersion(kGameId, base, &error), "");
  EXPECT_EQ(error, 3);
  line = LineWith(std::string("/version/28238.txt") + kErrorInfo);
  EXPECT_THAT(line, testing::EndsWith(std::string(kErrorInfo) + "[404:Not Found]"));

  server_.SetResource(fake_server::ListUrlPath(kGameId, "9"), Content::Bytes("{\"files\": {}}"));
  error = 0;
  EXPECT_TRUE(CVexoroGameDownloadManager::FetchFileList(kGameId, L"/x", "9", base, &error).empty());
  EXPECT_EQ(error, 3);
  EXPECT_THAT(LineWith(GameMessage(kGameId, kListUnreadable)), testing::EndsWith(GameMessage(kGameId, kListUnreadable)));

  // A version that is there leaves the error word alone.
  server_.SetResource(fake_server::VersionUrlPath(kGameId), Content::Bytes("\t1.0.3 \r\n"));
  error = 0;
  EXPECT_EQ(CVexoroGameDownloadManager::FetchVersion(kGameId, base, &error), "1.0.3");
  EXPECT_EQ(error, 0);

  GameDownloader downloader(kGameId, base, {});
  int retry = 0;
  EXPECT_FALSE(downloader.Run(&retry));
  EXPECT_NE(LineWith(GameMessage(kGameId, kBadArguments)), "");

  // A file where a folder must go, at the top or further down: no record,
  // no failed URL, the message.
  std::filesystem::create_directories(installDir_ + "/data");
  std::ofstream(installDir_ + "/blocker") << "in the way";
  std::ofstream(installDir_ + "/data/blocker") << "in the way";
  for (const std::string path : {"blocker/x.txt", "data/blocker/sub/x.txt"}) {
    SCOPED_TRACE(path);
    server_.AddGame(kGameId, kVersion, {{path, Content::Bytes("x"), {}, {}}});
    RecordSink sink;
    GameDownloader blocked(kGameId, base,
                           CVexoroGameDownloadManager::ParseFileList(
                               kGameId, Utf8ToWide(installDir_), kVersion,
                               "{\"files\":[{\"path\":\"" + path + "\",\"file_size\":1,\"crc\":\"00000000\"}]}"));
    blocked.SetCallbacks(&RecordSink::OnProgress, nullptr, &sink);
    EXPECT_FALSE(blocked.Run(&retry));
    EXPECT_EQ(blocked.GetFailedUrl(), "");
    EXPECT_EQ(blocked.GetRemainingFiles().size(), 1u);
    EXPECT_TRUE(sink.Records().empty());
    const std::string folder = installDir_ + "/" + path.substr(0, path.rfind('/') + 1);
    EXPECT_THAT(LineWith(GameMessage(kGameId, kMakeFolderFailed) + folder),
                testing::EndsWith(GameMessage(kGameId, kMakeFolderFailed) + folder));
    EXPECT_EQ(server_.Requests(FileUrlPath(kGameId, kVersion, path)), 0);
  }
  EXPECT_EQ(ReadFile(installDir_ + "/data/blocker"), "in the way");
}

// A file-server URL whose base names no host of its own, or holds a query
// or a fragment: every pass fails its version fetch at once with libcurl's
// text for a URL it cannot use, in the fetch's own message, and the passes
// go on as after any failed request, eleven of them, without a time-stamp
// request or any other; the list and the files, fetched directly, fail the
// same way in their own messages. A URL that names its host in a form of
// its own still installs.
TEST_F(MessageTest, ABaseUrlBelowWhichNoRequestCanGoFailsEveryFetchWithoutARequest) {
  using namespace download_messages;
  const std::string hostPort = server_.BaseUrl().substr(std::string("http://").size());
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("abc"), {}, {}}});
  const std::string versionPath = fake_server::VersionUrlPath(kGameId);
  const std::string listPath = fake_server::ListUrlPath(kGameId, kVersion);
  const std::string filePath = FileUrlPath(kGameId, kVersion, "a.bin");
  const std::string list = "{\"files\":[{\"path\":\"a.bin\",\"file_size\":3,\"crc\":\"00000000\"}]}";
  const std::string noHost = "[3:URL using bad/illegal format or missing URL]";
  struct Row {
    std::string setting;
    std::string base;  // as the handler gives it
    bool installs;
  };
  const Row rows[] = {
      {"", "", false},
      {"http://", "http:", false},
      {"https://", "https:", false},
      {"http:", "http:", false},
      {"http://" + hostPort + "?x=1", "http://" + hostPort + "?x=1", false},
      {"http://" + hostPort + "/#f", "http://" + hostPort + "/#f", false},
      {"http:///" + hostPort, "http:///" + hostPort, true},
      {"http:/" + hostPort + "/", "http:/" + hostPort, true},
      {hostPort + "\\", "http://" + hostPort, true},
  };
  // The job's end report follows its last time-stamp request (the end
  // time): once it is in, every request of the job has been counted.
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("BRINDLE_FILE_SERVER_URL=" + row.setting);
    ScopedOverride url(Key::kFileServerUrl, row.setting);
    EXPECT_EQ(download_base_url::FromSetting(row.setting).url, row.base);
    const int timeBefore = server_.TimeRequests();
    const int versionBefore = server_.Requests(versionPath);
    const int listBefore = server_.Requests(listPath);
    const int fileBefore = server_.Requests(filePath);
    const int refusedBefore = server_.RefusedRequests();
    const std::size_t linesBefore = LineCount();
    auto countLines = [&](const std::string& text) { return CountLines(text, linesBefore); };
    const std::string folder = root_.Path("install " + std::to_string(i));

    // The engine's passes.
    std::vector<GameDownloadProgressInfo> records;
    const std::int32_t status = Install(folder, &records);
    ASSERT_TRUE(collector.Next("download_end").has_value());
    if (row.installs) {
      EXPECT_EQ(status, eStatusSucceeded);
      EXPECT_EQ(ReadFile(folder + "/a.bin"), "abc");
      EXPECT_GT(server_.TimeRequests(), timeBefore);
      EXPECT_EQ(server_.Requests(versionPath), versionBefore + 1);
      EXPECT_EQ(countLines(GameMessage(kGameId, "")), 0);
      continue;
    }
    EXPECT_EQ(status, eStatusFailed);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].status, eStatusFailed) << "nothing was ever fetched";
    EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + row.base + versionPath + kErrorInfo + noHost), 11);
    EXPECT_EQ(countLines(GameMessage(kGameId, "")), 11) << "no other message";
    // The time-stamp service told the job its begin and end times, as it
    // does for every job, and signed nothing for the passes.
    EXPECT_EQ(server_.TimeRequests(), timeBefore + 2);
    const int timeAfterJob = server_.TimeRequests();

    // The list and a file, fetched directly.
    int error = 0;
    EXPECT_TRUE(CVexoroGameDownloadManager::FetchFileList(kGameId, L"/x", kVersion, row.base, &error).empty());
    EXPECT_EQ(error, 3);
    EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + row.base + listPath + kErrorInfo + noHost), 1);
    if (!row.base.empty()) {  // an empty base is a wrong argument of the downloader's
      GameDownloader downloader(kGameId, row.base,
                                CVexoroGameDownloadManager::ParseFileList(kGameId, Utf8ToWide(folder), kVersion, list));
      int retry = 0;
      EXPECT_FALSE(downloader.Run(&retry));
      EXPECT_EQ(downloader.GetFailedUrl(), row.base + filePath);
      EXPECT_EQ(downloader.GetRemainingFiles().size(), 1u);
      EXPECT_EQ(countLines(GameMessage(kGameId, kFileFailed) + row.base + filePath + kErrorInfo + noHost), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/a.bin"));

    // Nothing left the machine for the fetches: no time-stamp request, none
    // for the server.
    EXPECT_EQ(server_.TimeRequests(), timeAfterJob);
    EXPECT_EQ(server_.Requests(versionPath), versionBefore);
    EXPECT_EQ(server_.Requests(listPath), listBefore);
    EXPECT_EQ(server_.Requests(filePath), fileBefore);
    EXPECT_EQ(server_.RefusedRequests(), refusedBefore);
  }
}

// A password in the file server's URL goes out with the requests and
// nowhere else: the failure lines of the version, the list and the files,
// signed or not, and download_end's failed URL, which travels unencrypted,
// show "***" in its place.
TEST_F(MessageTest, APasswordInTheFileServerUrlIsMaskedInItsLinesAndReports) {
  using namespace download_messages;
  const std::string hostPort = server_.BaseUrl().substr(std::string("http://").size());
  const std::string base = "http://user:PASSWORD@" + hostPort;
  const std::string masked = "http://user:***@" + hostPort;
  const std::string filePath = FileUrlPath(kGameId, kVersion, "a.bin");
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("abc"), {}, {}}});
  Knobs unavailable;
  unavailable.status = 503;
  server_.SetKnobs(filePath, unavailable);
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  auto countLines = [&](const std::string& text) { return CountLines(text); };

  // Eleven passes, each refused at the file.
  {
    ScopedOverride url(Key::kFileServerUrl, base);
    EXPECT_EQ(Install(root_.Path("install"), nullptr), eStatusFailed);
  }
  const std::optional<Json::Value> end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_THAT((*end)["download_failed_url"].asString(), testing::StartsWith(masked + "/"));
  EXPECT_THAT((*end)["download_failed_url"].asString(), testing::EndsWith(filePath));
  EXPECT_EQ(end->toStyledString().find("PASSWORD"), std::string::npos) << end->toStyledString();
  EXPECT_EQ(countLines(GameMessage(kGameId, kFileFailed) + masked + "/"), 11);
  // The requests carried the password.
  EXPECT_EQ(server_.Requests(filePath), 11);
  EXPECT_EQ(server_.LastAuthorization(filePath), "Basic dXNlcjpQQVNTV09SRA==");  // user:PASSWORD

  // The version and the list, refused by the server.
  int error = 0;
  server_.RemoveResource(fake_server::VersionUrlPath(kGameId));
  EXPECT_EQ(CVexoroGameDownloadManager::FetchVersion(kGameId, base, &error), "");
  EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + masked + "/"), 1);
  EXPECT_TRUE(CVexoroGameDownloadManager::FetchFileList(kGameId, L"/x", "9", base, &error).empty());
  EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + masked + "/"), 2);
  // Below a base that cannot be used, the lines name the unsigned URLs.
  const std::string query = "?x=1";
  EXPECT_EQ(CVexoroGameDownloadManager::FetchVersion(kGameId, base + query, &error), "");
  EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + masked + query + fake_server::VersionUrlPath(kGameId)), 1);
  GameDownloader downloader(kGameId, base + query,
                            CVexoroGameDownloadManager::ParseFileList(
                                kGameId, Utf8ToWide(root_.Path("install")), kVersion,
                                "{\"files\":[{\"path\":\"a.bin\",\"file_size\":3,\"crc\":\"00000000\"}]}"));
  int retry = 0;
  EXPECT_FALSE(downloader.Run(&retry));
  EXPECT_EQ(countLines(GameMessage(kGameId, kFileFailed) + masked + query + filePath), 1);

  EXPECT_EQ(countLines("PASSWORD"), 0);
  EXPECT_EQ(countLines(GameMessage(kGameId, "")), 11 + 4) << "no other message";
}

// A password written with characters that end an authority elsewhere (a
// raw "/", "#", "?", "\\" or "@"): libcurl cannot read the URL, so nothing
// is signed or sent, and the lines name the unsigned URLs with "***" where
// the password was: no part of it shows, in the lines or in download_end.
TEST_F(MessageTest, APasswordWithRawDelimitersShowsNoPartOfItself) {
  using namespace download_messages;
  const std::string hostPort = server_.BaseUrl().substr(std::string("http://").size());
  const std::string setting = "http://user:Pw1/Pw2#Pw3?Pw4\\Pw5@Pw6@" + hostPort;
  const std::string pieces[] = {"Pw1", "Pw2", "Pw3", "Pw4", "Pw5", "Pw6"};
  const std::string masked = "http://user:***@" + hostPort;
  const std::string versionPath = fake_server::VersionUrlPath(kGameId);
  const std::string listPath = fake_server::ListUrlPath(kGameId, kVersion);
  const std::string filePath = FileUrlPath(kGameId, kVersion, "a.bin");
  server_.AddGame(kGameId, kVersion, {{"a.bin", Content::Bytes("abc"), {}, {}}});
  TelemetryListener collector(collectorHost_);
  ASSERT_TRUE(collector.ok()) << collector.Error();
  auto countLines = [&](const std::string& text) { return CountLines(text); };

  ScopedOverride url(Key::kFileServerUrl, setting);
  EXPECT_EQ(Install(root_.Path("install"), nullptr), eStatusFailed);
  const std::optional<Json::Value> end = collector.Next("download_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + masked + versionPath), 11);

  // The list and a file below the same base, fetched directly.
  const std::string base = download_base_url::FromSetting(setting).url;
  int error = 0;
  EXPECT_TRUE(CVexoroGameDownloadManager::FetchFileList(kGameId, L"/x", kVersion, base, &error).empty());
  EXPECT_EQ(countLines(GameMessage(kGameId, kFetchFailed) + masked + listPath), 1);
  GameDownloader downloader(kGameId, base,
                            CVexoroGameDownloadManager::ParseFileList(
                                kGameId, Utf8ToWide(root_.Path("install")), kVersion,
                                "{\"files\":[{\"path\":\"a.bin\",\"file_size\":3,\"crc\":\"00000000\"}]}"));
  int retry = 0;
  EXPECT_FALSE(downloader.Run(&retry));
  EXPECT_EQ(countLines(GameMessage(kGameId, kFileFailed) + masked + filePath), 1);

  EXPECT_EQ(countLines(GameMessage(kGameId, "")), 11 + 2) << "no other message";
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(countLines(piece), 0);
    EXPECT_EQ(end->toStyledString().find(piece), std::string::npos) << end->toStyledString();
  }
  EXPECT_EQ(server_.Requests(versionPath) + server_.Requests(listPath) + server_.Requests(filePath), 0);
  EXPECT_EQ(server_.RefusedRequests(), 0);
}

std::string Repeat(const std::string& piece, std::uint64_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::uint64_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A list one past the entry bound fails as an unreadable list, before any
// parsing. (The value bound needs a body of 10 MB or more, which a loaded
// machine may not serve within the list request's time-out: its own test
// reads the list directly.)
TEST_F(MessageTest, AListPastTheEntryBoundIsUnreadable) {
  using namespace download_messages;
  const std::string base = server_.BaseUrl();
  const std::string path = fake_server::ListUrlPath(kGameId, "e1");
  server_.SetResource(path, Content::Bytes("{\"files\":[" + Repeat("{},", download_protocol::kMaxListEntries) +
                                           "{}]}"));
  // Three megabytes may take a loaded machine longer than the list's own
  // time-out to serve: the request gets a minute, so that what is tested is
  // the list's bound and not the machine's speed.
  CVexoroNetworkService::SetClientHookForTesting([](CHttpClient& client) { client.SetTimeouts(60000, 60000); });
  struct HookReset {
    ~HookReset() { CVexoroNetworkService::SetClientHookForTesting({}); }
  } hookReset;
  int error = 0;
  EXPECT_TRUE(CVexoroGameDownloadManager::FetchFileList(kGameId, L"/x", "e1", base, &error).empty());
  EXPECT_EQ(error, 3);
  EXPECT_EQ(server_.Requests(path), 1);
  EXPECT_NE(LineWith(GameMessage(kGameId, kListUnreadable)), "");
  EXPECT_EQ(LineWith(GameMessage(kGameId, kFetchFailed)), "");
}

}  // namespace
