// sqlsift-all: sqlsift's scan of every schema the account can see, several at once, each on a
// connection of its own, each schema's JSON report in a file of its own (written whole or not at
// all), a summary at the end, the run's summary file, and with -metrics the metrics file last.
// Exit status kSuccess when every schema was scanned and its report written, kFailure when one
// was not or the run as a whole failed (a failed write to standard output, of the summary file
// or of the metrics file included), kUsage for an option error, and with -baseline kNewFindings
// when every schema was done and one has new findings.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "all/all_options.h"
#include "all/atomic_file.h"
#include "all/metrics_file.h"
#include "all/join_board.h"
#include "all/report_name.h"
#include "all/run_summary.h"
#include "all/schema_list.h"
#include "all/schema_scan.h"
#include "all/shared_scan.h"
#include "all/summary.h"
#include "console/console.h"
#include "console/exit_status.h"
#include "db/handle.h"
#include "detect/catalogue.h"
#include "detect/matcher_pool.h"
#include "detect/tune_allocator.h"

namespace sqlsift::all {
namespace {

void makeOutputDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && !std::filesystem::is_directory(dir, ec)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) console::fatal("Failed to create output directory: " + dir + ": " + ec.message());
  // Found now, not after the whole server has been read.
  if (auto writable = checkWritable(dir); !writable) {
    console::fatal("Failed to write to output directory: " + writable.error().message);
  }
}

void endIfOutFailed() {
  if (auto written = console::outStatus(); !written) console::fatal(written.error().message);
}

std::string pathIn(const std::string& dir, std::string_view fileName) {
  std::string path = dir;
  if (!path.ends_with('/')) path += '/';
  return path + std::string(fileName);
}

// A schema that -include names but the list does not hold, as a failed row.
SchemaOutcome missingSchema(const std::string& schema, const AllConfig& config) {
  SchemaOutcome outcome;
  outcome.Schema = schema;
  if (std::find(std::begin(kSystemSchemas), std::end(kSystemSchemas), schema) !=
      std::end(kSystemSchemas)) {
    outcome.Failure = "the server's own schema, never scanned";
  } else if (std::find(config.Exclude.begin(), config.Exclude.end(), schema) !=
             config.Exclude.end()) {
    outcome.Failure = "left out by -exclude";
  } else {
    outcome.Failure = "no such schema, or the account has no right on it";
  }
  return outcome;
}

// A baseline directory that is not there is a mistyped option, not a first run: every finding
// would be new without a word.
void checkBaselineDir(const std::string& dir) {
  struct stat st;
  const int error = ::stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (error != 0) {
    console::fatal("Failed to read baseline directory: " + dir + ": " + std::strerror(error));
  }
}

double secondsSince(std::chrono::steady_clock::time_point begun) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

int run(int argc, char** argv) {
  const double startTime =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto begun = std::chrono::steady_clock::now();
  tuneAllocator();
  console::openStandardStreams();
  if (std::expected<void, Error> built = buildCatalogue(); !built) {
    console::fatal(built.error().message);
  }

  const AllConfig config = parseAllFlags(argc, argv);
  if (config.OutputDir.empty()) console::fatal("Error: --output-dir is required");

  // The list comes from a connection of its own, without a default schema.
  std::expected<db::Db, Error> db = db::connectDB(config.Connection);
  if (!db) console::fatal("Failed to connect to database: " + db.error().message);
  std::expected<std::vector<std::string>, Error> schemas = listSchemas(*db, config.Exclude);
  if (!schemas) console::fatal("Failed to list schemas: " + schemas.error().message);
  db->close();
  std::vector<std::string> missing;
  if (!config.Include.empty()) {
    SchemaSelection selection = selectSchemas(*schemas, config.Include);
    *schemas = std::move(selection.ToScan);
    missing = std::move(selection.Missing);
  }

  makeOutputDir(config.OutputDir);
  if (!config.BaselineDir.empty()) checkBaselineDir(config.BaselineDir);
  // As for the output directory: found now, not after the whole server has been read.
  if (!config.MetricsFile.empty()) {
    if (auto usable = checkMetricsPath(config.MetricsFile); !usable) {
      console::fatal("Failed to write the metrics file: " + usable.error().message);
    }
    removeLeftoverTemporariesOf(config.MetricsFile);
  }
  removeLeftoverTemporaries(config.OutputDir);
  // An earlier run's summary goes first: the reports it lists are about to be replaced, and a
  // directory without one holds a run that did not get to its end.
  const std::string summaryPath = pathIn(config.OutputDir, kRunSummaryName);
  if (std::error_code ec; !std::filesystem::remove(summaryPath, ec) && ec) {
    console::fatal("Failed to write to output directory: remove " + summaryPath + ": " +
                   ec.message());
  }
  const size_t total = schemas->size() + missing.size();
  const size_t jobs = std::min<size_t>(static_cast<size_t>(config.Jobs), schemas->size());
  console::out("Connected to " + serverName(config.Connection) + ": " + std::to_string(total) +
               (total == 1 ? " schema" : " schemas") + " to scan, " + std::to_string(jobs) +
               (jobs == 1 ? " at a time" : " at once") + ", reports in " + config.OutputDir +
               "\n");
  endIfOutFailed();

  // One pool of matcher threads serves every scan; each scan has its own reader thread, and
  // once every schema is taken, an idle job reads tables of a schema still being scanned.
  MatcherPool pool(defaultMatcherThreads());
  JoinBoard board(schemas->size());
  std::mutex mutex;  // guards outcomes and keeps each finished line whole and numbered in order
  std::vector<SchemaOutcome> outcomes;
  for (const std::string& schema : missing) {
    outcomes.push_back(missingSchema(schema, config));
    console::out(finishedLine(outcomes.back(), outcomes.size(), total));
    endIfOutFailed();
  }
  auto worker = [&] {
    while (std::optional<JoinBoard::Ticket> ticket = board.takeSchema()) {
      const std::string& schema = (*schemas)[ticket->schema()];
      const auto scanBegun = std::chrono::steady_clock::now();
      SchemaOutcome outcome =
          scanSchema(config.Connection, schema, pathIn(config.OutputDir, reportFileName(schema)),
                     pool, config.BaselineDir,
                     pathIn(config.OutputDir, newFindingsFileName(schema)), config.MaxLoad,
                     &*ticket);
      ticket.reset();
      outcome.ScanSeconds = secondsSince(scanBegun);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes.push_back(std::move(outcome));
      console::out(finishedLine(outcomes.back(), outcomes.size(), total));
      endIfOutFailed();
    }
    while (std::shared_ptr<SharedScan> scan = board.pick()) scan->join();
  };
  std::vector<std::thread> threads;
  // Every job, also those beyond the schemas' number: they read tables of the schemas that are.
  const size_t workers = schemas->empty() ? 0 : static_cast<size_t>(config.Jobs);
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();

  console::out('\n' + summaryTable(outcomes));
  endIfOutFailed();
  bool all = std::all_of(outcomes.begin(), outcomes.end(),
                         [](const SchemaOutcome& o) { return o.done(); });
  bool anyNew = std::any_of(outcomes.begin(), outcomes.end(),
                            [](const SchemaOutcome& o) { return o.New > 0; });
  ExitStatus status = !all ? kFailure : anyNew ? kNewFindings : kSuccess;
  // Last, so that a summary file is there only for a run that got to its end.
  if (auto written = writeWholeText(summaryPath, runSummaryJson(outcomes, status)); !written) {
    console::log("Failed to write the run's summary file: " + written.error().message);
    status = kFailure;
  }
  // After the summary file, so that the metrics hold the status the run ends with, a summary
  // file that could not be written included. Only their own failure cannot be in them: then the
  // earlier metrics file stays as it was, and its start time tells that it is old.
  if (!config.MetricsFile.empty()) {
    const RunFacts facts{startTime, secondsSince(begun), status};
    if (auto written = writeWholeText(config.MetricsFile, metricsText(outcomes, facts)); !written) {
      console::log("Failed to write the metrics file: " + written.error().message);
      return kFailure;
    }
  }
  return status;
}

}  // namespace
}  // namespace sqlsift::all

int main(int argc, char** argv) { return sqlsift::all::run(argc, argv); }
