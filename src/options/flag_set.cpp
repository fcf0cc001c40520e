/*
 * Reads options out of an argument vector and renders the usage listing that accompanies help and
 * errors. Definitions, defaults and results run in parallel, position i belonging to the same
 * option in each, so there must be at least as many defaults as definitions. parseFlagList records
 * where secret values stood, and hideArguments applies those positions to the process's argv; they
 * fit because argumentList copies the arguments with order and bytes unchanged.
 */
#include "options/flag_set.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "options/options.h"
#include "options/quote.h"

namespace sqlsift {
namespace {

// The twelve words a boolean value may be.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string flagUsage(std::string_view program, std::span<const FlagDef> defs,
                      std::span<const FlagValue> defaults) {
  // Sorting indices instead of the definitions keeps defs[i] and defaults[i] paired.
  std::vector<size_t> order(defs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return defs[a].Name < defs[b].Name; });

  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  for (size_t i : order) {
    const FlagDef& def = defs[i];
    const FlagValue& value = defaults[i];
    out += "  -";
    out += def.Name;
    if (def.Type == FlagKind::kText) out += " string";
    if (def.Type == FlagKind::kInt) out += " int";
    out += "\n    \t";
    out += def.Help;
    // A secret's default comes from the environment and must not show in the listing.
    if (def.Type == FlagKind::kText && !def.Secret && !value.Text.empty()) {
      out += " (default " + quote(value.Text) + ")";
    } else if (def.Type == FlagKind::kInt && value.Int != 0) {
      // Zero counts as no default and is left out, while 3306 prints (default 3306).
      out += " (default " + std::to_string(value.Int) + ")";
    }
    out += '\n';
  }
  return out;
}

std::expected<std::vector<FlagValue>, FlagExit> parseFlagList(
    const std::vector<std::string>& argv, std::string_view program, std::span<const FlagDef> defs,
    std::span<const FlagValue> defaults, std::vector<ArgumentSpan>* secrets,
    const IntRule& rule) {
  // Options that never appear keep their defaults, and one given twice ends with its last value.
  std::vector<FlagValue> values(defaults.begin(), defaults.end());
  auto fail = [&](std::string message) {
    return std::unexpected(FlagExit{kUsage, message + "\n" + flagUsage(program, defs, defaults)});
  };

  for (size_t i = 1; i < argv.size(); ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--": the arguments after it are left over
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    // With the dashes removed, ---port leaves -port and --=5 leaves =5; neither begins with a
    // name.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    // The first = splits, so -db=a=b yields a=b. An empty value after = still counts as given,
    // which keeps the next argument from being taken.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    auto def = std::find_if(defs.begin(), defs.end(),
                            [&](const FlagDef& d) { return d.Name == name; });
    // Help is tried after the lookup, so a defined option called h or help would win.
    if (def == defs.end()) {
      if (name == "h" || name == "help") {
        return std::unexpected(FlagExit{kSuccess, flagUsage(program, defs, defaults)});
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    const size_t index = static_cast<size_t>(def - defs.begin());
    FlagValue& target = values[index];

    if (def->Type == FlagKind::kBool) {
      // Without "=" the boolean never takes the next argument.
      std::optional<bool> flag = value ? parseBool(*value) : true;
      if (!flag) {
        return fail("invalid boolean value " + quote(*value) + " for -" + std::string(name) +
                    ": parse error");
      }
      target.Bool = *flag;
      continue;
    }
    if (!value) {
      if (i + 1 >= argv.size()) return fail("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: -host -port sets host to -port.
      // Advancing i also makes argv[i] the argument that holds the value, which the offset below
      // relies on.
      value = argv[++i];
    }
    if (def->Type == FlagKind::kText) {
      target.Text = std::string(*value);
      if (secrets && def->Secret) {
        // The value is a view into argv[i], either all of it or the part after "=".
        auto offset = static_cast<size_t>(value->data() - argv[i].data());
        // For --password=abc the offset is 11 and the length 3; a value in its own argument has
        // offset 0.
        secrets->push_back({i, offset, value->size()});
      }
      continue;
    }
    std::expected<int64_t, Error> number = parseIntLiteral(*value);
    std::optional<std::string> broken;
    if (!number) {
      broken = number.error().message;
    } else if (rule) {
      broken = rule(index, *number);
    }
    if (broken) {
      return fail("invalid value " + quote(*value) + " for flag -" + std::string(name) + ": " +
                  *broken);
    }
    target.Int = *number;
  }
  return values;
}

std::vector<std::string> argumentList(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

void hideArguments(char** argv, const std::vector<ArgumentSpan>& spans) {
  // Only value bytes are overwritten, so terminators stay in place and an empty value changes
  // nothing. Text still needed must have been copied from argv beforehand.
  for (const ArgumentSpan& span : spans) std::memset(argv[span.Index] + span.Offset, 'x', span.Length);
}

}  // namespace sqlsift
