/*
 * Takes one schema from its baseline through connection, table list and shared scan to the written
 * reports, and returns what became of it. Findings pass through the baseline's sink when there is
 * one, and the report is written from the JSON sink; warnings from the connection, the sinks and
 * the scan meet in one log that counts them. A failure before the tables are scanned returns early
 * with its reason and Scanned still false; after that the counts are kept even if a report cannot
 * be written.
 */
#include "all/schema_scan.h"

#include <memory>
#include <string_view>
#include <vector>

#include "all/atomic_file.h"
#include "all/baseline_check.h"
#include "all/load_gate.h"
#include "all/schema_log.h"
#include "all/shared_scan.h"
#include "db/handle.h"
#include "detect/database_scan.h"
#include "report/json.h"
#include "report/json_sink.h"

namespace sqlsift::all {

SchemaOutcome scanSchema(const Config& connection, const std::string& schema,
                         const std::string& reportPath, MatcherPool& pool,
                         const std::string& baselineDir, const std::string& newReportPath,
                         int64_t maxLoad, JoinBoard::Ticket* ticket) {
  SchemaOutcome outcome;
  outcome.Schema = schema;
  outcome.ReportPath = reportPath;
  JsonSink sink;
  std::unique_ptr<BaselineCheck> baseline;
  // Opened before the connection, so a baseline that cannot be read costs no login.
  if (!baselineDir.empty()) {
    auto opened = BaselineCheck::open(baselineDir, schema, newReportPath, sink);
    if (!opened) {
      outcome.Failure = "Failed to read baseline: " + opened.error().message;
      return outcome;
    }
    baseline = std::move(*opened);
  }

  Config config = connection;
  config.Database = schema;
  config.JSON = true;
  config.Output = reportPath;

  SchemaLog log(schema);
  auto countWarnings = [&] {
    outcome.Warnings = log.warnings();
    outcome.TablesNotRead = log.tablesNotRead();
    outcome.TableListCut = log.tableListCut();
  };
  // The connection's lines go to the log of the table being read, while one is.
  ScanLog* dbLog = &log;
  // The handler holds dbLog by reference: when the scan points dbLog at a lane, the connection's
  // lines follow without the handler being set again.
  std::expected<db::Db, Error> db =
      db::connectDB(config, [&dbLog](std::string_view line) { dbLog->warning(line); });
  if (!db) {
    countWarnings();
    outcome.Failure = "Failed to connect to database: " + db.error().message;
    return outcome;
  }
  sink.onWarning([&](std::string_view message) { log.warning(message); });
  if (baseline) baseline->onWarning([&](std::string_view message) { log.warning(message); });
  FindingSink& findings = baseline ? baseline->sink() : static_cast<FindingSink&>(sink);
  std::expected<std::vector<std::string>, Error> tables = listTablesToScan(*db, config, log);
  if (!tables) {
    // Closed before counting, so that a warning given while closing is in the counts.
    db->close();
    countWarnings();
    outcome.Failure = "Scan failed: " + tables.error().message;
    return outcome;
  }
  // Every connection of the schema, a joining job's too, waits before each table of its own.
  LoadGate gate(maxLoad, log);
  BeforeTable beforeTable;
  // A limit of 0 or less leaves beforeTable empty, and no table waits.
  if (maxLoad > 0) {
    beforeTable = [&gate](db::Db& idle) { gate.wait([&] { return threadsRunning(idle); }); };
  }
  auto shared = std::make_shared<SharedScan>(config, std::move(*tables), findings, log, pool,
                                             std::move(beforeTable));
  // Opened before this connection starts reading, so that idle jobs can take tables alongside it.
  if (ticket) ticket->open(shared);
  shared->scanOn(*db, dbLog);
  // Waits for the tables that joining jobs took too, so the findings are complete before the
  // report is written.
  const ScanResult result = shared->finish();
  db->close();
  std::expected<void, Error> written = writeWhole(reportPath, [&](const std::string& temporary) {
    return writeJSONFile(result, sink, temporary);
  });
  countWarnings();
  if (baseline) {
    // Even beside a report that was not written: the new findings are what the run is for, and
    // an earlier run's file of them must not stay.
    outcome.Compared = true;
    outcome.New = baseline->freshCount();
    if (auto fresh = baseline->finish(result); !fresh) {
      outcome.NewReportFailed = true;
      outcome.Failure = "Failed to write new findings file: " + fresh.error().message;
    } else if (outcome.New > 0) {
      outcome.NewReportPath = newReportPath;
    }
  }
  outcome.Scanned = true;
  outcome.Tables = result.Tables;
  outcome.High = result.HighRisk;
  outcome.Medium = result.MedRisk;
  outcome.Low = result.LowRisk;
  if (!written) {
    // The schema's own report's reason first, when both failed.
    outcome.Failure = "Failed to write output file: " + written.error().message;
    return outcome;
  }
  outcome.ReportWritten = true;
  return outcome;
}

}  // namespace sqlsift::all
