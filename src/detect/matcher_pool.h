#pragma once

// The threads that match values while the reader goes on reading rows. The pool owns no
// connection and knows nothing of tables: it runs the tasks it is given, in the order given, on
// whichever of its threads is free. One pool can serve several scans at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sqlsift {

// The CPUs the process may run on (sched_getaffinity, so taskset and container limits count),
// at least 1.
size_t usableCpus();

// Up to this many usable CPUs the scan shares its cores with the database server that feeds
// it, and a thread beside the reader only takes turns with the reader and the server.
inline constexpr size_t kFewCpus = 2;

// As many threads as the CPUs the process may run on (sched_getaffinity, so taskset and
// container limits count), at most kMaxMatcherThreads; 0 on kFewCpus or fewer, where the
// reader matches on its own.
size_t defaultMatcherThreads();

inline constexpr size_t kMaxMatcherThreads = 32;

class MatcherPool {
 public:
  // With 0 threads every task runs at once on the submitting thread.
  explicit MatcherPool(size_t threads);
  MatcherPool(const MatcherPool&) = delete;
  MatcherPool& operator=(const MatcherPool&) = delete;
  // Runs the tasks still queued, then joins the threads.
  ~MatcherPool();

  size_t threads() const { return workers_.size(); }

  // Queues a task. A task must not throw, and must not wait for another task.
  void submit(std::function<void()> task);

 private:
  // Each thread sleeps on a wake-up of its own, and is woken only once it said it is idle. One
  // shared condition variable with many sleepers can make the submitting thread itself wait in
  // notify (glibc waits there for sleepers that were woken but have not run yet), and the
  // submitter is the reader, which must not stop reading.
  struct Worker {
    std::condition_variable wake;
    bool woken = false;  // under mutex_
    std::thread thread;
  };

  void work(Worker& self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Worker*> idle_;  // threads asleep and not woken yet
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace sqlsift
