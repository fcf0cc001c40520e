// The run: catalogue, settings, the required-settings check, connection, scan, report, close.
// Every failure of the run as a whole ends through console::fatal (kFailure), a failed write to
// standard output included, checked after each stage; option processing ends the process
// itself with kSuccess or kUsage.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/exit_status.h"
#include "db/handle.h"
#include "detect/catalogue.h"
#include "detect/database_scan.h"
#include "detect/matcher_pool.h"
#include "detect/tune_allocator.h"
#include "detect/scan_log.h"
#include "options/config.h"
#include "options/options.h"
#include "report/human.h"
#include "report/human_sink.h"
#include "report/json.h"
#include "report/json_sink.h"

namespace sqlsift {
namespace {

void endIfFailed(const std::expected<void, Error>& stage) {
  if (!stage) console::fatal(stage.error().message);
}

int run(int argc, char** argv) {
  tuneAllocator();
  console::openStandardStreams();
  if (std::expected<void, Error> built = buildCatalogue(); !built) {
    console::fatal(built.error().message);
  }

  const Config config = parseFlags(argc, argv);
  if (config.User.empty() || config.Database.empty()) {
    console::fatal("Error: --user and --db are required");
  }

  std::expected<db::Db, Error> db = db::connectDB(config);
  if (!db) console::fatal("Failed to connect to database: " + db.error().message);

  console::out("Connected to " + config.User + "@" + config.Host + ":" +
               std::to_string(config.Port) + "/" + config.Database + "\n");
  endIfFailed(console::outStatus());

  // The JSON report holds every finding, in a spool; the human report only those it prints.
  std::unique_ptr<JsonSink> jsonFindings;
  std::unique_ptr<HumanSink> shownFindings;
  FindingSink* sink = nullptr;
  if (config.JSON) {
    sink = (jsonFindings = std::make_unique<JsonSink>()).get();
  } else {
    sink = (shownFindings = std::make_unique<HumanSink>()).get();
  }
  ScanLog log;
  MatcherPool pool(defaultMatcherThreads());

  std::expected<ScanResult, Error> result = scanDatabase(*db, config, {*sink, log, pool});
  if (!result) console::fatal("Scan failed: " + result.error().message);
  endIfFailed(console::outStatus());  // the progress lines

  endIfFailed(config.JSON ? outputJSON(*result, *jsonFindings, config.Output)
                          : outputHuman(*result, *shownFindings));

  db->close();
  return kSuccess;
}

}  // namespace
}  // namespace sqlsift

int main(int argc, char** argv) { return sqlsift::run(argc, argv); }
