#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "detect/finding_sink.h"
#include "error.h"
#include "report/spool.h"

namespace sqlsift {

// Turns each finding into its final text in the JSON document when it is made, and keeps that
// text in a spool until the report is written.
class JsonSink : public FindingSink {
 public:
  // tempDir empty: $TMPDIR, else /var/tmp.
  explicit JsonSink(size_t memoryBudget = kSpoolMemoryBudget, std::string tempDir = {});

  // Where the warnings go (findings kept in memory, or spooled on a memory file system); by
  // default a log line.
  void onWarning(std::function<void(std::string_view)> warn) { warn_ = std::move(warn); }

  void encode(const FindingView& finding, FindingBatch& batch) const override;
  void append(FindingBatch&& batch) override;
  void beginTable() override;
  void dropTable() override;

  // Waits for the spool's writing and logs the warning if its last write failed. Called
  // before the document is written.
  void finish();

  // Every finding's object, each one preceded by ",\n" and indented for the "findings" array;
  // the document leaves out the first comma.
  Spool& spool() { return spool_; }

 private:
  void warn(const std::string& message) const;
  void warnKeepingInMemory(const std::expected<void, Error>& spooled);
  // Once per process, however many sinks: the first sink whose spool finds its files on a
  // memory file system says so.
  void warnMemoryFileSystem();

  Spool spool_;
  size_t tableStart_ = 0;
  bool memoryFileSystemSeen_ = false;
  std::function<void(std::string_view)> warn_;
};

}  // namespace sqlsift
