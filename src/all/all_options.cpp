#include "all/all_options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "detect/matcher_pool.h"
#include "options/flag_set.h"

namespace sqlsift::all {
namespace {

enum OptionIndex {
  kHost,
  kPort,
  kUser,
  kPassword,
  kPatterns,
  kExclude,
  kJobs,
  kOutputDir,
  kOptionCount
};
constexpr std::array<FlagDef, kOptionCount> kOptions = {{
    {"host", FlagKind::kText, "Database host"},
    {"port", FlagKind::kInt, "Database port"},
    {"user", FlagKind::kText, "Database user"},
    {"password", FlagKind::kText, "Database password", true},
    {"patterns", FlagKind::kText, "Comma-separated patterns to scan (default: all)"},
    {"exclude", FlagKind::kText,
     "Comma-separated schemas to leave out (mysql, information_schema, performance_schema and "
     "sys always are)"},
    {"jobs", FlagKind::kInt, "Schemas scanned at once, each on its own connection"},
    {"output-dir", FlagKind::kText,
     "Directory for the JSON reports, one per schema (created if missing)"},
}};

}  // namespace

int64_t defaultJobs() {
  return std::clamp<int64_t>(static_cast<int64_t>(usableCpus()) / 2, 1, 16);
}

std::expected<AllConfig, FlagExit> parseAllArgs(const std::vector<std::string>& argv,
                                                const EnvLookup& env, int64_t jobs,
                                                std::vector<ArgumentSpan>* passwords) {
  std::string_view program = argv.empty() ? std::string_view("sqlsift-all") : argv[0];
  std::array<FlagValue, kOptionCount> defaults;
  defaults[kHost].Text = getEnv("DB_HOST", "localhost", env);
  defaults[kPort].Int = getEnvInt("DB_PORT", 3306, env);
  defaults[kUser].Text = getEnv("DB_USER", "", env);
  defaults[kPassword].Text = getEnv("DB_PASSWORD", "", env);
  defaults[kJobs].Int = jobs;
  auto atLeastOne = [](size_t flag, int64_t value) -> std::optional<std::string> {
    if (flag == kJobs && value < 1) return "must be at least 1";
    return std::nullopt;
  };
  std::expected<std::vector<FlagValue>, FlagExit> values =
      parseFlagList(argv, program, kOptions, defaults, passwords, atLeastOne);
  if (!values) return std::unexpected(std::move(values.error()));
  const std::vector<FlagValue>& v = *values;

  AllConfig config;
  config.Connection.Host = v[kHost].Text;
  config.Connection.Port = v[kPort].Int;
  config.Connection.User = v[kUser].Text;
  config.Connection.Password = v[kPassword].Text;
  config.Connection.Patterns = splitPatterns(v[kPatterns].Text);
  for (std::string& name : splitPatterns(v[kExclude].Text)) {
    if (!name.empty()) config.Exclude.push_back(std::move(name));
  }
  config.Jobs = v[kJobs].Int;
  config.OutputDir = v[kOutputDir].Text;
  return config;
}

AllConfig parseAllFlags(int argc, char** argv) {
  std::vector<ArgumentSpan> passwords;
  std::expected<AllConfig, FlagExit> config =
      parseAllArgs(argumentList(argc, argv), processEnv, defaultJobs(), &passwords);
  if (!config) {
    console::err(config.error().Stderr);
    std::exit(config.error().Status);
  }
  hideArguments(argv, passwords);
  return std::move(*config);
}

}  // namespace sqlsift::all
