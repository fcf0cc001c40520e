#include "all/all_options.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "options/quote.h"

namespace sqlsift::all {
namespace {

enum class Kind { kText, kInt };

struct OptionDef {
  std::string_view Name;
  Kind Type;
  std::string_view Help;
};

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
constexpr std::array<OptionDef, kOptionCount> kOptions = {{
    {"host", Kind::kText, "Database host"},
    {"port", Kind::kInt, "Database port"},
    {"user", Kind::kText, "Database user"},
    {"password", Kind::kText, "Database password"},
    {"patterns", Kind::kText, "Comma-separated patterns to scan (default: all)"},
    {"exclude", Kind::kText,
     "Comma-separated schemas to leave out (mysql, information_schema, performance_schema and "
     "sys always are)"},
    {"jobs", Kind::kInt, "Schemas scanned at once, each on its own connection"},
    {"output-dir", Kind::kText, "Directory for the JSON reports, one per schema (created if missing)"},
}};

struct OptionValue {
  std::string Text;
  int64_t Int = 0;
};
using OptionValues = std::array<OptionValue, kOptionCount>;

// The same listing form as sqlsift's: options sorted by name, the default note after the help
// text, never one for the password.
std::string usage(std::string_view program, const OptionValues& defaults) {
  std::array<int, kOptionCount> order;
  for (int i = 0; i < kOptionCount; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](int a, int b) { return kOptions[a].Name < kOptions[b].Name; });
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (int i : order) {
    const OptionDef& def = kOptions[i];
    const OptionValue& value = defaults[i];
    out += "  -";
    out += def.Name;
    out += def.Type == Kind::kText ? " string" : " int";
    out += "\n    \t";
    out += def.Help;
    if (def.Type == Kind::kText && i != kPassword && !value.Text.empty()) {
      out += " (default " + quote(value.Text) + ")";
    } else if (def.Type == Kind::kInt && value.Int != 0) {
      out += " (default " + std::to_string(value.Int) + ")";
    }
    out += '\n';
  }
  return out;
}

}  // namespace

int64_t defaultJobs() {
  cpu_set_t set;
  int64_t cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return std::clamp<int64_t>(cpus / 2, 1, 16);
}

std::expected<AllConfig, FlagExit> parseAllArgs(const std::vector<std::string>& argv,
                                                const EnvLookup& env, int64_t jobs) {
  std::string_view program = argv.empty() ? std::string_view("sqlsift-all") : argv[0];
  OptionValues defaults;
  defaults[kHost].Text = getEnv("DB_HOST", "localhost", env);
  defaults[kPort].Int = getEnvInt("DB_PORT", 3306, env);
  defaults[kUser].Text = getEnv("DB_USER", "", env);
  defaults[kPassword].Text = getEnv("DB_PASSWORD", "", env);
  defaults[kJobs].Int = jobs;
  OptionValues values = defaults;
  auto fail = [&](std::string message) {
    return std::unexpected(FlagExit{2, message + "\n" + usage(program, defaults)});
  };

  // The argument syntax of sqlsift: one or two dashes, "name=value" or "name value", processing
  // ends at "--" or at the first argument that is not an option.
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto def = std::find_if(kOptions.begin(), kOptions.end(),
                            [&](const OptionDef& d) { return d.Name == name; });
    if (def == kOptions.end()) {
      if (name == "h" || name == "help") {
        return std::unexpected(FlagExit{0, usage(program, defaults)});
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    OptionValue& target = values[def - kOptions.begin()];
    if (!value) {
      if (i + 1 >= argv.size()) return fail("flag needs an argument: -" + std::string(name));
      value = argv[++i];
    }
    if (def->Type == Kind::kText) {
      target.Text = std::string(*value);
      continue;
    }
    std::expected<int64_t, Error> number = parseIntLiteral(*value);
    if (!number) {
      return fail("invalid value " + quote(*value) + " for flag -" + std::string(name) + ": " +
                  number.error().message);
    }
    if (def - kOptions.begin() == kJobs && *number < 1) {
      return fail("invalid value " + quote(*value) + " for flag -jobs: must be at least 1");
    }
    target.Int = *number;
  }

  AllConfig config;
  config.Connection.Host = values[kHost].Text;
  config.Connection.Port = values[kPort].Int;
  config.Connection.User = values[kUser].Text;
  config.Connection.Password = values[kPassword].Text;
  config.Connection.Patterns = splitPatterns(values[kPatterns].Text);
  for (std::string& name : splitPatterns(values[kExclude].Text)) {
    if (!name.empty()) config.Exclude.push_back(std::move(name));
  }
  config.Jobs = values[kJobs].Int;
  config.OutputDir = values[kOutputDir].Text;
  return config;
}

AllConfig parseAllFlags(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  std::expected<AllConfig, FlagExit> config = parseAllArgs(args, processEnv, defaultJobs());
  if (!config) {
    console::err(config.error().Stderr);
    std::exit(config.error().Status);
  }
  return std::move(*config);
}

}  // namespace sqlsift::all
