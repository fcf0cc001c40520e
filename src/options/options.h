#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "options/config.h"
#include "options/flag_set.h"

namespace sqlsift {

// Looks up one environment variable: its value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The process's own environment.
std::optional<std::string> processEnv(const std::string& key);

// The value of the variable `key` if it is set and not empty, else `fallback`.
std::string getEnv(const std::string& key, const std::string& fallback,
                   const EnvLookup& env = processEnv);

// `fallback` if the variable `key` is unset or empty, else the number readLeadingInt reads from
// its value (0 when none can be read).
int64_t getEnvInt(const std::string& key, int64_t fallback, const EnvLookup& env = processEnv);

// Reads a decimal number at the start of a text: leading white space skipped (but not a line
// feed, nor a carriage return followed by one), an optional sign, one or more digits; whatever
// follows is ignored. Returns 0 when no number can be read or it leaves the int64 range.
int64_t readLeadingInt(std::string_view text);

// The value of `port`: an int64 literal with an optional sign, a 0x/0o/0b or leading-0 prefix
// and single underscores between digits. Errors are "parse error" and "value out of range".
std::expected<int64_t, Error> parseIntLiteral(std::string_view text);

// The `patterns` value as a list: empty for the empty value, else split at every "," with each
// item trimmed of white space; empty items keep their places.
std::vector<std::string> splitPatterns(std::string_view value);

// Builds the Config from an argument vector (program path first) and an environment, without
// writing anything. An empty vector has no program path; the usage header then names "sqlsift".
// When `passwords` is given, it receives where each value of `password` stood, in order.
std::expected<Config, FlagExit> parseArgs(const std::vector<std::string>& argv,
                                          const EnvLookup& env,
                                          std::vector<ArgumentSpan>* passwords = nullptr);

// parseArgs on the process's arguments and environment. Help and option errors write their text
// to standard error and end the process with status 0 or 2; otherwise the bytes of every
// password value in argv are overwritten with 'x', so that other users do not read it in the
// process list, and the Config is returned.
Config parseFlags(int argc, char** argv);

}  // namespace sqlsift
