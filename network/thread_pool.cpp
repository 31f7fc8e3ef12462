#include "network/thread_pool.h"

#include <algorithm>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

ThreadPool::ThreadPool() {
  m_threads.reserve(kThreadCount);
  m_threadIds.reserve(kThreadCount);
  // The ids are recorded before the workers could look at them, so the
  // vector never changes while another thread reads it.
  std::unique_lock<std::mutex> lock(m_queueLock);
  try {
    for (int i = 0; i < kThreadCount; ++i) {
      m_threads.emplace_back([this] { WorkerLoop(); });
      m_threadIds.push_back(m_threads.back().get_id());
    }
  } catch (...) {
    // A worker could not be started: end the ones that run and give up.
    m_stopping = true;
    lock.unlock();
    m_wakeup.notify_all();
    for (auto& thread : m_threads) thread.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  std::deque<PoolTask> dropped;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Dropped under the lock, in the same step that sets m_stopping, so no
    // worker can take one of these tasks afterwards.
    m_queue.swap(dropped);
    dropped.clear();
    m_stopping = true;
  }
  m_wakeup.notify_all();
  for (auto& thread : m_threads) {
    if (thread.joinable()) thread.join();
  }
}

bool ThreadPool::IsWorkerThread() const {
  const auto self = std::this_thread::get_id();
  return std::find(m_threadIds.begin(), m_threadIds.end(), self) != m_threadIds.end();
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    PoolTask task;
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_wakeup.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_stopping && m_queue.empty()) return;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    RunGuarded(task);
    task = nullptr;  // releases this worker's share of the packaged task
  }
}

void ThreadPool::RunGuarded(PoolTask& task) {
  if (!task) return;
  try {
    task();
  }
#if defined(__GLIBCXX__)
  catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind all the way
  }
#endif
  catch (...) {
    // Whatever a task lets escape ends here; the worker goes on.
  }
}
