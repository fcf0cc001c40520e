/*
 * Scans one schema table by table and adds up the findings by risk level. The table list comes
 * first, and failing to get it ends the run with an error; after that, a table that fails costs a
 * warning and is left out of the totals. Findings go straight to the context's sink, so only
 * tallies pass back through the steps. The compiled catalogue must be built beforehand, since
 * selected names are checked against it.
 */
#include "detect/database_scan.h"

#include <string>
#include <utility>
#include <vector>

#include "db/catalog.h"
#include "detect/catalogue.h"
#include "detect/table_scan.h"
#include "options/quote.h"
#include "text/case_fold.h"

namespace sqlsift {
namespace {

// A selection that names no catalogue entry scans for nothing and would report a clean
// database, so each such name is reported once, before any table is read.
void warnUnknownPatterns(const std::vector<std::string>& selection, ScanLog& log) {
  std::vector<std::string> known;
  for (const Pattern& entry : patterns) known.push_back(entry.Name);
  std::vector<std::string> reported;
  for (const std::string& name : selection) {
    // The second test keeps a name given twice from being warned about twice.
    if (containsFolded(known, name) || containsFolded(reported, name)) continue;
    reported.push_back(name);
    log.warning("Warning: unknown pattern " + quote(name) + " ignored");
  }
}

// Joins with single spaces inside brackets: a and b give "[a b]", no names give "[]".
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

std::expected<std::vector<std::string>, Error> listTablesToScan(db::Db& db, const Config& config,
                                                                ScanLog& log) {
  warnUnknownPatterns(config.Patterns, log);
  std::expected<std::vector<std::string>, Error> tables = getTables(db, config.Database);
  if (!tables) return std::unexpected(wrapError("failed to get tables: ", tables.error()));
  log.progress("Found " + std::to_string(tables->size()) + " tables\n");
  return tables;
}

std::optional<RiskTally> scanListedTable(db::Db& db, const Config& config,
                                         const std::string& table, const ScanContext& context) {
  // The hook is optional and runs ahead of the column query, so it precedes every query made here
  // for the table.
  if (context.beforeTable) context.beforeTable(db);
  ScanLog& log = context.log;
  log.progress("Scanning table: " + table + "\n");
  std::expected<std::vector<std::string>, Error> columns =
      getTextColumns(db, config.Database, table);
  if (!columns) {
    log.warning("Warning: failed to get columns for " + table + ": " + columns.error().message);
    return std::nullopt;
  }
  if (columns->empty()) {
    log.progress("  No text columns, skipping\n");
    return std::nullopt;
  }
  log.progress("  Scanning " + std::to_string(columns->size()) +
               " text columns: " + formatList(*columns) + "\n");
  context.sink.beginTable();
  std::expected<RiskTally, Error> tally = scanTable(db, table, *columns, config.Patterns, context);
  if (!tally) {
    // Findings may have reached the sink before the failure; dropping them keeps the report in
    // step with the totals, which leave this table out.
    context.sink.dropTable();
    log.warning("Warning: failed to scan table " + table + ": " + tally.error().message);
    return std::nullopt;
  }
  return *tally;
}

void addScannedTable(ScanResult& result, const RiskTally& tally) {
  result.Tables += 1;
  result.Rows += tally.findings;
  result.HighRisk += tally.high;
  result.MedRisk += tally.medium;
  result.LowRisk += tally.low;
}

std::expected<ScanResult, Error> scanDatabase(db::Db& db, const Config& config,
                                              const ScanContext& context) {
  ScanResult result;
  result.Database = config.Database;
  std::expected<std::vector<std::string>, Error> tables =
      listTablesToScan(db, config, context.log);
  if (!tables) return std::unexpected(tables.error());
  // A table without a tally is passed over and the loop goes on: of 10 tables, one failing and two
  // without text columns leave Tables at 7.
  for (const std::string& table : *tables) {
    if (std::optional<RiskTally> tally = scanListedTable(db, config, table, context)) {
      addScannedTable(result, *tally);
    }
  }
  return result;
}

}  // namespace sqlsift
