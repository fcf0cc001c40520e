/*
 * Joins a schema's baseline index, the caller's report and a second sink for new findings. open
 * loads the index, the scan then fills sink(), and finish, called after it, settles the file at
 * freshPath_.
 */
#include "all/baseline_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "all/atomic_file.h"
#include "report/json.h"

namespace sqlsift::all {

// sink_ keeps references to fresh_ and index_, so it is declared after them, and the object stays
// in one place behind a unique_ptr.
BaselineCheck::BaselineCheck(BaselineIndex index, std::string freshPath, JsonSink& report)
    : index_(std::move(index)), freshPath_(std::move(freshPath)), sink_(report, fresh_, index_) {}

std::expected<std::unique_ptr<BaselineCheck>, Error> BaselineCheck::open(
    const std::string& baselineDir, const std::string& schema, std::string freshPath,
    JsonSink& report) {
  std::expected<BaselineIndex, Error> index =
      BaselineIndex::load(baselinePath(baselineDir, schema));
  if (!index) return std::unexpected(index.error());
  return std::make_unique<BaselineCheck>(std::move(*index), std::move(freshPath), report);
}

std::expected<void, Error> BaselineCheck::finish(const ScanResult& scan) {
  if (sink_.freshCount() > 0) {
    // Whole or not at all, as the schema's report: a part of it would pass for fewer new findings.
    return writeWhole(freshPath_, [&](const std::string& temporary) {
      return writeJSONFile(sink_.freshResult(scan), fresh_, temporary);
    });
  }
  // ENOENT is no error: usually there is no earlier file.
  if (::unlink(freshPath_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(Error{"remove " + freshPath_ + ": " + std::strerror(errno)});
  }
  return {};
}

}  // namespace sqlsift::all
