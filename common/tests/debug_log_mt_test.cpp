// The log writer: records queued from many threads reach the file whole, in
// each thread's order, and shutdown drains and joins without hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/debug_log.h"
#include "common/tests/log_fixture.h"
#include "platform/sync.h"

namespace fs = std::filesystem;

namespace {

class DebugLogWriterTest : public LogFixture {
 protected:
  void SetUp() override {
    Touch(ExeSwitch());
    log_.InitForModuleFile(Module().c_str());
    ASSERT_EQ(log_.GetFlags(), CDebugLog::kFileOutput);
  }
  void TearDown() override {
    CDebugLog::StopWriter();
    log_.Close();
  }

  // Parses "tT nN" messages of every line; fails on a line of another form.
  std::map<int, std::vector<int>> NumbersByThread(std::map<int, DWORD>* threadIds = nullptr) {
    std::map<int, std::vector<int>> byThread;
    std::regex pattern(kFileLinePattern);
    for (const auto& line : ReadLines(LogPath())) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, pattern)) << line;
      if (m.empty()) continue;
      int t = -1, n = -1;
      EXPECT_EQ(std::sscanf(m[10].str().c_str(), "t%d n%d", &t, &n), 2) << line;
      byThread[t].push_back(n);
      if (threadIds) (*threadIds)[t] = static_cast<DWORD>(std::stoul(m[8]));
    }
    return byThread;
  }

  CDebugLog log_;
};

TEST_F(DebugLogWriterTest, LinesFromManyThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 8, kLines = 300;
  CDebugLog::StartWriter();
  std::vector<DWORD> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = GetCurrentThreadId();
      for (int i = 0; i < kLines; ++i) {
        if (i % 2) {
          log_.FileOut(LOG_LEVEL_INFO, "t%d n%d", t, i);
        } else {
          log_.FileOut(LOG_LEVEL_WARN, L"t%d n%d", t, i);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  CDebugLog::StopWriter();

  std::map<int, DWORD> lineIds;
  auto byThread = NumbersByThread(&lineIds);
  ASSERT_EQ(byThread.size(), static_cast<std::size_t>(kThreads));
  std::vector<int> expected(kLines);
  for (int i = 0; i < kLines; ++i) expected[i] = i;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(byThread[t], expected) << "thread " << t;
    EXPECT_EQ(lineIds[t], ids[t]) << "the line carries the logging thread's id";
  }
}

// Each record's arguments are formatted from a copy of the argument list:
// the measuring pass must not use them up.
TEST_F(DebugLogWriterTest, QueuedRecordsKeepTheirArguments) {
  CDebugLog::StartWriter();
  log_.FileOut(LOG_LEVEL_ERROR, "%s-%d-%s-%.2f-%c", "alpha", 42, "beta", 2.5, 'z');
  log_.FileOut(LOG_LEVEL_ERROR, L"%ls-%d-%ls", L"gamma", -7, L"delta");
  CDebugLog::StopWriter();
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(lines[0].find("ERROR ") + 6), "alpha-42-beta-2.50-z");
  EXPECT_EQ(lines[1].substr(lines[1].find("ERROR ") + 6), "gamma--7-delta");
}

TEST_F(DebugLogWriterTest, WideRecordsBecomeUtf8WithoutChangingTheLocale) {
  CDebugLog::StartWriter();
  log_.FileOut(LOG_LEVEL_ERROR, L"%ls %.1f", L"\u4E0B\u8F7D\u5931\u8D25 \u00FC", 1.5);
  CDebugLog::StopWriter();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].find("ERROR ") + 6),
            "\xE4\xB8\x8B\xE8\xBD\xBD\xE5\xA4\xB1\xE8\xB4\xA5 \xC3\xBC 1.5");
}

TEST_F(DebugLogWriterTest, StopRightAfterStartReturnsAndLaterLinesAreDirect) {
  CDebugLog::StartWriter();
  CDebugLog::StopWriter();
  // No writer now: the line is in the file as soon as the call returns.
  log_.FileOut(LOG_LEVEL_INFO, "%s", "direct");
  auto lines = ReadLines(LogPath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "direct");
  CDebugLog::StopWriter();  // a second stop does nothing
}

TEST_F(DebugLogWriterTest, EmptyMessageIsWrittenOnTheCallersThread) {
  CDebugLog::StartWriter();
  log_.FileOut(LOG_LEVEL_ERROR, "%s", "");
  auto lines = ReadLines(LogPath());  // before any stop: written directly
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "ERROR ");
  EXPECT_EQ(ReadAll(LogPath()).back(), '\n');
  CDebugLog::StopWriter();
}

// Stopping while threads still log loses no line: what was queued is
// drained, what comes after is written directly.
TEST_F(DebugLogWriterTest, StopWhileThreadsLogLosesNothing) {
  constexpr int kThreads = 4, kLines = 500;
  CDebugLog::StartWriter();
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (i == 10) started.fetch_add(1);
        log_.FileOut(LOG_LEVEL_INFO, "t%d n%d", t, i);
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  CDebugLog::StopWriter();
  for (auto& th : threads) th.join();

  auto byThread = NumbersByThread();
  ASSERT_EQ(byThread.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    std::set<int> seen(byThread[t].begin(), byThread[t].end());
    EXPECT_EQ(byThread[t].size(), static_cast<std::size_t>(kLines)) << "thread " << t;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLines)) << "thread " << t;
  }
}

TEST_F(DebugLogWriterTest, RestartAfterStop) {
  for (int round = 0; round < 3; ++round) {
    CDebugLog::StartWriter();
    log_.FileOut(LOG_LEVEL_INFO, "t0 n%d", round);
    CDebugLog::StopWriter();
  }
  auto byThread = NumbersByThread();
  EXPECT_EQ(byThread[0], (std::vector<int>{0, 1, 2}));
}

}  // namespace
