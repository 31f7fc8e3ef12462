#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "network/tests/support/sync_helpers.h"
#include "network/thread_pool.h"

namespace {

using namespace std::chrono_literals;

using network_test::Eventually;
using network_test::Latch;

TEST(ThreadPoolTest, RunsExactlyEightTasksAtOnceOnEightThreads) {
  Latch release;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::mutex idsLock;
  std::set<std::thread::id> ids;
  ThreadPool pool;
  std::vector<std::future<void>> futures;
  for (int i = 0; i < 20; ++i) {
    futures.push_back(pool.enqueue([&] {
      {
        std::lock_guard<std::mutex> g(idsLock);
        ids.insert(std::this_thread::get_id());
      }
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      release.Wait();
      --running;
    }));
  }
  ASSERT_TRUE(Eventually([&] { return running.load() == 8; }));
  std::this_thread::sleep_for(100ms);  // a ninth worker would show up now
  EXPECT_EQ(running.load(), 8);
  release.Open();
  for (auto& f : futures) f.get();
  EXPECT_EQ(peak.load(), 8);
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(ThreadPool::kThreadCount, 8);
}

// Notes the end of each thread that made one: its thread-local copy is
// destroyed as the thread ends.
struct ThreadEndNote {
  std::shared_ptr<std::atomic<int>> ended;
  ~ThreadEndNote() {
    if (ended) ++*ended;
  }
};

TEST(ThreadPoolTest, IdlePoolIsDestroyedWithAllItsThreadsEnded) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  // One task on each worker (all eight wait until all eight run), so that
  // each worker carries a note of its end; then the pool is idle. The tasks
  // and the test wait up to one deadline, so that a pool that never runs the
  // eight at once fails the test instead of hanging it. (The pool is made
  // after what its tasks use, and so is destroyed first.)
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  Latch allRunning;
  std::atomic<int> running{0};
  std::atomic<int> timedOut{0};
  auto pool = std::make_unique<ThreadPool>();
  std::vector<std::future<void>> futures;
  for (int i = 0; i < ThreadPool::kThreadCount; ++i) {
    futures.push_back(pool->enqueue([&, ended, deadline] {
      thread_local ThreadEndNote note;
      note.ended = ended;
      if (++running == ThreadPool::kThreadCount) allRunning.Open();
      if (!allRunning.WaitUntil(deadline)) ++timedOut;
    }));
  }
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_until(deadline + 10s), std::future_status::ready) << "a task never ran";
  }
  ASSERT_EQ(timedOut.load(), 0) << "the pool never ran its eight tasks at once";
  EXPECT_EQ(ended->load(), 0);
  // Destroyed on a thread of its own, so that a destructor that never
  // returns fails the test instead of hanging it.
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  std::thread([p = pool.release(), destroyed] {
    delete p;
    *destroyed = true;
  }).detach();
  ASSERT_TRUE(Eventually([&] { return destroyed->load(); })) << "the idle pool's destructor did not return";
  // join() has returned for every worker: each has ended.
  EXPECT_EQ(ended->load(), ThreadPool::kThreadCount);
}

TEST(ThreadPoolTest, EnqueueReturnsTheResultAndBindsArgumentsByValue) {
  ThreadPool pool;
  std::string text = "abc";
  auto future = pool.enqueue([](std::string s, int n) { return s + std::to_string(n); }, text, 7);
  text = "changed";
  EXPECT_EQ(future.get(), "abc7");
}

TEST(ThreadPoolTest, ThrowingTaskIsSeenThroughItsFutureAndThePoolKeepsWorking) {
  ThreadPool pool;
  // Shared futures keep the result on this thread until the test ends, so
  // the exception object is not freed by a worker while this thread reads it
  // (libstdc++'s exception reference count is invisible to ThreadSanitizer).
  auto failing = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); }).share();
  try {
    failing.get();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
  auto odd = pool.enqueue([] { throw 42; }).share();
  EXPECT_THROW(odd.get(), int);
  // Every worker still takes tasks.
  std::vector<std::future<int>> after;
  for (int i = 0; i < 32; ++i) after.push_back(pool.enqueue([i] { return i * 2; }));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(after[i].get(), i * 2);
}

TEST(ThreadPoolTest, QueuedTasksStartInTheOrderTheyWereQueued) {
  std::vector<std::unique_ptr<Latch>> blockers;
  std::atomic<int> busy{0};
  std::mutex orderLock;
  std::vector<char> order;
  Latch finish;
  ThreadPool pool;  // goes first, before what its tasks use
  for (int i = 0; i < 8; ++i) {
    blockers.push_back(std::make_unique<Latch>());
    Latch* latch = blockers.back().get();
    pool.enqueue([latch, &busy] {
      ++busy;
      latch->Wait();
    });
  }
  ASSERT_TRUE(Eventually([&] { return busy.load() == 8; }));

  std::vector<std::future<void>> queued;
  for (char name : {'A', 'B', 'C'}) {
    queued.push_back(pool.enqueue([name, &orderLock, &order, &finish] {
      {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(name);
      }
      finish.Wait();
    }));
  }
  auto started = [&] {
    std::lock_guard<std::mutex> g(orderLock);
    return order.size();
  };
  for (size_t i = 0; i < 3; ++i) {
    blockers[i]->Open();  // frees one worker at a time
    ASSERT_TRUE(Eventually([&] { return started() == i + 1; }));
  }
  EXPECT_EQ(order, (std::vector<char>{'A', 'B', 'C'}));
  finish.Open();
  for (size_t i = 3; i < 8; ++i) blockers[i]->Open();
  for (auto& f : queued) f.get();
}

TEST(ThreadPoolTest, DestructionDropsQueuedTasksAndWaitsForRunningOnes) {
  auto pool = std::make_unique<ThreadPool>();
  Latch release;
  std::atomic<int> busy{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    pool->enqueue([&] {
      ++busy;
      release.Wait();
      std::this_thread::sleep_for(20ms);
      ++finished;
    });
  }
  ASSERT_TRUE(Eventually([&] { return busy.load() == 8; }));

  std::atomic<int> queuedRan{0};
  std::vector<std::weak_ptr<int>> bound;
  std::vector<std::future<void>> queuedFutures;
  for (int i = 0; i < 10; ++i) {
    auto value = std::make_shared<int>(i);
    bound.push_back(value);
    queuedFutures.push_back(pool->enqueue([value, &queuedRan] { ++queuedRan; }));
  }

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  // The queued tasks' bound values go at once, while the running tasks still run.
  EXPECT_TRUE(Eventually([&] {
    for (auto& w : bound)
      if (!w.expired()) return false;
    return true;
  }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(finished.load(), 0);

  release.Open();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(finished.load(), 8);
  EXPECT_EQ(queuedRan.load(), 0);
  for (auto& f : queuedFutures) {
    try {
      f.get();
      ADD_FAILURE() << "a dropped task reported a result";
    } catch (const std::future_error& e) {
      EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
  }
}

TEST(ThreadPoolTest, EnqueueFromARunningTaskDuringDestructionIsRefused) {
  auto pool = std::make_unique<ThreadPool>();
  Latch go;
  std::promise<std::string> refusal;
  auto refusalFuture = refusal.get_future();
  std::atomic<bool> running{false};
  ThreadPool* raw = pool.get();
  raw->enqueue([raw, &go, &refusal, &running] {
    running = true;
    go.Wait();
    // Keeps trying until the destructor has begun.
    for (int i = 0; i < 10000; ++i) {
      try {
        raw->enqueue([] {});
      } catch (const std::runtime_error& e) {
        refusal.set_value(e.what());
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    refusal.set_value("never refused");
  });
  ASSERT_TRUE(Eventually([&] { return running.load(); }));  // a queued task would be dropped
  std::thread destroyer([&] { pool.reset(); });
  go.Open();
  ASSERT_EQ(refusalFuture.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(refusalFuture.get(), "enqueue on stopped ThreadPool");
  destroyer.join();
}

TEST(ThreadPoolTest, KnowsItsOwnWorkers) {
  ThreadPool pool;
  ThreadPool other;
  EXPECT_FALSE(pool.IsWorkerThread());
  auto mine = pool.enqueue([&] { return pool.IsWorkerThread() && !other.IsWorkerThread(); });
  EXPECT_TRUE(mine.get());
}

}  // namespace
