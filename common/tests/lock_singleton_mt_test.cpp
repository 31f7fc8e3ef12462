#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/lock.h"
#include "common/singleton.h"

namespace {

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};

class Counted : public CQVSingleton<Counted> {
 public:
  Counted() {
    ++g_constructed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race
    ready = true;
  }
  ~Counted() { ++g_destroyed; }
  bool ready = false;
};

std::atomic<int> g_throwsLeft{0};

class Fragile : public CQVSingleton<Fragile> {
 public:
  Fragile() {
    if (g_throwsLeft.fetch_sub(1) > 0) throw std::runtime_error("boom");
  }
};

TEST(SingletonTest, ManyThreadsGetOneFullyBuiltInstance) {
  g_constructed = 0;
  std::vector<std::thread> threads;
  std::vector<Counted*> seen(16);
  std::vector<char> ready(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = Counted::Instance();
      ready[i] = seen[i]->ready;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_constructed, 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_TRUE(ready[i]) << "a caller saw the instance before its constructor finished";
  }
  EXPECT_EQ(Counted::Instance(true), nullptr);
}

TEST(SingletonTest, DestroyDeletesAndNextCallBuildsAgain) {
  g_constructed = 0;
  g_destroyed = 0;
  EXPECT_EQ(Counted::Instance(true), nullptr);  // empty slot: nothing happens
  EXPECT_EQ(g_destroyed, 0);
  Counted* first = Counted::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Counted::Instance(true), nullptr);
  EXPECT_EQ(g_destroyed, 1);
  Counted* second = Counted::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(g_constructed, 2);
  Counted::Instance(true);
  EXPECT_EQ(g_destroyed, 2);
}

TEST(SingletonTest, ThrowingConstructorLeavesTheSlotFreeForALaterCaller) {
  g_throwsLeft = 1;
  EXPECT_THROW(Fragile::Instance(), std::runtime_error);
  // A later call, on another thread too, builds normally instead of waiting for ever.
  Fragile* built = nullptr;
  std::thread t([&] { built = Fragile::Instance(); });
  t.join();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Fragile::Instance(), built);
  Fragile::Instance(true);
}

std::atomic<long> g_churnBuilt{0};
std::atomic<long> g_churnDeleted{0};

class Churned : public CQVSingleton<Churned> {
 public:
  Churned() { ++g_churnBuilt; }
  ~Churned() { ++g_churnDeleted; }
};

// Builders and a releaser racing on the slot: a release must never wipe a
// claim that another thread is still building under, or a second instance is
// built beside the first and one of them is never deleted.
TEST(SingletonTest, ReleasingWhileOthersBuildLeaksNoInstance) {
  g_churnBuilt = 0;
  g_churnDeleted = 0;
  // Enough turns of build and release for the race to show; bounded in
  // releases too, in case the builders hardly get to run.
  constexpr long kBuilds = 50000;
  constexpr long kMaxReleases = 20000000;
  std::atomic<bool> done{false};
  std::vector<std::thread> builders;
  for (int t = 0; t < 3; ++t) {
    builders.emplace_back([&] {
      // The instance may be deleted by the releaser at any moment, so the
      // builders only ask for it and never touch it.
      while (!done.load()) EXPECT_NE(Churned::Instance(), nullptr);
    });
  }
  std::thread releaser([&] {
    for (long i = 0; i < kMaxReleases && g_churnBuilt.load() < kBuilds; ++i) {
      EXPECT_EQ(Churned::Instance(true), nullptr);
    }
    done = true;
  });
  releaser.join();
  for (auto& t : builders) t.join();
  EXPECT_EQ(Churned::Instance(true), nullptr);
  EXPECT_GT(g_churnBuilt.load(), 1) << "the race never happened";
  EXPECT_EQ(g_churnBuilt.load(), g_churnDeleted.load()) << "instances left alive after the final release";
}

// The scheduler's state of one of this process's threads ('R', 'S', ...);
// 0 when it cannot be read.
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST(CriticalSectionTest, OwnerMayReenterAndOthersWaitForEveryUnlock) {
  CQVCriticalSection cs;
  cs.Lock();
  cs.Lock();
  std::atomic<pid_t> tid{0};
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    CQVAutoLock lock(cs);
    acquired = true;
  });
  cs.Unlock();
  // The other thread either takes the section (the fault) or goes to sleep
  // waiting for it; a deadline fails the test instead of hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waiting = false;
  while (!acquired && !waiting && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    waiting = tid.load() != 0 && ThreadState(tid.load()) == 'S';
  }
  EXPECT_FALSE(acquired) << "one unlock of two released the section";
  EXPECT_TRUE(waiting || acquired) << "the other thread neither took the section nor waited for it within 20 s";
  cs.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(CriticalSectionTest, AutoLockReleasesWhenLeftByException) {
  CQVCriticalSection cs;
  try {
    CQVAutoLock lock(cs);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    CQVAutoLock lock(cs);
    acquired = true;
  });
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(CriticalSectionTest, GuardsACounterUnderContention) {
  CQVCriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CQVAutoLock lock(cs);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
