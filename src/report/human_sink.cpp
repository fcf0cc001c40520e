#include "report/human_sink.h"

#include <utility>

namespace sqlsift {
namespace {

// The index in kShownLevels of a risk level, or kShownLevels.size() for one the report does not
// show.
size_t levelOf(std::string_view risk) {
  size_t level = 0;
  while (level < kShownLevels.size() && kShownLevels[level].risk != risk) ++level;
  return level;
}

}  // namespace

// A batch keeps as many of each level as the report could show; append takes what it still
// needs, in order.
void HumanSink::encode(const FindingView& finding, FindingBatch& batch) const {
  const size_t level = levelOf(finding.RiskLevel);
  if (level == kShownLevels.size() || full_[level].load(std::memory_order_relaxed)) return;
  size_t kept = 0;
  for (const Finding& f : batch.Kept) kept += f.RiskLevel == finding.RiskLevel;
  if (kept < kShownLevels[level].maxDisplay) {
    FindingView cut = finding;
    cut.Match = cut.Match.substr(0, kMatchDisplayBytes + 1);
    batch.Kept.push_back(toFinding(cut));
  }
}

void HumanSink::append(FindingBatch&& batch) {
  for (Finding& f : batch.Kept) {
    const size_t level = levelOf(f.RiskLevel);
    if (level == kShownLevels.size()) continue;
    if (shown_[level].size() < kShownLevels[level].maxDisplay) {
      shown_[level].push_back(std::move(f));
      if (shown_[level].size() == kShownLevels[level].maxDisplay) {
        full_[level].store(true, std::memory_order_relaxed);
      }
    }
  }
}

void HumanSink::beginTable() {
  for (size_t level = 0; level < shown_.size(); ++level) tableStart_[level] = shown_[level].size();
}

// Called between tables, when no batch is being matched.
void HumanSink::dropTable() {
  for (size_t level = 0; level < shown_.size(); ++level) {
    shown_[level].resize(tableStart_[level]);
    full_[level].store(shown_[level].size() == kShownLevels[level].maxDisplay);
  }
}

}  // namespace sqlsift
