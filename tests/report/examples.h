#pragma once

// The two example reports of a small made-up run, shared by the report tests and the end-to-end
// tests that reproduce them through the real server.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "detect/finding.h"
#include "detect/finding_sink.h"
#include "report/human.h"
#include "report/human_sink.h"
#include "report/json.h"
#include "report/json_sink.h"

namespace sqlsift::reporttest {

// A result and the findings a scan made for it, in scan order.
struct Example : ScanResult {
  std::vector<Finding> Findings;
};

// A result holding these findings, tallied the way the database scan tallies them.
inline Example resultOf(std::string database, int64_t tables, std::vector<Finding> findings) {
  Example r;
  r.Database = std::move(database);
  r.Tables = tables;
  r.Rows = static_cast<int64_t>(findings.size());
  for (const Finding& f : findings) {
    if (f.RiskLevel == "high") ++r.HighRisk;
    if (f.RiskLevel == "medium") ++r.MedRisk;
    if (f.RiskLevel == "low") ++r.LowRisk;
  }
  r.Findings = std::move(findings);
  return r;
}

// Hands the findings to a sink as a scan would, in one batch.
inline void feed(FindingSink& sink, const std::vector<Finding>& findings) {
  FindingBatch batch;
  for (const Finding& f : findings) sink.encode(viewOf(f), batch);
  sink.append(std::move(batch));
}

inline std::string renderHuman(const Example& e) {
  HumanSink shown;
  feed(shown, e.Findings);
  return sqlsift::renderHuman(e, shown);
}

// The report as main writes it: an error ends the run on the fatal path.
inline void outputHuman(const Example& e) {
  HumanSink shown;
  feed(shown, e.Findings);
  if (auto written = sqlsift::outputHuman(e, shown); !written) {
    console::fatal(written.error().message);
  }
}

// The document, or the error's text when the spool could not be read back.
inline std::string jsonDocument(const Example& e) {
  JsonSink findings;
  feed(findings, e.Findings);
  auto document = sqlsift::jsonDocument(e, findings);
  return document ? *document : "error: " + document.error().message;
}

inline void outputJSON(const Example& e, const std::string& path) {
  JsonSink findings;
  feed(findings, e.Findings);
  if (auto written = sqlsift::outputJSON(e, findings, path); !written) {
    console::fatal(written.error().message);
  }
}

// Database "shop", two tables: one eval( in pages.body, three malware comments in notes.text.
inline constexpr std::string_view kHumanExampleReport =
    "\n"
    "=== SCAN RESULTS ===\n"
    "Database: shop\n"
    "Tables scanned: 2\n"
    "Findings: 4 total (High: 1, Medium: 0, Low: 3)\n"
    "\n"
    "\xF0\x9F\x94\xB4 HIGH RISK (1)\n"
    "\n"
    "  [high] pages.body\n"
    "  Pattern: eval_function\n"
    "  Match: eval(\n"
    "  Snippet: <?php eval($code); ?>\n"
    "\n"
    "\xF0\x9F\x9F\xA2 LOW RISK (3)\n"
    "\n"
    "  [low] notes.text (ID: n-1)\n"
    "  Pattern: malware_comment\n"
    "  Match: /* backdoor */\n"
    "  Snippet: ok /* backdoor */\n"
    "\n"
    "  [low] notes.text (ID: n-2)\n"
    "  Pattern: malware_comment\n"
    "  Match: /* hack */\n"
    "  Snippet: /* hack */\n"
    "\n"
    "  ... and 1 more\n";

// Database "shop", one table without an identifier column: one script element in pages.body.
inline constexpr std::string_view kJsonExampleDocument = R"({
  "database": "shop",
  "tables_scanned": 1,
  "rows_scanned": 1,
  "findings": [
    {
      "table": "pages",
      "column": "body",
      "row_id": "",
      "risk_level": "medium",
      "pattern": "script_tag",
      "match": "\u003cscript\u003ealert(1)\u003c/script\u003e",
      "snippet": "\u003cscript\u003ealert(1)\u003c/script\u003e"
    }
  ],
  "high_risk_count": 0,
  "medium_risk_count": 1,
  "low_risk_count": 0
})";

}  // namespace sqlsift::reporttest
