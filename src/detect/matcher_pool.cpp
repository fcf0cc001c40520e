/*
 * Hands tasks from submitters to a fixed set of threads through one queue. mutex_ guards the
 * queue, the idle list, stopping_ and the woken flags. A thread with nothing to run lists itself
 * as idle and sleeps until submit or the destructor takes it off.
 */
#include "detect/matcher_pool.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace sqlsift {

size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

size_t defaultMatcherThreads() {
  const size_t cpus = usableCpus();
  if (cpus <= kFewCpus) return 0;
  // 3 usable CPUs give 3 threads, 64 give 32.
  return std::min(cpus, kMaxMatcherThreads);
}

MatcherPool::MatcherPool(size_t threads) {
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& worker : workers_) {
    worker->thread = std::thread([this, &self = *worker] { work(self); });
  }
}

MatcherPool::~MatcherPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Worker* worker : idle_) worker->woken = true;
    idle_.clear();
  }
  for (auto& worker : workers_) worker->wake.notify_one();
  for (auto& worker : workers_) worker->thread.join();
}

void MatcherPool::submit(std::function<void()> task) {
  if (workers_.empty()) {
    task();
    return;
  }
  Worker* sleeper = nullptr;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (!idle_.empty()) {
      // Unlisted under the lock, so that the next submit wakes another thread.
      sleeper = idle_.back();
      idle_.pop_back();
      sleeper->woken = true;
    }
  }
  // A busy thread takes the task when it is done with its own.
  if (sleeper) sleeper->wake.notify_one();
}

void MatcherPool::work(Worker& self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    // Tested only once the queue is empty, so tasks queued before the destructor still run.
    if (stopping_) return;  // and nothing left to run
    self.woken = false;
    idle_.push_back(&self);
    // Only the flag ends the wait: a spurious wake-up sleeps on, still listed just once in idle_.
    self.wake.wait(lock, [&] { return self.woken; });
  }
}

}  // namespace sqlsift
