// The window's two promises: findings reach the sink in the order the batches were submitted,
// whichever batch finishes first; and the reader waits while too much is in flight, and goes
// on once the oldest batch is done.

#include "detect/batch_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detect/matcher_pool.h"
#include "detect/scan_fixtures.h"

namespace sqlsift {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kColumns = {"body"};

// True once pred holds; false when it still does not after a few seconds.
template <typename Pred>
bool eventually(Pred pred) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms)) {
    if (pred()) return true;
  }
  return pred();
}

// Keeps every finding, as CollectingSink does, but encode (which runs on a matcher thread)
// waits until the test lets that finding through by its key, "row:pattern": so the test
// decides in which order batches and the parts of a split value finish.
class GatedSink : public FindingSink {
 public:
  void encode(const FindingView& finding, FindingBatch& batch) const override {
    const std::string key = std::string(finding.RowID) + ":" + std::string(finding.Pattern);
    std::unique_lock lock(mutex_);
    const bool let = changed_.wait_for(lock, 20s, [&] { return all_ || open_.contains(key); });
    EXPECT_TRUE(let) << key << " was never let through";
    passed_.insert(key);
    batch.Kept.push_back(toFinding(finding));
  }
  void append(FindingBatch&& batch) override {
    std::lock_guard lock(mutex_);
    for (Finding& f : batch.Kept) findings.push_back(std::move(f));
  }
  void beginTable() override {}
  void dropTable() override {}

  void open(const std::string& key) {
    std::lock_guard lock(mutex_);
    open_.insert(key);
    changed_.notify_all();
  }
  void openAll() {
    std::lock_guard lock(mutex_);
    all_ = true;
    changed_.notify_all();
  }
  bool passed(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return passed_.contains(key);
  }
  size_t appended() const {
    std::lock_guard lock(mutex_);
    return findings.size();
  }

  std::vector<Finding> findings;  // under mutex_

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::string> open_;
  bool all_ = false;
  mutable std::set<std::string> passed_;
};

// A batch of one row with one value, copied, or lying in a held buffer of heldBytes.
RowBatch batchOf(const std::string& rowId, const std::string& value, size_t heldBytes = 0) {
  RowBatch batch;
  if (heldBytes == 0) {
    batch.addRow(rowId, nullptr);
    batch.addValue(0, value);
    return batch;
  }
  const db::HeldBuffer memory{std::make_shared<char[]>(heldBytes), heldBytes};
  char* at = const_cast<char*>(memory.owner.get());
  (rowId + value).copy(at, rowId.size() + value.size());
  batch.addRow({at, rowId.size()}, &memory);
  batch.addValue(0, {at + rowId.size(), value.size()});
  return batch;
}

std::vector<std::string> keysOf(const std::vector<Finding>& findings) {
  std::vector<std::string> keys;
  for (const Finding& f : findings) keys.push_back(f.RowID + ":" + f.Pattern);
  return keys;
}

TEST(BatchWindowTest, FindingsKeepSubmissionOrderWhicheverBatchFinishesFirst) {
  testing::ensureCatalogue();
  const TableShape shape{"t", &kColumns, Selection().set()};
  // The last batch is one value over a MiB: its three entries are matched on threads of their
  // own, and their findings come back in catalogue order.
  const std::string big = "eval(1) base64_decode($a) " + std::string(kSplitValueBytes, '.') +
                          " <script>x</script>";
  const std::vector<std::string> scanOrder = {
      "r0:eval_function", "r1:exec_function", "r2:gzinflate",
      "big:eval_function", "big:base64_decode", "big:script_tag"};
  const std::vector<std::vector<std::string>> finishOrders = {
      scanOrder,
      {scanOrder.rbegin(), scanOrder.rend()},
      {"big:script_tag", "r2:gzinflate", "big:eval_function", "r1:exec_function",
       "big:base64_decode", "r0:eval_function"},
  };
  for (const std::vector<std::string>& finishOrder : finishOrders) {
    SCOPED_TRACE(::testing::PrintToString(finishOrder));
    GatedSink sink;
    MatcherPool pool(8);
    BatchWindow window(pool, shape, sink);
    window.submit(batchOf("r0", "eval(0)"));
    window.submit(batchOf("r1", "system(1)"));
    window.submit(batchOf("r2", "gzinflate(2)"));
    window.submit(batchOf("big", big));
    // All but the oldest finish; a later submit must hand nothing over yet.
    for (const std::string& key : finishOrder) {
      if (key == scanOrder.front()) continue;
      sink.open(key);
      ASSERT_TRUE(eventually([&] { return sink.passed(key); })) << key;
    }
    window.submit(batchOf("clean", "nothing to see"));
    // The table's last rows are matched on this thread, and wait for the ones before them.
    sink.open("last:eval_function");
    window.submitLast(batchOf("last", "eval(9)"));
    EXPECT_TRUE(sink.passed("last:eval_function"));
    EXPECT_EQ(sink.appended(), 0u);
    sink.open(scanOrder.front());
    window.finish();
    std::vector<std::string> expected = scanOrder;
    expected.push_back("last:eval_function");
    EXPECT_EQ(keysOf(sink.findings), expected);
    EXPECT_EQ(window.tally().findings, 7);
    EXPECT_EQ(window.tally().high, 6);
    EXPECT_EQ(window.tally().medium, 1);
  }
}

TEST(BatchWindowTest, WithoutThreadsEachBatchIsMatchedInSubmit) {
  testing::ensureCatalogue();
  const TableShape shape{"t", &kColumns, Selection().set()};
  GatedSink sink;
  sink.openAll();
  MatcherPool pool(0);
  BatchWindow window(pool, shape, sink);
  ASSERT_TRUE(window.matchesInPlace());
  // A lent row is matched before submit returns, so its text may change right after.
  std::string id = "r0", value = "eval(0)";
  RowBatch batch;
  batch.lendRow(id);
  batch.addValue(0, value);
  window.submit(batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(sink.passed("r0:eval_function"));
  id = "xx";
  value = "#######";
  window.submit(batchOf("big", "system(1)" + std::string(kSplitValueBytes, '.') + "eval(2)"));
  EXPECT_TRUE(sink.passed("big:exec_function"));
  window.finish();
  EXPECT_EQ(keysOf(sink.findings), (std::vector<std::string>{
                                       "r0:eval_function", "big:eval_function",
                                       "big:exec_function"}));
  EXPECT_EQ(window.tally().findings, 3);
}

TEST(BatchWindowTest, ReaderWaitsWhileTooMuchIsInFlightAndResumes) {
  testing::ensureCatalogue();
  const TableShape shape{"t", &kColumns, Selection().set()};
  struct Case {
    size_t threads;
    size_t heldBytes;  // each batch's read buffer; 0: its value copied
    size_t admitted;   // batches submitted before the reader has to wait
  } cases[] = {
      {1, 0, 2},           // two batches per thread
      {8, 6 << 20, 2},     // a third 6 MiB buffer would pass 16 MiB
      {8, 20 << 20, 1},    // a buffer over the limit goes alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", held " +
                 std::to_string(c.heldBytes));
    GatedSink sink;
    MatcherPool pool(c.threads);
    BatchWindow window(pool, shape, sink);
    std::atomic<size_t> submitted{0};
    std::thread reader([&] {
      for (size_t i = 0; i <= c.admitted; ++i) {
        window.submit(batchOf("r" + std::to_string(i), "eval(1)", c.heldBytes));
        ++submitted;
      }
      window.finish();
    });
    EXPECT_TRUE(eventually([&] { return submitted == c.admitted; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(submitted, c.admitted) << "the reader did not wait";
    sink.open("r0:eval_function");
    EXPECT_TRUE(eventually([&] { return submitted == c.admitted + 1; }))
        << "the reader did not resume";
    sink.openAll();
    reader.join();
    EXPECT_EQ(sink.findings.size(), c.admitted + 1);
    for (size_t i = 0; i < sink.findings.size(); ++i) {
      EXPECT_EQ(sink.findings[i].RowID, "r" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace sqlsift
