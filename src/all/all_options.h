#pragma once

// The settings of sqlsift-all: the connection settings and -patterns as sqlsift takes them
// (same syntax, same DB_* variables, same messages), the socket and TLS settings, the option
// files the MySQL tools read, and the options of a whole-server run.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "options/config.h"
#include "options/options.h"

namespace sqlsift::all {

struct AllConfig {
  // Host, Port, User, Password, Patterns and Transport; Database stays empty (each scan sets its
  // own) and JSON and Output are unused. Transport.Socket is set exactly when the connection
  // goes through a socket, and over TCP Transport.SslMode is never empty.
  Config Connection;
  std::vector<std::string> Exclude;  // schemas left out besides the server's own
  std::vector<std::string> Include;  // when not empty, the only schemas to scan
  int64_t Jobs = 1;                  // schemas scanned at once, at least 1
  std::string OutputDir;             // one JSON report per schema goes here
  std::string BaselineDir;           // earlier reports to compare with; empty: none
  int64_t MaxLoad = 0;               // -max-load's N: threads besides the scan's; 0: never
  std::string MetricsFile;           // the run's metrics (metrics_file.h); empty: none
  std::vector<std::string> Warnings;  // option files passed over and why, for the log
};

// What sqlsift-all takes from the machine besides its arguments: in a run, machineSurroundings();
// in tests, made-up ones.
struct Surroundings {
  EnvLookup Env = processEnv;
  int64_t Jobs = 1;                      // the default of -jobs
  std::vector<std::string> OptionFiles;  // read in order unless -defaults-file or -no-defaults
  std::vector<std::string> SocketPaths;  // for localhost without a socket: the first there
  std::string SystemUser;                // the default account name
};

// How many schemas to scan at once when -jobs is not given: half the CPUs the process may run
// on (the server, often on the same machine, needs the rest), at least 1 and at most 16.
int64_t defaultJobs();

// The option files the MySQL tools read, in order: /etc/mysql/my.cnf, then ~/.my.cnf when HOME
// is set.
std::vector<std::string> defaultOptionFiles(const EnvLookup& env);

// The process's environment, defaultJobs(), defaultOptionFiles(), the usual places of a local
// server's socket and the name of the effective system user, as for the MySQL client.
Surroundings machineSurroundings();

// A request for the version: the text for standard output ("sqlsift-all 0.1.0\n"), status 0.
struct VersionExit {
  std::string Stdout;
};

// Why there is no run: help or an option error (status 0 or 2 and the text for standard error),
// -version, or a fatal error, an option file that cannot be read or does not parse (the message
// names the file and line, never a value).
using AllStop = std::variant<FlagExit, VersionExit, Error>;

// Builds the settings from an argument vector (program path first) and the surroundings; writes
// nothing. Each connection setting is taken from its option, else its DB_* variable (empty
// counts as unset), else the [client] and [sqlsift] groups of the option files, else the
// built-in default. Host "localhost" goes through the socket given, else the first of
// SocketPaths that exists, else TCP; any other host through TCP, where the TLS mode defaults
// to "preferred". The usage listing shows the defaults of the environment, not those of the
// files. -version is answered before any option file is read. When `passwords` is given, it
// receives where each value of `password` stood.
std::expected<AllConfig, AllStop> parseAllArgs(const std::vector<std::string>& argv,
                                               const Surroundings& surroundings,
                                               std::vector<ArgumentSpan>* passwords = nullptr);

// parseAllArgs on the process's arguments and machineSurroundings(). Help and option errors write
// their text to standard error and end the process with status 0 or 2, -version writes the
// version to standard output and ends it with status 0; an option file that
// cannot be read ends it as a failed connection does. The warnings go to the log. As sqlsift
// does, the password given with -password is overwritten with 'x' in the process's argument
// memory.
AllConfig parseAllFlags(int argc, char** argv);

// The server as the "Connected to" line names it: "USER@HOST:PORT", or "USER@HOST via SOCKET".
std::string serverName(const Config& connection);

}  // namespace sqlsift::all
