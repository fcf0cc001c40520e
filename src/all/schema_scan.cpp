#include "all/schema_scan.h"


#include "console/console.h"
#include "db/handle.h"
#include "detect/database_scan.h"
#include "detect/scan_log.h"
#include "report/json.h"
#include "report/json_sink.h"

namespace sqlsift::all {
namespace {

// Keeps standard output for the one line per schema: progress lines are dropped, and warnings,
// written from the thread of their scan, carry the schema's name.
class SchemaLog : public ScanLog {
 public:
  explicit SchemaLog(std::string_view schema) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + std::string.
    prefix_ += '[';
    prefix_ += schema;
    prefix_ += "] ";
  }
  void progress(std::string_view) override {}
  void warning(std::string_view message) override {
    ++warnings_;
    console::log(prefix_ + std::string(message));
  }
  int64_t warnings() const { return warnings_; }

 private:
  std::string prefix_;
  int64_t warnings_ = 0;
};

}  // namespace

SchemaOutcome scanSchema(const Config& connection, const std::string& schema,
                         const std::string& reportPath, MatcherPool& pool) {
  SchemaOutcome outcome;
  outcome.Schema = schema;
  outcome.ReportPath = reportPath;

  Config config = connection;
  config.Database = schema;
  config.JSON = true;
  config.Output = reportPath;

  std::expected<db::Db, Error> db = db::connectDB(config);
  if (!db) {
    outcome.Failure = "Failed to connect to database: " + db.error().message;
    return outcome;
  }
  JsonSink sink;
  SchemaLog log(schema);
  sink.onWarning([&](std::string_view message) { log.warning(message); });
  std::expected<ScanResult, Error> result = scanDatabase(*db, config, {sink, log, pool});
  outcome.Warnings = log.warnings();
  if (!result) {
    outcome.Failure = "Scan failed: " + result.error().message;
    db->close();
    return outcome;
  }
  if (auto written = writeJSONFile(*result, sink, reportPath); !written) {
    outcome.Failure = "Failed to write output file: " + written.error().message;
    db->close();
    return outcome;
  }
  db->close();
  outcome.Scanned = true;
  outcome.Tables = result->Tables;
  outcome.High = result->HighRisk;
  outcome.Medium = result->MedRisk;
  outcome.Low = result->LowRisk;
  return outcome;
}

}  // namespace sqlsift::all
