#pragma once

// -max-load: before each table, a scan waits while the server is busy, as Percona's tools do.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>

#include "all/schema_log.h"
#include "db/handle.h"
#include "error.h"

namespace sqlsift::all {

// The server's Threads_running (SHOW GLOBAL STATUS) as `db` sees it: the asking connection is
// one of them.
std::expected<int64_t, Error> threadsRunning(db::Db& db);

// The wait before each table of one schema's scan. While the server's Threads_running, the
// asking connection not counted, is at least the limit, it asks again once a second. The first
// pause of the schema is logged, later ones not. A check that fails is one warning, and the
// scan goes on without checks: its findings do not depend on the load, and a warning per table
// would say the same thing again. Safe to use from several connections of one schema at once.
class LoadGate {
 public:
  using Probe = std::function<std::expected<int64_t, Error>()>;
  using Pause = std::function<void()>;

  // `pause` waits between two checks; by default one second.
  LoadGate(int64_t limit, SchemaLog& log, Pause pause = {});

  // Returns once `probe` (Threads_running, the asking connection included) is below the limit,
  // or has failed.
  void wait(const Probe& probe);

 private:
  int64_t limit_;
  SchemaLog& log_;
  Pause pause_;
  std::atomic<bool> logged_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace sqlsift::all
