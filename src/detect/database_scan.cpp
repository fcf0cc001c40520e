#include "detect/database_scan.h"

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "db/catalog.h"
#include "detect/catalogue.h"
#include "detect/table_scan.h"
#include "options/quote.h"

namespace sqlsift {
namespace {

// A selection that names no catalogue entry scans for nothing and would report a clean
// database, so each such name is reported once, before any table is read.
void warnUnknownPatterns(const std::vector<std::string>& selection) {
  std::vector<std::string> known;
  for (const Pattern& entry : patterns) known.push_back(entry.Name);
  std::vector<std::string> reported;
  for (const std::string& name : selection) {
    if (contains(known, name) || contains(reported, name)) continue;
    reported.push_back(name);
    console::log("Warning: unknown pattern " + quote(name) + " ignored");
  }
}

std::string formatList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  out += ']';
  return out;
}

}  // namespace

std::expected<ScanResult, Error> scanDatabase(db::Db& db, const Config& config) {
  ScanResult result;
  result.Database = config.Database;

  warnUnknownPatterns(config.Patterns);

  std::expected<std::vector<std::string>, Error> tables = getTables(db, config.Database);
  if (!tables) return std::unexpected(wrapError("failed to get tables: ", tables.error()));
  console::out("Found " + std::to_string(tables->size()) + " tables\n");

  for (const std::string& table : *tables) {
    console::out("Scanning table: " + table + "\n");
    std::expected<std::vector<std::string>, Error> columns =
        getTextColumns(db, config.Database, table);
    if (!columns) {
      console::log("Warning: failed to get columns for " + table + ": " + columns.error().message);
      continue;
    }
    if (columns->empty()) {
      console::out("  No text columns, skipping\n");
      continue;
    }
    console::out("  Scanning " + std::to_string(columns->size()) +
                 " text columns: " + formatList(*columns) + "\n");
    std::expected<std::vector<Finding>, Error> findings =
        scanTable(db, table, *columns, config.Patterns);
    if (!findings) {
      console::log("Warning: failed to scan table " + table + ": " + findings.error().message);
      continue;
    }
    result.Tables += 1;
    result.Rows += static_cast<int64_t>(findings->size());
    result.Findings.insert(result.Findings.end(), std::make_move_iterator(findings->begin()),
                           std::make_move_iterator(findings->end()));
  }

  for (const Finding& finding : result.Findings) {
    if (finding.RiskLevel == "high") {
      ++result.HighRisk;
    } else if (finding.RiskLevel == "medium") {
      ++result.MedRisk;
    } else if (finding.RiskLevel == "low") {
      ++result.LowRisk;
    }
  }
  return result;
}

}  // namespace sqlsift
