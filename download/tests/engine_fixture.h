// What the engine's tests share: a fake file server with a made-up key, the
// settings pointing at it, a record sink, a telemetry listener on the test's
// own loopback address, fast job timing, and an orderly shutdown.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/manager.h"
#include "download/testing/fake_file_server.h"
#include "network/network_service.h"
#include "platform/codepage.h"
#include "platform/settings.h"
#include "platform/testing/own_host.h"
#include "platform/udp_receiver.h"

namespace engine_test {

using platform::settings::Key;
using platform::settings::ScopedOverride;

constexpr char kTestKey[] = "T3stKey0nlyF0rUn1tTest";  // made up; 22 letters and digits
constexpr char kReferer[] = "files.brindle.test";
constexpr char kVersion[] = "1.0.3";

inline CVexoroGameDownloadManager* Manager() { return CQVSingleton<CVexoroGameDownloadManager>::Instance(); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brindle-engine-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Path(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Collects progress records and speed reports from any thread.
class RecordSink {
 public:
  static void OnProgress(void* userData, const GameDownloadProgressInfo& info) {
    auto* self = static_cast<RecordSink*>(userData);
    std::function<void(const GameDownloadProgressInfo&)> hook;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      hook = self->hook_;
    }
    if (hook) hook(info);  // before the record shows, so waiters see what the hook did
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->records_.push_back(info);
      self->threads_.push_back(std::this_thread::get_id());
    }
    self->cv_.notify_all();
  }
  static void OnSpeed(void* userData, std::int32_t gameId, std::uint64_t speed, std::int64_t secondsLeft) {
    auto* self = static_cast<RecordSink*>(userData);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->speeds_.push_back({speed, secondsLeft});
  }

  // Called on the reporting thread with each record, before it is stored.
  void SetHook(std::function<void(const GameDownloadProgressInfo&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // Waits until `count` records with the status have arrived.
  bool WaitFor(std::int32_t status, int count = 1, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int n = 0;
      for (const auto& r : records_) n += r.status == status;
      return n >= count;
    });
  }
  std::vector<GameDownloadProgressInfo> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> Speeds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return speeds_;
  }
  std::vector<GameDownloadProgressInfo> WithStatus(std::int32_t status) {
    std::vector<GameDownloadProgressInfo> out;
    for (const auto& r : Records()) {
      if (r.status == status) out.push_back(r);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<GameDownloadProgressInfo> records_;
  std::vector<std::thread::id> threads_;
  std::vector<std::pair<std::uint64_t, std::int64_t>> speeds_;
  std::function<void(const GameDownloadProgressInfo&)> hook_;
};

inline std::optional<std::string> Inflate(const std::string& stream) {
  std::string out(1 << 16, '\0');
  uLongf length = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(stream.data()),
                 stream.size()) != Z_OK) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The engine's telemetry records as a collector on this test's address sees them.
class TelemetryListener {
 public:
  explicit TelemetryListener(const std::string& ip) : receiver_(ip, 39600) {}
  bool ok() const { return receiver_.ok(); }
  const std::string& Error() const { return receiver_.Error(); }
  // The next record whose "download_event_id" is `event`.
  std::optional<Json::Value> Next(const std::string& event, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      auto datagram = receiver_.Receive(200);
      if (!datagram) continue;
      auto text = Inflate(*datagram);
      if (!text) continue;
      Json::Value v;
      if (!Json::Reader().parse(*text, v)) continue;
      if (v.get("download_event_id", "").asString() == event) return v;
    }
    return std::nullopt;
  }

 private:
  platform::net::UdpReceiver receiver_;
};

// The base of every engine test: one server, one install folder, the
// settings, fast timing, and a shutdown that stops the id, the network
// service and then the manager.
class EngineTest : public ::testing::Test {
 protected:
  // Every test sends its telemetry to a loopback host of its own
  // (collectorHost_); a test that wants the records listens there.
  EngineTest()
      : server_({kTestKey, kReferer, nullptr}),
        key_(Key::kUrlSignKey, std::string(kTestKey)),
        referer_(Key::kReferer, std::string(kReferer)),
        collectorHost_(platform::test_support::OwnLoopbackHost()),
        collector_(Key::kCollectorHost, collectorHost_) {}

  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    fileUrl_ = std::make_unique<ScopedOverride>(Key::kFileServerUrl, server_.BaseUrl());
    timeUrl_ = std::make_unique<ScopedOverride>(Key::kTimeServiceUrl, server_.TimeUrl());
    Manager()->SetJobTiming(
        [this](DWORD ms) {
          const int n = sleeps_.fetch_add(1) + 1;
          sleptMs_.fetch_add(ms);
          {
            std::unique_lock<std::mutex> lock(holdMutex_);
            if (n == holdAt_) {
              held_ = true;
              holdCv_.notify_all();
              holdCv_.wait_for(lock, std::chrono::seconds(60), [this] { return holdReleased_; });
              held_ = false;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        20);
    installDir_ = root_.Path("install dir");
  }

  void TearDown() override {
    ReleaseSleep();
    Manager()->StopGameDownload(kGameId);
    CQVSingleton<CVexoroNetworkService>::Instance()->Shutdown();
    CQVSingleton<CVexoroGameDownloadManager>::Instance(true);
    CQVSingleton<CVexoroNetworkService>::Instance(true);
    server_.Stop();
  }

  bool Start(std::int32_t gameId = kGameId, bool withSpeed = false) {
    return Manager()->StartGameDownload(gameId, Utf8ToWide(installDir_).c_str(),
                                        &RecordSink::OnProgress, withSpeed ? &RecordSink::OnSpeed : nullptr,
                                        &sink_);
  }

  // Waits until the id is free again (the job's last step).
  bool WaitIdle(std::int32_t gameId = kGameId, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Manager()->IsGameIdle(gameId)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Runs one job into `folder` until it finishes (2) or fails (3, after
  // which it is stopped); answers that status, with the records in *records.
  std::int32_t Install(const std::string& folder, std::vector<GameDownloadProgressInfo>* records = nullptr) {
    // The job may still be inside its last call into the sink when the
    // record shows: each sink lives until the services are shut down.
    RecordSink& sink = sinks_.emplace_back();
    if (!Manager()->StartGameDownload(kGameId, Utf8ToWide(folder).c_str(), &RecordSink::OnProgress, nullptr,
                                      &sink)) {
      return -1;
    }
    std::int32_t status = -1;
    // Eleven failed passes under ThreadSanitizer on a busy machine have
    // taken over 30 s; the wait ends as soon as the final status comes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (status < 0 && std::chrono::steady_clock::now() < deadline) {
      for (const auto& r : sink.Records()) {
        if (r.status == eStatusSucceeded || r.status == eStatusFailed || r.status == eStatusHandlerFailed) {
          status = r.status;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (status == eStatusFailed) {
      Manager()->StopGameDownload(kGameId);
      EXPECT_TRUE(sink.WaitFor(eStatusStopped));
    }
    EXPECT_TRUE(WaitIdle());
    if (records != nullptr) *records = sink.Records();
    return status;
  }

  // The job's n-th pause step (counted from 1) waits until ReleaseSleep, so
  // that the test can change the server while the job is between passes.
  // Call before the job starts.
  void HoldSleep(int n) {
    std::lock_guard<std::mutex> lock(holdMutex_);
    holdAt_ = n;
    holdReleased_ = false;
  }
  // Waits until the job is held in that step; false after the time-out.
  bool WaitUntilSleepHeld(int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(holdMutex_);
    return holdCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
  }
  void ReleaseSleep() {
    {
      std::lock_guard<std::mutex> lock(holdMutex_);
      holdReleased_ = true;
    }
    holdCv_.notify_all();
  }

  // Notes the sleeps made before the first record with the status.
  void NoteSleepsAt(std::int32_t status) {
    sink_.SetHook([this, status](const GameDownloadProgressInfo& info) {
      if (info.status == status && sleepsAtNote_.load() < 0) sleepsAtNote_.store(sleeps_.load());
    });
  }

  TempDir root_;
  std::string installDir_;
  fake_server::FakeFileServer server_;
  ScopedOverride key_;
  ScopedOverride referer_;
  const std::string collectorHost_;
  ScopedOverride collector_;
  std::unique_ptr<ScopedOverride> fileUrl_;
  std::unique_ptr<ScopedOverride> timeUrl_;
  RecordSink sink_;
  std::list<RecordSink> sinks_;  // Install's, one per job
  std::atomic<int> sleeps_{0};
  std::atomic<long> sleptMs_{0};
  std::atomic<int> sleepsAtNote_{-1};
  std::mutex holdMutex_;
  std::condition_variable holdCv_;
  int holdAt_ = 0;  // none
  bool held_ = false;
  bool holdReleased_ = false;
};

}  // namespace engine_test
