// ThreadPool: exactly eight worker threads around one first-in-first-out
// queue of tasks.
//
// enqueue(callable, args...) binds the call by value into a packaged task
// and answers the future of its result; an exception that the call throws
// is stored in that future. Whatever else escapes a task is stopped by a
// guard around it, so a task can never take its worker down.
//
// Destroying a pool drops the tasks still queued (they never run and their
// bound values are released at once), waits for the running ones to return
// and joins the workers. The destructor must not run on one of the pool's
// own workers, and a task's destructor must not call back into its pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A callable with no arguments and no result; may be empty.
using PoolTask = std::function<void()>;

class ThreadPool {
 public:
  static constexpr int kThreadCount = 8;

  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the call; throws std::runtime_error("enqueue on stopped ThreadPool")
  // once the pool's destruction has begun.
  template <typename F, typename... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
    using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    // The bound call lives in the queued wrapper, not in the packaged task,
    // whose state the future shares: dropping a queued task releases the
    // bound values at once, even while someone still holds the future.
    auto call = std::make_shared<BoundCall<std::decay_t<F>, std::decay_t<Args>...>>(
        std::forward<F>(f), std::forward<Args>(args)...);
    using Call = typename decltype(call)::element_type;
    auto task = std::make_shared<std::packaged_task<Result(Call&)>>(
        [](Call& bound) -> Result { return std::apply(bound.fn, bound.args); });
    std::future<Result> future = task->get_future();
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      if (m_stopping) throw std::runtime_error("enqueue on stopped ThreadPool");
      m_queue.emplace_back([task, call]() { (*task)(*call); });
    }
    m_wakeup.notify_one();
    return future;
  }

  // True when the calling thread is one of this pool's workers.
  bool IsWorkerThread() const;

 private:
  template <typename Fn, typename... Bound>
  struct BoundCall {
    template <typename F, typename... A>
    explicit BoundCall(F&& f, A&&... a) : fn(std::forward<F>(f)), args(std::forward<A>(a)...) {}
    Fn fn;
    std::tuple<Bound...> args;
  };

  void WorkerLoop();
  static void RunGuarded(PoolTask& task);

  std::vector<std::thread> m_threads;
  std::deque<PoolTask> m_queue;
  std::mutex m_queueLock;
  std::condition_variable m_wakeup;
  bool m_stopping = false;
  std::vector<std::thread::id> m_threadIds;  // fixed once the constructor returns
};
