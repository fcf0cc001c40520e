#pragma once

// Passes every finding of a scan to the schema's report and the new ones (those its baseline
// does not know) also to a second report, both in sqlsift's JSON form. A finding is looked up
// by its values as the scan made them, before any escaping.

#include <cstdint>
#include <vector>

#include "all/baseline_index.h"
#include "detect/finding.h"
#include "detect/finding_sink.h"
#include "report/json_sink.h"

namespace sqlsift::all {

class BaselineSink : public FindingSink {
 public:
  // The three stay the caller's and must outlive the sink; index is used up as findings come.
  BaselineSink(JsonSink& report, JsonSink& fresh, BaselineIndex& index);

  // The batch's text holds, for each finding, its key, its risk level's first letter and the
  // length of its JSON text, then that text.
  void encode(const FindingView& finding, FindingBatch& batch) const override;
  // Looks each finding up in scan order, so that of equal findings the first ones are known.
  void append(FindingBatch&& batch) override;
  void beginTable() override;
  // Forgets the table's findings in both reports and gives back what they took from the index.
  void dropTable() override;

  // The new findings' document for a scan's result: the same database and tables, its rows
  // and counts those of the new findings (as the scan counts findings in Rows).
  ScanResult freshResult(const ScanResult& scan) const;
  int64_t freshCount() const { return fresh_.Rows; }

 private:
  JsonSink& report_;
  JsonSink& freshSink_;
  BaselineIndex& index_;
  ScanResult fresh_;  // the new findings' tally
  ScanResult freshAtTableStart_;
  std::vector<BaselineKey> takenInTable_;  // what the current table's findings took
};

}  // namespace sqlsift::all
