// The uploader's queues and worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reporter/uploader.h"

using qv_reporter::IntFieldMap;
using qv_reporter::SimpleUploader;
using qv_reporter::StringFieldMap;
using qv_reporter::Uploader;

namespace {

// Collects the texts that the worker hands out.
class Collector : public SimpleUploader::Helper {
 public:
  void Upload(const std::string& json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(json);
    cv_.notify_all();
  }
  bool WaitFor(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return texts_.size() >= n; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

std::string Member(const std::string& name, const std::string& value) {
  return "\"" + name + "\": " + value;
}

TEST(UploaderTest, TenReportsInABurstLeaveInOrderEachWithItsOwnFields) {
  Collector collector;
  SimpleUploader uploader(&collector);
  uploader.Init();
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      uploader.PushBoth({{L"name", L"r" + std::to_wstring(i)}}, {{L"seq", static_cast<std::uint32_t>(i)}});
    }
  });
  producer.join();
  ASSERT_TRUE(collector.WaitFor(10));
  uploader.Stop();
  const auto texts = collector.Texts();
  ASSERT_EQ(texts.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(texts[i], "{\n    " + Member("name", "\"r" + std::to_string(i) + "\"") + ",\n    " +
                            Member("seq", std::to_string(i)) + "\n}");
  }
}

TEST(UploaderTest, QueuesPairByPosition) {
  Collector collector;
  SimpleUploader uploader(&collector);
  // Queued before the worker exists, so the order in the queues is fixed.
  uploader.PushStrings({{L"a", L"alone"}});
  uploader.PushBoth({{L"b", L"both"}}, {{L"n", 2}});
  uploader.Init();
  ASSERT_TRUE(collector.WaitFor(2));
  uploader.Stop();
  const auto texts = collector.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // The waiting string report is merged with the second report's integers...
  EXPECT_EQ(texts[0], "{\n    \"a\": \"alone\",\n    \"n\": 2\n}");
  // ...and the second report's strings follow on their own.
  EXPECT_EQ(texts[1], "{\n    \"b\": \"both\"\n}");
}

TEST(UploaderTest, SingleKindReportsAloneAreSentAsThatKind) {
  Collector collector;
  SimpleUploader uploader(&collector);
  uploader.Init();
  uploader.PushStrings({{L"s", L"x"}});
  ASSERT_TRUE(collector.WaitFor(1));
  uploader.PushInts({{L"i", 9}});
  ASSERT_TRUE(collector.WaitFor(2));
  uploader.Stop();
  const auto texts = collector.Texts();
  EXPECT_EQ(texts[0], "{\n    \"s\": \"x\"\n}");
  EXPECT_EQ(texts[1], "{\n    \"i\": 9\n}");
}

TEST(UploaderTest, StopWithEmptyQueuesSendsNothing) {
  Collector collector;
  SimpleUploader uploader(&collector);
  uploader.Init();
  EXPECT_TRUE(uploader.IsRunning());
  uploader.Stop();
  EXPECT_FALSE(uploader.IsRunning());
  EXPECT_TRUE(collector.Texts().empty());
}

TEST(UploaderTest, PushesIntoAnUploaderNeverStartedAreNeverSent) {
  Collector collector;
  {
    SimpleUploader uploader(&collector);
    uploader.PushBoth({{L"a", L"b"}}, {{L"c", 1}});
    uploader.PushInts({{L"c", 2}});
    EXPECT_FALSE(uploader.IsRunning());
  }
  EXPECT_TRUE(collector.Texts().empty());
}

TEST(UploaderTest, SecondStartWhileRunningKeepsTheOneWorker) {
  Collector collector;
  SimpleUploader uploader(&collector);
  uploader.Init();
  uploader.Start();
  uploader.PushStrings({{L"k", L"once"}});
  ASSERT_TRUE(collector.WaitFor(1));
  uploader.Stop();
  EXPECT_EQ(collector.Texts().size(), 1u);
}

TEST(UploaderTest, StartAfterStopTakesTheEntriesQueuedMeanwhile) {
  Collector collector;
  SimpleUploader uploader(&collector);
  uploader.Init();
  uploader.Stop();
  uploader.PushStrings({{L"k", L"later"}});
  uploader.Start();
  ASSERT_TRUE(collector.WaitFor(1));
  uploader.Stop();
  EXPECT_EQ(collector.Texts(), (std::vector<std::string>{"{\n    \"k\": \"later\"\n}"}));
}

// Raises the stop request from inside the first hand-over, that is while the
// worker holds the lock, exactly where a Stop() on another thread would wait.
class StopDuringFirstUpload : public SimpleUploader {
 public:
  explicit StopDuringFirstUpload(Helper* helper) : SimpleUploader(helper) {}
  void Upload(const std::string& json) override {
    SimpleUploader::Upload(json);
    m_stop = true;
  }
};

TEST(UploaderTest, AfterTheStopRequestAtMostOneMoreEntryIsTaken) {
  Collector collector;
  StopDuringFirstUpload uploader(&collector);
  for (int i = 0; i < 5; ++i) uploader.PushInts({{L"seq", static_cast<std::uint32_t>(i)}});
  uploader.Init();
  ASSERT_TRUE(collector.WaitFor(1));
  uploader.Stop();
  // The pass in progress finished; the worker saw the request and returned.
  EXPECT_EQ(collector.Texts(), (std::vector<std::string>{"{\n    \"seq\": 0\n}"}));
}

// Delays each hand-over so that a worker is busy when its uploader goes away.
class SlowCollector : public SimpleUploader::Helper {
 public:
  void Upload(const std::string&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    count.fetch_add(1);
  }
  std::atomic<int> count{0};
};

TEST(UploaderTest, DestroyingABusyUploaderJoinsItsWorkerFirst) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each round's collector dies right after its uploader: a worker that
    // outlived the destructor would reach freed memory (caught by the
    // sanitizers) or hand over one more text (caught below).
    auto collector = std::make_unique<SlowCollector>();
    auto uploader = std::make_unique<SimpleUploader>(collector.get());
    for (int i = 0; i < 100; ++i) uploader->PushInts({{L"i", 1}});
    uploader->Init();
    for (int i = 0; i < 10000 && collector->count.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(collector->count.load(), 0) << "the worker never got busy";
    uploader.reset();  // must not reach a pure virtual Upload
    const int handed = collector->count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(collector->count.load(), handed) << "a text was handed over after the destructor returned";
  }
}

TEST(UploaderTest, NullHelperBuildsAndDrops) {
  SimpleUploader uploader(nullptr);
  uploader.Init();
  uploader.PushStrings({{L"a", L"b"}});
  uploader.UploadBoth({{L"a", L"b"}}, {{L"c", 1}});
  uploader.Stop();
  EXPECT_STREQ(uploader.GetName(), L"simple_uploader_evt");
}

}  // namespace
