#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>
#include <vector>

#include "detect/finding_sink.h"

namespace sqlsift {

// The findings the human report shows of each level, in the order of its sections.
struct ShownLevel {
  std::string_view risk;
  size_t maxDisplay;
};
inline constexpr std::array<ShownLevel, 3> kShownLevels = {
    ShownLevel{"high", 5}, ShownLevel{"medium", 3}, ShownLevel{"low", 2}};

// The report shows this much of a match and "..." when it is longer.
inline constexpr size_t kMatchDisplayBytes = 100;

// Keeps what the human report prints: the first 5 high, 3 medium and 2 low findings in scan
// order, each match cut to one byte more than the report shows (enough to tell that it goes
// on), so that a kept finding is small whatever it matched. The others are only counted, by
// the scan, and dropped as they are made.
class HumanSink : public FindingSink {
 public:
  void encode(const FindingView& finding, FindingBatch& batch) const override;
  void append(FindingBatch&& batch) override;
  void beginTable() override;
  void dropTable() override;

  // The kept findings of kShownLevels[level], in scan order.
  const std::vector<Finding>& shown(size_t level) const { return shown_[level]; }

 private:
  std::array<std::vector<Finding>, kShownLevels.size()> shown_;
  std::array<size_t, kShownLevels.size()> tableStart_{};
  // Set once a level has all it shows, for the matcher threads: a batch that is still being
  // matched comes after every batch appended, so it has nothing of that level left to keep.
  std::array<std::atomic<bool>, kShownLevels.size()> full_{};
};

}  // namespace sqlsift
