/*
 * Reads the server's running thread count and holds a scan back while that count is too high. The
 * wait loop probes, compares and pauses until the load falls or a probe fails; atomic flags shared
 * by the schema's connections keep each message to one.
 */
#include "all/load_gate.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "options/quote.h"

namespace sqlsift::all {

std::expected<int64_t, Error> threadsRunning(db::Db& db) {
  auto cursor = db.query("SHOW GLOBAL STATUS LIKE 'Threads_running'");
  if (!cursor) return std::unexpected(cursor.error());
  std::optional<std::string> value;
  while (cursor->next()) {
    auto row = cursor->row();
    if (row.size() >= 2 && row[1] && !value) value = std::string(*row[1]);
  }
  // Checked before the missing value, so that a query that broke off is reported with its own
  // cause.
  if (const auto& cause = cursor->endError()) {
    Error e = *cause;
    cursor->close();
    return std::unexpected(e);
  }
  cursor->close();
  if (!value) return std::unexpected(Error{"the server gives no Threads_running"});
  int64_t n = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, n);
  // The whole text must be digits: "12x" stops the parse before the end and is refused.
  if (ec != std::errc() || ptr != end || n < 0) {
    return std::unexpected(Error{"Threads_running is not a count: " + quote(*value)});
  }
  return n;
}

LoadGate::LoadGate(int64_t limit, SchemaLog& log, Pause pause)
    : limit_(limit), log_(log), pause_(std::move(pause)) {
  if (!pause_) pause_ = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
}

void LoadGate::wait(const Probe& probe) {
  while (!failed_) {
    std::expected<int64_t, Error> running = probe();
    if (!running) {
      // Only the first failure is told, should several connections fail at once.
      if (!failed_.exchange(true)) {
        log_.warning("Warning: failed to read Threads_running, going on without pausing: " +
                     running.error().message);
      }
      return;
    }
    // With a limit of 4, a reading of 5 gives 4 others and pauses, a reading of 4 gives 3 and
    // returns.
    const int64_t others = *running > 0 ? *running - 1 : 0;
    if (others < limit_) return;
    if (!logged_.exchange(true)) {
      log_.note("paused: Threads_running " + std::to_string(others) +
                " >= " + std::to_string(limit_));
    }
    pause_();
  }
}

}  // namespace sqlsift::all
