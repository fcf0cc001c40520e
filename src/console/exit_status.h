#pragma once

namespace sqlsift {

// The exit statuses of both commands. Unscoped, so that a status passes to exit() and main's
// return as it is.
enum ExitStatus : int {
  kSuccess = 0,
  kFailure = 1,  // the fatal path, or (sqlsift-all) a schema that was not scanned
  kUsage = 2,    // an option error
  kNewFindings = 3,  // sqlsift-all with a baseline: every schema scanned, some with new findings
};

}  // namespace sqlsift
