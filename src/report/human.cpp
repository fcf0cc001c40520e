#include "report/human.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "console/console.h"

namespace sqlsift {
namespace {

// Written before each level's count, in the order of kShownLevels.
constexpr std::string_view kHeaders[] = {
    "\xF0\x9F\x94\xB4 HIGH RISK (",        // U+1F534 large red circle
    "\n\xF0\x9F\x9F\xA1 MEDIUM RISK (",  // U+1F7E1 large yellow circle
    "\n\xF0\x9F\x9F\xA2 LOW RISK (",     // U+1F7E2 large green circle
};
static_assert(std::size(kHeaders) == kShownLevels.size());

// The first maxLen bytes of s and "..." when s is longer. Bytes are counted, so the cut may
// split a multi-byte character; the report shows the bytes as they are. (Kept here rather than
// shared with the table scan so the report depends on nothing but the records it prints.)
void appendCut(std::string& out, std::string_view s, size_t maxLen) {
  if (s.size() <= maxLen) {
    out += s;
    return;
  }
  out += s.substr(0, maxLen);
  out += "...";
}

void appendFinding(std::string& out, const Finding& f) {
  out += "\n  [";
  out += f.RiskLevel;
  out += "] ";
  out += f.Table;
  out += '.';
  out += f.Column;
  if (!f.RowID.empty()) {
    out += " (ID: ";
    out += f.RowID;
    out += ')';
  }
  out += "\n  Pattern: ";
  out += f.Pattern;
  out += "\n  Match: ";
  appendCut(out, f.Match, kMatchDisplayBytes);
  out += "\n  Snippet: ";
  out += f.Snippet;
  out += '\n';
}

// One level's block: the shown findings (the first min(total, maxDisplay) of the level) and,
// when some are left out, the line that counts them.
void appendLevel(std::string& out, const std::vector<const Finding*>& shown, size_t total,
                 int maxDisplay) {
  for (const Finding* f : shown) appendFinding(out, *f);
  if (maxDisplay < 0 || total > static_cast<size_t>(maxDisplay)) {
    out += "\n  ... and ";
    out += std::to_string(static_cast<long long>(total) - maxDisplay);
    out += " more\n";
  }
}

size_t displayCount(size_t total, int maxDisplay) {
  return std::min(total, static_cast<size_t>(std::max(maxDisplay, 0)));
}

}  // namespace

std::string renderFindings(const std::vector<Finding>& findings, int maxDisplay) {
  std::vector<const Finding*> shown;
  size_t display = displayCount(findings.size(), maxDisplay);
  for (size_t i = 0; i < display; ++i) shown.push_back(&findings[i]);
  std::string out;
  appendLevel(out, shown, findings.size(), maxDisplay);
  return out;
}

std::string renderHuman(const ScanResult& result, const HumanSink& shown) {
  std::string out = "\n=== SCAN RESULTS ===\nDatabase: ";
  out += result.Database;
  out += "\nTables scanned: ";
  out += std::to_string(result.Tables);
  out += "\nFindings: ";
  out += std::to_string(result.Rows);
  out += " total (High: ";
  out += std::to_string(result.HighRisk);
  out += ", Medium: ";
  out += std::to_string(result.MedRisk);
  out += ", Low: ";
  out += std::to_string(result.LowRisk);
  out += ")\n\n";

  if (result.Rows == 0) {
    out += "\xE2\x9C\x93 No suspicious patterns detected\n";  // U+2713 check mark
    return out;
  }

  // A run may hold millions of findings; the sink kept only the shown ones, and the tallies
  // count the rest.
  const int64_t totals[] = {result.HighRisk, result.MedRisk, result.LowRisk};
  for (size_t level = 0; level < kShownLevels.size(); ++level) {
    const size_t total = static_cast<size_t>(totals[level]);
    if (total == 0) continue;
    std::vector<const Finding*> list;
    for (const Finding& f : shown.shown(level)) list.push_back(&f);
    out += kHeaders[level];
    out += std::to_string(total);
    out += ")\n";
    appendLevel(out, list, total, static_cast<int>(kShownLevels[level].maxDisplay));
  }
  return out;
}

void printFindings(const std::vector<Finding>& findings, int maxDisplay) {
  console::out(renderFindings(findings, maxDisplay));
}

// Rendered whole first, so the report goes out in one write.
std::expected<void, Error> outputHuman(const ScanResult& result, const HumanSink& shown) {
  console::out(renderHuman(result, shown));
  return console::outStatus();
}

}  // namespace sqlsift
