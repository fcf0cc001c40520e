#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "detect/scan_log.h"

namespace sqlsift::all {

// The log of one schema's scan in sqlsift-all. Keeps standard output for the one line per
// schema: progress lines are dropped; warnings, the database layer's lines included, go to the
// log with the schema's name in brackets and are counted, the tables they say were not read
// (or not to the end) and a cut table list apart. Warnings may come from several threads.
class SchemaLog : public ScanLog {
 public:
  explicit SchemaLog(std::string_view schema);
  void progress(std::string_view) override {}
  void warning(std::string_view message) override;
  // A line with the schema's name that is not a warning and is not counted.
  void note(std::string_view message) const;

  int64_t warnings() const { return warnings_; }
  int64_t tablesNotRead() const { return tablesNotRead_; }
  bool tableListCut() const { return tableListCut_; }

 private:
  std::string prefix_;
  std::atomic<int64_t> warnings_{0};
  std::atomic<int64_t> tablesNotRead_{0};
  std::atomic<bool> tableListCut_{false};
};

}  // namespace sqlsift::all
