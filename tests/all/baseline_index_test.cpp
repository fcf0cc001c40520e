/*
 * Checks that a baseline loaded from an earlier report yields a finding as many times as the
 * report lists it, that a missing report counts as empty while a malformed or unreadable one is an
 * error, and that loading a large report takes little memory. The tests write a report into a
 * temporary directory, load an index from it and then take keys made from freshly built findings.
 * The memory test loads in a child process, which passes its measurements back through standard
 * output.
 */
#include "all/baseline_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "report/child.h"
#include "report/examples.h"
#include "report/json.h"

namespace sqlsift::all {
namespace {

using reporttest::resultOf;
using reporttest::TempDir;

// Only row and match vary, so calling it again with the same arguments gives a finding with the
// same key.
Finding finding(int row, std::string match) {
  return Finding{"posts",          "body", std::to_string(row), "high", "eval_function",
                 std::move(match), "x"};
}

// The stream is a temporary: it is flushed and closed when the statement ends, so the file is
// complete before a caller loads it.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BaselineIndex, TakesEachFindingAsOftenAsTheReportHoldsIt) {
  TempDir dir;
  writeFile(dir.path() + "/shop.json",
            reporttest::jsonDocument(
                resultOf("shop", 1, {finding(1, "eval("), finding(1, "eval("), finding(2, "a")})));
  auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->left(), 3);
  const BaselineKey twice = baselineKey(viewOf(finding(1, "eval(")));
  EXPECT_TRUE(index->take(twice));
  EXPECT_TRUE(index->take(twice));
  EXPECT_FALSE(index->take(twice));
  index->giveBack(twice);
  EXPECT_TRUE(index->take(twice));
  // Row 2 has the same match, but the row is part of the key, so this take is refused.
  EXPECT_FALSE(index->take(baselineKey(viewOf(finding(3, "a")))));
  EXPECT_TRUE(index->take(baselineKey(viewOf(finding(2, "a")))));
  // Refused takes change nothing: 3 held - 2 taken + 1 given back - 1 taken again - 1 for row 2 =
  // 0.
  EXPECT_EQ(index->left(), 0);
}

TEST(BaselineIndex, AMissingReportIsAnEmptyBaseline) {
  TempDir dir;
  auto index = BaselineIndex::load(baselinePath(dir.path() + "/", "shop"));
  ASSERT_TRUE(index) << index.error().message;
  EXPECT_EQ(index->left(), 0);
  EXPECT_FALSE(index->take(baselineKey(viewOf(finding(1, "eval(")))));
}

TEST(BaselineIndex, AFileThatIsNotAReportIsAnError) {
  const std::string report =
      reporttest::jsonDocument(resultOf("shop", 1, {finding(1, "eval("), finding(2, "a")}));
  // The "\x7f" below stands apart from "ELF" because a hex escape swallows every hex digit after
  // it, and E is one.
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // after "PATH: not a sqlsift report: "
  } cases[] = {
      {"truncated", report.substr(0, report.size() / 2),
       "truncated at byte " + std::to_string(report.size() / 2)},
      {"empty", "", "truncated at byte 0"},
      {"not JSON",
       "\x7f"
       "ELF\x02\x01",
       "at byte 0: expected '{'"},
      {"another shape", R"({"schemas": [{"name": "shop", "status": "ok"}]})",
       "at byte 1: expected member \"database\""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Spelled out by hand, so the message compared below also pins the path that baselinePath
    // builds.
    const std::string path = dir.path() + "/shop.json";
    writeFile(path, c.text);
    auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().message, path + ": not a sqlsift report: " + c.reason) << c.name;
  }
  // A directory where the report goes cannot be read.
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/shop.json").c_str(), 0755), 0);
  auto index = BaselineIndex::load(baselinePath(dir.path(), "shop"));
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message, "read " + dir.path() + "/shop.json: Is a directory");
}

// The process's resident memory, and its peak, in bytes.
int64_t statusBytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The field is passed with its colon. For "VmRSS:" and a line holding 1234 kB, stoll skips the
    // blanks, stops before the unit and the result is 1234 * 1024 = 1263616.
    if (line.starts_with(field)) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return -1;
}

// A baseline of 200,000 findings with 600-byte matches (a report of about 170 MB): reading it
// grows the process by about 20 bytes per finding (a key and its count) over a fixed part (the
// read buffer, one finding, the allocator's own) of about 1 MiB, at its peak as after.
TEST(BaselineIndex, StreamsALargeReportInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory, so the process's size says nothing";
#endif
  constexpr int kFindings = 200000;
  TempDir dir;
  const std::string path = dir.path() + "/big.json";
  {
    // The sink and the batch live in this block only, so their memory is released before the
    // measured run starts.
    JsonSink sink;
    ScanResult result;
    result.Database = "big";
    result.Tables = 1;
    FindingBatch batch;
    for (int i = 0; i < kFindings; ++i) {
      // The letter repeats every 26 findings, but the row is different each time, so there are
      // 200,000 distinct keys.
      const Finding f = finding(i, std::string(600, static_cast<char>('a' + i % 26)));
      sink.encode(viewOf(f), batch);
      ++result.Rows;
      ++result.HighRisk;
      if (batch.Text.size() > (1 << 20)) {
        sink.append(std::move(batch));
        batch = {};
      }
    }
    // Hands over the findings gathered since the last full batch; without it the report would lack
    // them and the count checked in the child would be short.
    sink.append(std::move(batch));
    ASSERT_TRUE(writeJSONFile(result, sink, path));
  }
  const reporttest::ChildRun run = reporttest::runInChild([&] {
    // The peak counts from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size, so the later
    // peak leaves out the building of the report.
    const int64_t before = statusBytes("VmRSS:");
    auto index = BaselineIndex::load(path);
    // The child reports failure by its exit status, which the parent checks before it parses the
    // output.
    if (!index || index->left() != kFindings) std::_Exit(3);
    const int64_t after = statusBytes("VmRSS:");
    const int64_t peak = statusBytes("VmHWM:");
    std::printf("%lld %lld\n", static_cast<long long>(after - before),
                static_cast<long long>(peak - before));
    std::fflush(stdout);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  long long held = 0, peak = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "%lld %lld", &held, &peak), 2) << run.out;
  std::fprintf(
      stderr,
      "baseline of %d findings: %lld bytes held (%.1f per finding), peak %lld (%.1f per finding)\n",
      kFindings, held, double(held) / kFindings, peak, double(peak) / kFindings);
  // For 200,000 findings the limits come to 6,897,152 bytes held and 10,097,152 at the peak, far
  // below the size of the report.
  EXPECT_LE(held, (2LL << 20) + 24LL * kFindings);
  EXPECT_LE(peak, (2LL << 20) + 40LL * kFindings);
}

}  // namespace
}  // namespace sqlsift::all
