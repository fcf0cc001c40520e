/*
 * Turns schema outcomes into text: a line for a schema whose scan has ended, and a closing table
 * with totals. The table sorts its own copy of the outcomes, builds the rows as strings with the
 * header among them, measures the columns over those rows and prints last, since a column's width
 * is not known before its last cell. For a schema that was not scanned, the failure reason is
 * shown instead of counts.
 */
#include "all/summary.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace sqlsift::all {
namespace {

// Columns are lined up by characters, not bytes, so that non-ASCII schema names keep the
// table straight (wide characters aside).
size_t displayWidth(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 continue a character: "é"
  // is C3 A9, and A9 is left out, so its width is 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string padRight(const std::string& s, size_t width) {
  // min keeps the unsigned subtraction from wrapping when the text is wider than the column; the
  // text then comes back unpadded.
  return s + std::string(width - std::min(width, displayWidth(s)), ' ');
}

std::string padLeft(const std::string& s, size_t width) {
  return std::string(width - std::min(width, displayWidth(s)), ' ') + s;
}

// 0: with findings, 1: not scanned, not written or incomplete, 2: clean.
int group(const SchemaOutcome& o) {
  if (!o.Scanned) return 1;
  // Tested before done() and incomplete(), so a schema with findings leads the table even if its
  // report failed or tables were missed.
  if (o.findings() > 0) return 0;
  return o.done() && !o.incomplete() ? 2 : 1;
}

std::string plural(int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

std::string statusText(const SchemaOutcome& o) {
  // The first match wins, so an unwritten report hides that tables were missed.
  if (!o.Scanned) return "failed";
  if (!o.written()) return "scanned, report not written";
  if (o.incomplete()) {
    std::string status = "incomplete";
    if (o.TableListCut) status += ", table list cut short";
    if (o.TablesNotRead > 0) status += ", " + plural(o.TablesNotRead, "table") + " not read";
    return status;
  }
  if (o.Warnings > 0) return "ok, " + plural(o.Warnings, "warning");
  return "ok";
}

std::string finishedLine(const SchemaOutcome& o, size_t done, size_t total) {
  // Built piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + std::string here.
  std::string line = "[";
  line += std::to_string(done);
  line += '/';
  line += std::to_string(total);
  line += "] ";
  line += o.Schema;
  if (!o.Scanned) return line + ": not scanned: " + o.Failure + "\n";
  line += ": " + plural(o.Tables, "table") + ", " + plural(o.findings(), "finding") + " (high " +
          std::to_string(o.High) + ", medium " + std::to_string(o.Medium) + ", low " +
          std::to_string(o.Low) + ")";
  if (o.Compared) line += ", " + std::to_string(o.New) + " new";
  if (o.Warnings > 0) line += ", " + plural(o.Warnings, "warning");
  if (!o.written()) return line + "; report not written: " + o.Failure + "\n";
  line += " -> " + o.ReportPath;
  if (!o.NewReportPath.empty()) line += ", new in " + o.NewReportPath;
  return line + "\n";
}

std::string summaryTable(std::vector<SchemaOutcome> outcomes) {
  std::stable_sort(outcomes.begin(), outcomes.end(),
                   [](const SchemaOutcome& a, const SchemaOutcome& b) {
                     // Tuples compare from the left, and negated counts put the larger first: High
                     // 5 becomes -5 and comes before -2. Outside the first group the counts are
                     // zero, so the name decides.
                     return std::make_tuple(group(a), -a.High, -a.Medium, -a.Low, a.Schema) <
                            std::make_tuple(group(b), -b.High, -b.Medium, -b.Low, b.Schema);
                   });

  // The NEW column only in a run with a baseline.
  const bool compared = std::any_of(outcomes.begin(), outcomes.end(),
                                    [](const SchemaOutcome& o) { return o.Compared; });
  using Row = std::array<std::string, 8>;
  // Each row has all eight cells, NEW included, so the indexes below hold with or without a
  // baseline.
  std::vector<Row> rows = {
      {"SCHEMA", "TABLES", "HIGH", "MEDIUM", "LOW", "NEW", "STATUS", "REPORT"}};
  int64_t scanned = 0, withFindings = 0, high = 0, medium = 0, low = 0, fresh = 0;
  for (const SchemaOutcome& o : outcomes) {
    if (o.Scanned) {
      // A report that could not be written leaves its place to the reason.
      rows.push_back({o.Schema, std::to_string(o.Tables), std::to_string(o.High),
                      std::to_string(o.Medium), std::to_string(o.Low), std::to_string(o.New),
                      statusText(o), o.written() ? o.ReportPath : o.Failure});
      ++scanned;
      withFindings += o.findings() > 0;
      high += o.High;
      medium += o.Medium;
      low += o.Low;
      fresh += o.New;
    } else {
      // The reason takes the report's place: the last column, so that a long one leaves the
      // others lined up.
      rows.push_back({o.Schema, "-", "-", "-", "-", "-", statusText(o), o.Failure});
    }
  }

  std::array<size_t, 8> width{};
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], displayWidth(row[i]));
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line = padRight(row[0], width[0]);
    // Cell 5 is NEW, so stopping at 4 leaves it out; the number columns are padded on the left to
    // line up their last digits.
    for (size_t i = 1; i <= (compared ? 5 : 4); ++i) line += "  " + padLeft(row[i], width[i]);
    line += "  " + padRight(row[6], width[6]) + "  " + row[7];
    out += line + "\n";
  }
  const int64_t total = static_cast<int64_t>(outcomes.size());
  // With 5 outcomes of which 4 were scanned, this begins "5 schemas: 4 scanned, 1 not scanned".
  out += plural(total, "schema") + ": " + std::to_string(scanned) + " scanned, " +
         std::to_string(total - scanned) + " not scanned; " + std::to_string(withFindings) +
         " with findings (high " + std::to_string(high) + ", medium " + std::to_string(medium) +
         ", low " + std::to_string(low) + ")" +
         (compared ? "; " + std::to_string(fresh) + " new" : std::string()) + "\n";
  return out;
}

}  // namespace sqlsift::all
