// sqlsift-all: sqlsift's scan of every schema the account can see, several at once, each on a
// connection of its own, each schema's JSON report in a file of its own, and a summary at the end.
// Exit status kSuccess when every schema was scanned, kFailure when one was not or the run as a
// whole failed (a failed write to standard output included), kUsage for an option error, and
// with -baseline kNewFindings when every schema was scanned and one has new findings.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "all/all_options.h"
#include "all/report_name.h"
#include "all/schema_list.h"
#include "all/schema_scan.h"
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
}

void endIfOutFailed() {
  if (auto written = console::outStatus(); !written) console::fatal(written.error().message);
}

std::string pathIn(const std::string& dir, const std::string& file) {
  std::string path = dir;
  if (!path.ends_with('/')) path += '/';
  return path + file;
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

int run(int argc, char** argv) {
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

  makeOutputDir(config.OutputDir);
  if (!config.BaselineDir.empty()) checkBaselineDir(config.BaselineDir);
  const size_t total = schemas->size();
  const size_t jobs = std::min<size_t>(static_cast<size_t>(config.Jobs), total);
  console::out("Connected to " + serverName(config.Connection) + ": " + std::to_string(total) +
               (total == 1 ? " schema" : " schemas") + " to scan, " + std::to_string(jobs) +
               (jobs == 1 ? " at a time" : " at once") + ", reports in " + config.OutputDir +
               "\n");
  endIfOutFailed();

  // One pool of matcher threads serves every scan; each scan has its own reader thread.
  MatcherPool pool(defaultMatcherThreads());
  std::atomic<size_t> next{0};
  std::mutex mutex;  // guards outcomes and keeps each finished line whole and numbered in order
  std::vector<SchemaOutcome> outcomes;
  auto worker = [&] {
    for (size_t i = next++; i < total; i = next++) {
      const std::string& schema = (*schemas)[i];
      SchemaOutcome outcome =
          scanSchema(config.Connection, schema, pathIn(config.OutputDir, reportFileName(schema)),
                     pool, config.BaselineDir,
                     pathIn(config.OutputDir, newFindingsFileName(schema)));
      std::lock_guard<std::mutex> lock(mutex);
      outcomes.push_back(std::move(outcome));
      console::out(finishedLine(outcomes.back(), outcomes.size(), total));
      endIfOutFailed();
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();

  console::out('\n' + summaryTable(outcomes));
  endIfOutFailed();
  bool all = std::all_of(outcomes.begin(), outcomes.end(),
                         [](const SchemaOutcome& o) { return o.Scanned; });
  bool anyNew = std::any_of(outcomes.begin(), outcomes.end(),
                            [](const SchemaOutcome& o) { return o.New > 0; });
  return !all ? kFailure : anyNew ? kNewFindings : kSuccess;
}

}  // namespace
}  // namespace sqlsift::all

int main(int argc, char** argv) { return sqlsift::all::run(argc, argv); }
