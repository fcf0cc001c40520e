#pragma once

// Where a scan puts its findings. The scan makes them on its matcher threads and hands them over
// in scan order; each report keeps them in its own form (the human report only the few it prints,
// the JSON report their final text), so memory does not grow with their number.

#include <string>
#include <vector>

#include "detect/finding.h"

namespace sqlsift {

// The findings of one stretch of rows in the sink's form, made on any thread.
struct FindingBatch {
  std::string Text;              // for a sink that writes findings out: their text, in order
  std::vector<Finding> Kept;     // for a sink that keeps a few whole: those, in order
};

class FindingSink {
 public:
  virtual ~FindingSink() = default;

  // Adds one finding to a batch in the sink's form. Called from several threads at once, each
  // with a batch of its own; it changes nothing in the sink.
  virtual void encode(const FindingView& finding, FindingBatch& batch) const = 0;

  // Takes a batch's findings, which follow all those taken before in scan order. Called from
  // one thread at a time.
  virtual void append(FindingBatch&& batch) = 0;

  // Marks where a table's findings begin; dropTable forgets everything appended since.
  virtual void beginTable() = 0;
  virtual void dropTable() = 0;
};

}  // namespace sqlsift
