#include "all/schema_scan.h"

#include "all/atomic_file.h"
#include "all/schema_log.h"
#include "db/handle.h"
#include "detect/database_scan.h"
#include "report/json.h"
#include "report/json_sink.h"

namespace sqlsift::all {

SchemaOutcome scanSchema(const Config& connection, const std::string& schema,
                         const std::string& reportPath, MatcherPool& pool) {
  SchemaOutcome outcome;
  outcome.Schema = schema;
  outcome.ReportPath = reportPath;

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
  std::expected<db::Db, Error> db =
      db::connectDB(config, [&](std::string_view line) { log.warning(line); });
  if (!db) {
    countWarnings();
    outcome.Failure = "Failed to connect to database: " + db.error().message;
    return outcome;
  }
  JsonSink sink;
  sink.onWarning([&](std::string_view message) { log.warning(message); });
  std::expected<ScanResult, Error> result = scanDatabase(*db, config, {sink, log, pool});
  if (!result) {
    db->close();
    countWarnings();
    outcome.Failure = "Scan failed: " + result.error().message;
    return outcome;
  }
  db->close();
  outcome.Scanned = true;
  outcome.Tables = result->Tables;
  outcome.High = result->HighRisk;
  outcome.Medium = result->MedRisk;
  outcome.Low = result->LowRisk;
  std::expected<void, Error> written = writeWhole(reportPath, [&](const std::string& temporary) {
    return writeJSONFile(*result, sink, temporary);
  });
  countWarnings();
  if (!written) {
    outcome.Failure = "Failed to write output file: " + written.error().message;
    return outcome;
  }
  outcome.ReportWritten = true;
  return outcome;
}

}  // namespace sqlsift::all
