#pragma once

// The findings of one schema's baseline report, kept as keys with counts: about 20 bytes per
// finding whatever the findings' size, as much at the peak of reading as after. A finding of a
// new scan is known while the baseline holds an equal one not taken yet, so two equal findings
// need two in the baseline.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "all/baseline_key.h"
#include "error.h"

namespace sqlsift::all {

class BaselineIndex {
 public:
  // An empty baseline: every finding is new.
  BaselineIndex() = default;

  // The keys of the report at path, read as a stream. A missing file gives an empty baseline;
  // a file that cannot be read or is not a sqlsift report gives the reader's error, which
  // names the file and the reason.
  static std::expected<BaselineIndex, Error> load(const std::string& path);

  // The same from keys in any order.
  static BaselineIndex fromKeys(std::vector<BaselineKey> keys);

  // True, and the baseline finding taken, when an equal one is left.
  bool take(const BaselineKey& key);

  // Puts back a finding taken (its scan's findings were dropped).
  void giveBack(const BaselineKey& key);

  // The findings left to take.
  int64_t left() const { return left_; }

 private:
  std::vector<BaselineKey> keys_;  // sorted, each once
  std::vector<uint32_t> counts_;   // for each key, the equal findings not taken yet
  int64_t left_ = 0;
};

// Where a schema's baseline report lies in dir: the file name its report has in an output
// directory.
std::string baselinePath(const std::string& dir, const std::string& schema);

}  // namespace sqlsift::all
