#include "detect/matcher_pool.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <utility>

namespace sqlsift {
namespace {

// Buffers up to this size come from the heap: glibc's largest mmap threshold on 64-bit systems.
constexpr int kHeapBufferBytes = 32 << 20;
// Free memory at the top of the heap is given back past this.
constexpr int kKeptHeapBytes = 64 << 20;

}  // namespace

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
  if (cpus <= 1) return 0;
  return std::min(cpus, kMaxMatcherThreads);
}

MatcherPool::MatcherPool(size_t threads) {
  // Read buffers and findings' texts of megabytes come and go all through a scan. By default
  // glibc maps each such buffer afresh, or hands the top of its heap back and takes it again,
  // and every new page is a fault and a page cleared (half the reader's time on large values);
  // mapping and unmapping on many threads costs more still. Kept in the heap up to these
  // sizes, freed buffers are reused: the read buffers of a run of large rows are all of a
  // size, so each fits the hole that the one before left.
  ::mallopt(M_MMAP_THRESHOLD, kHeapBufferBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  if (threads > 0) {
    // Large buffers (a read buffer that a batch held, a large finding's text) are made on one
    // thread and freed on another. With an arena per thread, each arena would keep the
    // megabytes freed into it and memory would grow with the number of threads; with one arena
    // they are reused. The matcher threads allocate little else, so they do not wait on the
    // arena's lock.
    ::mallopt(M_ARENA_MAX, 1);
  }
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
    if (stopping_) return;  // and nothing left to run
    self.woken = false;
    idle_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken; });
  }
}

}  // namespace sqlsift
