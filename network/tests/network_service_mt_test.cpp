// The network service's pools and its shutdown contract, without traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "network/network_service.h"
#include "network/tests/support/sync_helpers.h"

namespace {

using namespace std::chrono_literals;
using Service = CQVSingleton<CVexoroNetworkService>;

using network_test::Eventually;
using network_test::Latch;

// Counts every callback of any kind. It is used to show that nothing is called once requests are
// refused.
struct CountingSinks : INetworkDownloadSink, INetworkGetSink, INetworkResponseSink {
  std::atomic<int> calls{0};
  void OnDownloadComplete(bool, const char*, const char*, void*) override { ++calls; }
  void OnGetComplete(bool, const char*, const char*, std::size_t, void*) override { ++calls; }
  void OnResponse(const char*, std::int32_t, std::int32_t) override { ++calls; }
};

class NetworkServiceTest : public ::testing::Test {
 protected:
  // Destroying the singleton after each test gives the next test a new service, even when the test
  // already shut its pools down.
  void TearDown() override { Service::Instance(true); }
};

TEST_F(NetworkServiceTest, CreatesThreePoolsAndRunsPostedTasksOnTheTaskPool) {
  CVexoroNetworkService* service = Service::Instance();
  ASSERT_NE(service, nullptr);
  // GetNetworkService returns the same object as the singleton accessor.
  EXPECT_EQ(GetNetworkService(), service);
  ASSERT_NE(service->TaskPool(), nullptr);
  ASSERT_NE(service->ResponsePool(), nullptr);
  ASSERT_NE(service->TransferPool(), nullptr);
  EXPECT_NE(service->TaskPool(), service->ResponsePool());
  EXPECT_NE(service->ResponsePool(), service->TransferPool());

  // The task reports whether it runs on each pool's worker. The get below blocks until the task
  // has run, and only the task pool should answer yes.
  std::promise<std::array<bool, 3>> where;
  auto result = where.get_future();
  EXPECT_TRUE(service->PostTask([&] {
    where.set_value({service->TaskPool()->IsWorkerThread(), service->ResponsePool()->IsWorkerThread(),
                     service->TransferPool()->IsWorkerThread()});
  }));
  const auto pools = result.get();
  EXPECT_TRUE(pools[0]);
  EXPECT_FALSE(pools[1]);
  EXPECT_FALSE(pools[2]);
}

TEST_F(NetworkServiceTest, EmptyTaskIsRefused) {
  // A default-constructed PoolTask is empty, and PostTask refuses it instead of queuing it.
  EXPECT_FALSE(Service::Instance()->PostTask(PoolTask()));
}

TEST_F(NetworkServiceTest, ThrowingTaskDoesNotStopThePool) {
  CVexoroNetworkService* service = Service::Instance();
  // Sixteen throwing tasks go first. All sixteen counting tasks then completing shows the workers
  // survive tasks that throw.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(service->PostTask([] { throw std::runtime_error("lost"); }));
  std::atomic<int> ran{0};
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(service->PostTask([&] { ++ran; }));
  EXPECT_TRUE(Eventually([&] { return ran.load() == 16; }));
}

TEST_F(NetworkServiceTest, ShutdownDropsQueuedTasksWaitsForRunningOnesThenRefusesWork) {
  CVexoroNetworkService* service = Service::Instance();
  Latch release;
  std::atomic<int> busy{0};
  std::atomic<int> finished{0};
  // Eight tasks that block on the latch. busy reaching 8 below shows all of them are running at
  // once, so the next task must wait in the queue.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(service->PostTask([&] {
      ++busy;
      release.Wait();
      std::this_thread::sleep_for(20ms);
      ++finished;
    }));
  }
  ASSERT_TRUE(Eventually([&] { return busy.load() == 8; }));
  std::atomic<bool> queuedRan{false};
  // Once token is reset, the queued lambda holds the only reference. watch expiring therefore
  // shows the queue destroyed the task, and queuedRan staying false shows it never ran.
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  ASSERT_TRUE(service->PostTask([token, &queuedRan] { queuedRan = true; }));
  token.reset();

  std::atomic<bool> shutDown{false};
  std::thread closer([&] {
    service->Shutdown();
    shutDown = true;
  });
  EXPECT_TRUE(Eventually([&] { return watch.expired(); }));  // dropped, not run
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(shutDown.load());  // still waiting for the eight running tasks
  release.Open();
  closer.join();
  // All eight finished, including their 20 ms sleep, because Shutdown waited for every running
  // task before returning.
  EXPECT_EQ(finished.load(), 8);
  EXPECT_FALSE(queuedRan.load());

  // After Shutdown all three pool pointers are null. PostTask returns false, and each asynchronous
  // request returns E_POINTER without queuing anything.
  EXPECT_EQ(service->TaskPool(), nullptr);
  EXPECT_EQ(service->ResponsePool(), nullptr);
  EXPECT_EQ(service->TransferPool(), nullptr);
  std::atomic<bool> late{false};
  EXPECT_FALSE(service->PostTask([&] { late = true; }));
  CountingSinks sinks;
  EXPECT_EQ(service->DownloadFileAsync("http://127.0.0.1:1/x", "/tmp/x", &sinks, nullptr), E_POINTER);
  EXPECT_EQ(service->HttpGetAsync("http://127.0.0.1:1/x", &sinks, nullptr), E_POINTER);
  EXPECT_EQ(service->HttpGetAsync2("http://127.0.0.1:1/x", &sinks, 1, 2), E_POINTER);
  EXPECT_EQ(service->PostJsonAsync("http://127.0.0.1:1/x", "{}", &sinks, 1, 2), E_POINTER);
  // A 50 ms pause gives any stray callback or task time to show up before the counts are checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sinks.calls.load(), 0);
  EXPECT_FALSE(late.load());

  service->Shutdown();  // a second call finds nothing to do
}

// A running task posts a new task every 1 ms, up to 10000 times. It reports false as soon as
// posting is refused, which must happen once Shutdown starts on the same pool.
TEST_F(NetworkServiceTest, TaskPostingWhileItsPoolShutsDownIsRefused) {
  CVexoroNetworkService* service = Service::Instance();
  Latch go;
  std::atomic<bool> running{false};
  std::promise<bool> answer;
  auto answered = answer.get_future();
  ASSERT_TRUE(service->PostTask([&] {
    running = true;
    go.Wait();
    for (int i = 0; i < 10000; ++i) {
      if (!service->PostTask([] {})) {
        answer.set_value(false);
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    answer.set_value(true);
  }));
  ASSERT_TRUE(Eventually([&] { return running.load(); }));  // a queued task would be dropped
  std::thread closer([&] { service->Shutdown(); });
  go.Open();
  // The wait is bounded at 30 s, so a task that never sees a refusal fails the test instead of
  // hanging it.
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(answered.get());
  closer.join();
}

TEST_F(NetworkServiceTest, DestroyThenInstanceBuildsAFreshService) {
  CVexoroNetworkService* first = Service::Instance();
  first->Shutdown();
  // After Shutdown, Instance(true) destroys the service and returns null. The next Instance() call
  // builds a new one with working pools.
  EXPECT_EQ(Service::Instance(true), nullptr);
  CVexoroNetworkService* second = Service::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->TaskPool(), nullptr);
  EXPECT_NE(second->ResponsePool(), nullptr);
  EXPECT_NE(second->TransferPool(), nullptr);
  std::promise<void> ran;
  EXPECT_TRUE(second->PostTask([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(NetworkServiceTest, BuildQueryStringSortsKeysAndAddsTheTail) {
  // Keys are sorted by byte value, so "Z" (0x5A) comes before "a" (0x61). Pairs are joined with &,
  // and the tail follows a final &. An empty map gives "" even with a tail, values are not
  // escaped, and an empty tail leaves a trailing &.
  EXPECT_EQ(CVexoroNetworkService::BuildQueryString({{"b", "2"}, {"a", "1"}}, "x"), "a=1&b=2&x");
  EXPECT_EQ(CVexoroNetworkService::BuildQueryString({}, "x"), "");
  EXPECT_EQ(CVexoroNetworkService::BuildQueryString({{"k", "a b&c"}}, ""), "k=a b&c&");
  EXPECT_EQ(CVexoroNetworkService::BuildQueryString({{"Z", "1"}, {"a", "2"}}, "t"), "Z=1&a=2&t");
}

}  // namespace
