#include "all/schema_scan.h"

#include <memory>

#include "all/baseline_check.h"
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
                         const std::string& reportPath, MatcherPool& pool,
                         const std::string& baselineDir, const std::string& newReportPath) {
  SchemaOutcome outcome;
  outcome.Schema = schema;
  outcome.ReportPath = reportPath;
  JsonSink sink;
  std::unique_ptr<BaselineCheck> baseline;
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

  std::expected<db::Db, Error> db = db::connectDB(config);
  if (!db) {
    outcome.Failure = "Failed to connect to database: " + db.error().message;
    return outcome;
  }
  SchemaLog log(schema);
  sink.onWarning([&](std::string_view message) { log.warning(message); });
  if (baseline) baseline->onWarning([&](std::string_view message) { log.warning(message); });
  FindingSink& findings = baseline ? baseline->sink() : static_cast<FindingSink&>(sink);
  std::expected<ScanResult, Error> result = scanDatabase(*db, config, {findings, log, pool});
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
  if (baseline) {
    if (auto written = baseline->finish(*result); !written) {
      outcome.Failure = "Failed to write new findings file: " + written.error().message;
      db->close();
      return outcome;
    }
    outcome.Compared = true;
    outcome.New = baseline->freshCount();
    if (outcome.New > 0) outcome.NewReportPath = newReportPath;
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
