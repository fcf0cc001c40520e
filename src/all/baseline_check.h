#pragma once

// The baseline side of one schema's scan: the schema's baseline report read before the scan,
// every finding passed on to the schema's report and the new ones also to a report of their
// own, written beside it once the scan is done.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "all/baseline_index.h"
#include "all/baseline_sink.h"
#include "detect/finding.h"
#include "error.h"
#include "report/json_sink.h"

namespace sqlsift::all {

class BaselineCheck {
 public:
  // Reads the baseline of `schema` in baselineDir (none there: every finding is new). The
  // new findings' report is to go to freshPath; `report` is the schema's own report's sink,
  // which stays the caller's and must outlive the check. The error is the index's.
  static std::expected<std::unique_ptr<BaselineCheck>, Error> open(const std::string& baselineDir,
                                                                   const std::string& schema,
                                                                   std::string freshPath,
                                                                   JsonSink& report);

  // Where the new findings' report's warning about keeping findings in memory goes.
  void onWarning(std::function<void(std::string_view)> warn) { fresh_.onWarning(std::move(warn)); }

  // The sink the scan is to put its findings into.
  FindingSink& sink() { return sink_; }

  // After the scan: with new findings, writes their report whole or not at all (writeWhole over
  // writeJSONFile, whose error it returns); without, removes a report of new findings an earlier
  // run left there, so that the file is never an earlier run's.
  std::expected<void, Error> finish(const ScanResult& scan);

  int64_t freshCount() const { return sink_.freshCount(); }
  const std::string& freshPath() const { return freshPath_; }

  BaselineCheck(BaselineIndex index, std::string freshPath, JsonSink& report);

 private:
  BaselineIndex index_;
  std::string freshPath_;
  JsonSink fresh_;
  BaselineSink sink_;  // over the caller's report, fresh_ and index_
};

}  // namespace sqlsift::all
