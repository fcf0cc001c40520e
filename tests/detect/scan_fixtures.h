#pragma once

// What the table and database scan tests share: the catalogue, a connection to the test server,
// and the program's two streams captured around a call.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/handle.h"
#include "detect/finding.h"
#include "detect/finding_sink.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift::testing {

// Builds the catalogue unless something in this binary already has.
void ensureCatalogue();

// Settings for the test server and `database`, as the test account unless another is given.
Config serverConfig(std::string_view database, std::string_view user = {},
                    std::string_view password = {});

std::expected<db::Db, Error> connectTo(const Config& config);

struct Captured {
  std::string out;  // standard output, or both streams in order when merged
  std::string err;  // standard error, log times removed
};

// Runs fn with file descriptors 1 and 2 sent to memory files. With merged, both go to one file,
// so out holds them interleaved in the order written (log times removed).
Captured captureStreams(const std::function<void()>& fn, bool merged = false);

// Keeps every finding whole, in the order the scan handed them over.
class CollectingSink : public FindingSink {
 public:
  void encode(const FindingView& finding, FindingBatch& batch) const override {
    batch.Kept.push_back(toFinding(finding));
  }
  void append(FindingBatch&& batch) override {
    for (Finding& f : batch.Kept) findings.push_back(std::move(f));
  }
  void beginTable() override { tableStart_ = findings.size(); }
  void dropTable() override { findings.resize(tableStart_); }

  std::vector<Finding> findings;

 private:
  size_t tableStart_ = 0;
};

struct ScanRun {
  std::expected<ScanResult, Error> result = std::unexpected(Error{"not run"});
  std::vector<Finding> findings;
  Captured streams;
};

// One database scan into a CollectingSink, with a pool of matcherThreads (0: matched on the
// reading thread), its streams captured.
ScanRun scanWith(db::Db& db, const Config& config, size_t matcherThreads, bool merged = false);

}  // namespace sqlsift::testing
