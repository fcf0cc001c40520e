// The pool's promises: every task runs once, in the order given on one thread; a task that
// fails (a task must not throw, so it gives up and says so through what it captured) costs the
// others nothing; and the pool shuts down cleanly, running what is still queued, including tasks
// that tasks queue. And how many threads a scan gets from the CPUs it may use.

#include "detect/matcher_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sqlsift {
namespace {

using namespace std::chrono_literals;

TEST(MatcherPoolTest, EveryTaskRunsOnceAndAFailedOneCostsTheOthersNothing) {
  constexpr size_t kTasks = 300;
  auto fails = [](size_t i) { return i % 7 == 3; };
  for (size_t threads : {0, 1, 4, 32}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<std::atomic<int>> runs(kTasks);
    std::vector<std::string> errors(kTasks);  // each task writes its own
    std::mutex mutex;
    std::vector<size_t> started;  // under mutex
    {
      MatcherPool pool(threads);
      EXPECT_EQ(pool.threads(), threads);
      for (size_t i = 0; i < kTasks; ++i) {
        pool.submit([&, i] {
          {
            std::lock_guard lock(mutex);
            started.push_back(i);
          }
          // The first task keeps its thread busy, so that the others are still queued when the
          // pool is destroyed.
          if (i == 0) std::this_thread::sleep_for(20ms);
          ++runs[i];
          if (fails(i)) {
            errors[i] = "failed";
            return;
          }
        });
      }
    }  // the destructor runs what is still queued
    for (size_t i = 0; i < kTasks; ++i) {
      EXPECT_EQ(runs[i], 1) << i;
      EXPECT_EQ(errors[i], fails(i) ? "failed" : "") << i;
    }
    // Inline, or on one thread, tasks start in the order given.
    if (threads <= 1) {
      ASSERT_EQ(started.size(), kTasks);
      for (size_t i = 0; i < kTasks; ++i) EXPECT_EQ(started[i], i);
    }
  }
}

TEST(MatcherPoolTest, ShutsDownCleanlyWithTasksThatQueueTasks) {
  for (size_t threads : {0, 1, 4, 32}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Threads that never got a task, maybe not yet asleep, stop as well.
    for (int i = 0; i < 10; ++i) MatcherPool idle(threads);

    // As a split value's first part queues the others: a task that submits more from a pool
    // thread, up to the moment the pool is destroyed.
    std::atomic<int> ran{0};
    {
      MatcherPool pool(threads);
      for (int i = 0; i < 10; ++i) {
        pool.submit([&] {
          for (int k = 0; k < 5; ++k) pool.submit([&] { ++ran; });
          ++ran;
        });
      }
    }
    EXPECT_EQ(ran, 60);
  }
}

// On one or two CPUs the reader matches alone; beyond, a thread per CPU. Run on the test's own
// thread, whose affinity is put back afterwards.
TEST(MatcherPoolTest, ThreadsFollowTheCpusTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 3; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  for (size_t count = 1; count <= cpus.size(); ++count) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(usableCpus(), count);
    EXPECT_EQ(defaultMatcherThreads(), count <= 2 ? 0 : count) << count << " CPUs";
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace sqlsift
