#pragma once

// What makes two findings the same for a baseline: table, column, row id, pattern and match,
// as their values read back from a report. A report writes each byte that begins no valid
// UTF-8 sequence as U+FFFD, so the key is taken over the values with those bytes replaced the
// same way: a finding from a scan and the same finding read back from its report share it.

#include <compare>
#include <cstdint>

#include "detect/finding.h"

namespace sqlsift::all {

// The first 128 bits of the SHA-256 of the five values, each preceded by its length, so that
// no two different findings share their input; a chance collision is out of reach.
struct BaselineKey {
  uint64_t High = 0;
  uint64_t Low = 0;
  auto operator<=>(const BaselineKey&) const = default;
};

BaselineKey baselineKey(const FindingView& finding);

}  // namespace sqlsift::all
