// The report reader against nlohmann/json as an oracle, on any bytes: a document the reader
// takes parses with nlohmann/json to the same values, in sqlsift's shape; a document nlohmann
// reads as that shape (each member once, counts that add up) the reader takes; and what it
// read, written again by sqlsift's writer, reads back the same.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "detect/finding.h"
#include "detect/finding_sink.h"
#include "fuzz_common.h"
#include "report/json.h"
#include "report/json_sink.h"
#include "report/report_reader.h"

namespace {

using nlohmann::ordered_json;
using sqlsift::Finding;
using sqlsift::ScanResult;
using sqlsift::fuzz::check;

constexpr const char* kTop[] = {"database",        "tables_scanned",    "rows_scanned",  "findings",
                                "high_risk_count", "medium_risk_count", "low_risk_count"};
constexpr const char* kMembers[] = {"table",   "column", "row_id", "risk_level",
                                    "pattern", "match",  "snippet"};

bool isCount(const ordered_json& v) {
  return v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
}

// Whether a document nlohmann has read is sqlsift's report: the members in order, of their
// types, and counts that agree with the findings.
bool reportShape(const ordered_json& doc) {
  if (!doc.is_object() || doc.size() != 7) return false;
  size_t i = 0;
  for (const auto& [key, value] : doc.items()) {
    if (key != kTop[i++]) return false;
  }
  if (!doc["database"].is_string() || !doc["findings"].is_array()) return false;
  for (const char* count : {"tables_scanned", "rows_scanned", "high_risk_count",
                            "medium_risk_count", "low_risk_count"}) {
    if (!isCount(doc[count])) return false;
  }
  uint64_t high = 0, medium = 0, low = 0;
  for (const ordered_json& f : doc["findings"]) {
    if (!f.is_object() || f.size() != 7) return false;
    size_t m = 0;
    for (const auto& [key, value] : f.items()) {
      if (key != kMembers[m++] || !value.is_string()) return false;
    }
    const std::string level = f["risk_level"];
    high += level == "high";
    medium += level == "medium";
    low += level == "low";
    if (level != "high" && level != "medium" && level != "low") return false;
  }
  return doc["rows_scanned"].get<uint64_t>() == doc["findings"].size() &&
         doc["high_risk_count"].get<uint64_t>() == high &&
         doc["medium_risk_count"].get<uint64_t>() == medium &&
         doc["low_risk_count"].get<uint64_t>() == low;
}

std::vector<Finding> readAll(std::string_view text, std::expected<ScanResult, sqlsift::Error>& r) {
  std::vector<Finding> found;
  r = sqlsift::readReportText(text, "in", [&](const Finding& f) { found.push_back(f); });
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::expected<ScanResult, sqlsift::Error> result;
  const std::vector<Finding> found = readAll(text, result);
  if (!result) {
    check(result.error().message.starts_with("in: not a sqlsift report: "), "error text",
          result.error().message);
  }

  // nlohmann's reading, with the members counted, so that one given twice (which nlohmann
  // folds into one) is seen.
  size_t keys = 0;
  ordered_json doc;
  bool parsed = true;
  try {
    doc = ordered_json::parse(text, [&](int, ordered_json::parse_event_t event, ordered_json&) {
      keys += event == ordered_json::parse_event_t::key;
      return true;
    });
  } catch (const ordered_json::exception&) {
    parsed = false;
  }
  // nlohmann lets a byte order mark through at the start, and ends its input at a NUL byte
  // outside a string (so whatever follows one goes unread); a report has neither.
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  const bool nul = text.find('\0') != std::string_view::npos;
  const bool shape =
      parsed && !bom && !nul && reportShape(doc) && keys == 7 + 7 * doc["findings"].size();
  check(result.has_value() == shape,
        result ? "taken, but not a report to nlohmann" : "refused, but a report to nlohmann",
        result ? std::string_view(text) : std::string_view(result.error().message));
  if (!result) return 0;

  check(result->Database == doc["database"].get<std::string>(), "database");
  check(result->Tables == doc["tables_scanned"].get<int64_t>(), "tables");
  check(result->Rows == static_cast<int64_t>(found.size()), "rows");
  for (size_t i = 0; i < found.size(); ++i) {
    const ordered_json& f = doc["findings"][i];
    const Finding& g = found[i];
    const auto member = [&](const char* key) { return f[key].get<std::string>(); };
    check(g.Table == member("table") && g.Column == member("column") &&
              g.RowID == member("row_id") && g.RiskLevel == member("risk_level") &&
              g.Pattern == member("pattern") && g.Match == member("match") &&
              g.Snippet == member("snippet"),
          "finding differs from nlohmann's", g.Match);
  }

  // Written again by sqlsift's writer, the findings read back the same.
  sqlsift::JsonSink sink;
  sqlsift::FindingBatch batch;
  for (const Finding& f : found) sink.encode(sqlsift::viewOf(f), batch);
  sink.append(std::move(batch));
  std::expected<std::string, sqlsift::Error> again = sqlsift::jsonDocument(*result, sink);
  check(again.has_value(), "writer");
  std::expected<ScanResult, sqlsift::Error> reread;
  const std::vector<Finding> back = readAll(*again, reread);
  check(reread.has_value(), "written report refused", *again);
  check(back.size() == found.size(), "written report's findings");
  for (size_t i = 0; i < back.size(); ++i) {
    check(back[i].Table == found[i].Table && back[i].Match == found[i].Match &&
              back[i].Snippet == found[i].Snippet && back[i].RowID == found[i].RowID,
          "finding changed by a round trip", found[i].Match);
  }
  return 0;
}
