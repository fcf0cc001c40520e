#pragma once

// The settings of sqlsift-all: the connection settings and -patterns exactly as sqlsift takes
// them (same syntax, same DB_* defaults, same messages), and the options of a whole-server run.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "options/config.h"
#include "options/options.h"

namespace sqlsift::all {

struct AllConfig {
  // Host, Port, User, Password and Patterns; Database stays empty (each scan sets its own) and
  // JSON and Output are unused.
  Config Connection;
  std::vector<std::string> Exclude;  // schemas left out besides the server's own
  int64_t Jobs = 1;                  // schemas scanned at once, at least 1
  std::string OutputDir;             // one JSON report per schema goes here
};

// How many schemas to scan at once when -jobs is not given: half the CPUs the process may run
// on (the server, often on the same machine, needs the rest), at least 1 and at most 16.
int64_t defaultJobs();

// Builds the settings from an argument vector (program path first) and an environment, without
// writing anything; on help or an option error, the exit status and the text for standard error.
// `jobs` is the default of -jobs. When `passwords` is given, it receives where each value of
// `password` stood.
std::expected<AllConfig, FlagExit> parseAllArgs(const std::vector<std::string>& argv,
                                                const EnvLookup& env, int64_t jobs,
                                                std::vector<ArgumentSpan>* passwords = nullptr);

// parseAllArgs on the process's arguments and environment; help and option errors write their
// text to standard error and end the process with status 0 or 2. As sqlsift does, the password
// given with -password is overwritten with 'x' in the process's argument memory.
AllConfig parseAllFlags(int argc, char** argv);

}  // namespace sqlsift::all
