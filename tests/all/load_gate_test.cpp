// The wait of -max-load with made-up server counts: how long it waits, what it logs, and what a
// failed check does. The query itself runs against the throwaway server in
// load_gate_e2e_test.cpp.

#include "all/load_gate.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "support/test_server.h"

namespace sqlsift::all {
namespace {

// Threads_running as the probe answers it, the asking connection included; an empty text for
// an answer that fails.
class Counts {
 public:
  LoadGate::Probe probe(std::deque<int64_t> answers) {
    answers_ = std::move(answers);
    return [this]() -> std::expected<int64_t, Error> {
      ++asked_;
      if (answers_.empty()) return std::unexpected(Error{"connection lost"});
      const int64_t n = answers_.front();
      answers_.pop_front();
      return n;
    };
  }
  int asked() const { return asked_; }
  bool allAsked() const { return answers_.empty(); }

 private:
  std::deque<int64_t> answers_;
  int asked_ = 0;
};

TEST(LoadGate, WaitsWhileOthersReachTheLimitAndSaysSoOncePerSchema) {
  SchemaLog log("shop");
  int pauses = 0;
  LoadGate gate(2, log, [&] { ++pauses; });
  Counts counts;

  ::testing::internal::CaptureStderr();
  // The asking connection is not counted: 3 running are 2 besides it, at the limit.
  gate.wait(counts.probe({4, 3, 2}));
  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(counts.allAsked());
  // A later table that waits is not told again.
  gate.wait(counts.probe({9, 1}));
  EXPECT_EQ(pauses, 3);
  EXPECT_TRUE(counts.allAsked());
  gate.wait(counts.probe({0}));
  EXPECT_EQ(pauses, 3);
  const std::string err = testing::stripLogTimes(::testing::internal::GetCapturedStderr());

  EXPECT_EQ(err, "[shop] paused: Threads_running 3 >= 2\n");
  EXPECT_EQ(log.warnings(), 0);
}

// With a limit of 1 the scan's own connection alone must not hold it up for ever.
TEST(LoadGate, OwnConnectionAloneNeverWaits) {
  SchemaLog log("shop");
  int pauses = 0;
  LoadGate gate(1, log, [&] { ++pauses; });
  Counts counts;
  ::testing::internal::CaptureStderr();
  gate.wait(counts.probe({1}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(pauses, 0);
}

// A failed check, first or in the middle of a wait, is one warning of the schema; the scan goes
// on at once and is not checked again.
TEST(LoadGate, FailedCheckIsOneWarningAndEndsTheChecks) {
  for (std::deque<int64_t> before : {std::deque<int64_t>{}, std::deque<int64_t>{5, 5}}) {
    SchemaLog log("shop");
    int pauses = 0;
    LoadGate gate(2, log, [&] { ++pauses; });
    Counts counts;
    ::testing::internal::CaptureStderr();
    gate.wait(counts.probe(before));  // its answers run out: the next check fails
    gate.wait(counts.probe({5}));
    const std::string err = testing::stripLogTimes(::testing::internal::GetCapturedStderr());

    const size_t answered = before.size();
    EXPECT_EQ(counts.asked(), static_cast<int>(answered) + 1);
    EXPECT_EQ(pauses, static_cast<int>(answered));
    const std::string paused = answered ? "[shop] paused: Threads_running 4 >= 2\n" : "";
    EXPECT_EQ(err, paused +
                       "[shop] Warning: failed to read Threads_running, going on without "
                       "pausing: connection lost\n");
    EXPECT_EQ(log.warnings(), 1);
    EXPECT_EQ(log.tablesNotRead(), 0);
  }
}

}  // namespace
}  // namespace sqlsift::all
