#include "options/options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "console/console.h"
#include "options/quote.h"
#include "text/utf8.h"

namespace sqlsift {
namespace {

// The white space that reading DB_PORT skips and that pattern items lose: the Unicode white
// space without the line feed, which callers treat on their own.
bool isBlank(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The magnitude of a number with its sign, if it lies within int64.
std::optional<int64_t> applySign(uint64_t magnitude, bool negative) {
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);  // wraps to INT64_MIN for 2^63
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

enum class Kind { kText, kInt, kBool };

struct OptionDef {
  std::string_view Name;
  Kind Type;
  std::string_view Help;
};

// The eight options, in the order they are defined; the usage listing sorts them by name.
enum OptionIndex { kHost, kPort, kUser, kPassword, kDb, kPatterns, kJson, kOutput, kOptionCount };
constexpr std::array<OptionDef, kOptionCount> kOptions = {{
    {"host", Kind::kText, "Database host"},
    {"port", Kind::kInt, "Database port"},
    {"user", Kind::kText, "Database user"},
    {"password", Kind::kText, "Database password"},
    {"db", Kind::kText, "Database name"},
    {"patterns", Kind::kText, "Comma-separated patterns to scan (default: all)"},
    {"json", Kind::kBool, "Output JSON instead of human-readable"},
    {"output", Kind::kText, "Output file path (default: stdout)"},
}};

// One option's value; which member counts follows from the option's kind.
struct OptionValue {
  std::string Text;
  int64_t Int = 0;
  bool Bool = false;
};
using OptionValues = std::array<OptionValue, kOptionCount>;

OptionValues defaultValues(const EnvLookup& env) {
  OptionValues v;
  v[kHost].Text = getEnv("DB_HOST", "localhost", env);
  v[kPort].Int = getEnvInt("DB_PORT", 3306, env);
  v[kUser].Text = getEnv("DB_USER", "", env);
  v[kPassword].Text = getEnv("DB_PASSWORD", "", env);
  v[kDb].Text = getEnv("DB_NAME", "", env);
  return v;
}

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
    if (def.Type == Kind::kText) out += " string";
    if (def.Type == Kind::kInt) out += " int";
    out += "\n    \t";
    out += def.Help;
    // The password's default comes from DB_PASSWORD and must not show in the listing.
    if (def.Type == Kind::kText && i != kPassword && !value.Text.empty()) {
      out += " (default " + quote(value.Text) + ")";
    } else if (def.Type == Kind::kInt && value.Int != 0) {
      out += " (default " + std::to_string(value.Int) + ")";
    }
    out += '\n';
  }
  return out;
}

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

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::optional<std::string> processEnv(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string getEnv(const std::string& key, const std::string& fallback, const EnvLookup& env) {
  std::optional<std::string> value = env(key);
  if (!value || value->empty()) return fallback;
  return *value;
}

int64_t getEnvInt(const std::string& key, int64_t fallback, const EnvLookup& env) {
  std::optional<std::string> value = env(key);
  if (!value || value->empty()) return fallback;
  return readLeadingInt(*value);
}

int64_t readLeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // A line feed before the number is a failure; so "\r\n" is one too, once the carriage
    // return has been skipped.
    if (s[i] == '\n') return 0;
    Rune r = decodeRune(s.substr(i));
    if (r.Length == 0 || !isBlank(r.Value)) break;
    i += r.Length;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !isDigit(s[i])) return 0;
  uint64_t magnitude = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    unsigned d = s[i] - '0';
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) return 0;
    magnitude = magnitude * 10 + d;
  }
  return applySign(magnitude, negative).value_or(0);
}

std::expected<int64_t, Error> parseIntLiteral(std::string_view s) {
  const Error kSyntax{"parse error"};
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(kSyntax);

  int base = 10;
  // True when the prefix stands in front of the digits: an underscore may follow it at once.
  bool afterDigit = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1] | 0x20;
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
      afterDigit = true;
    } else {
      base = 8;  // the leading 0 is itself an octal digit
    }
  }

  // The form first: digits of the base, single underscores between digits (or after the prefix),
  // not at the end, and at least one digit.
  bool anyDigit = false;
  bool lastUnderscore = false;
  for (char c : s) {
    if (c == '_') {
      if (!afterDigit) return std::unexpected(kSyntax);
      afterDigit = false;
      lastUnderscore = true;
      continue;
    }
    if (digitValue(c) >= base) return std::unexpected(kSyntax);
    anyDigit = true;
    afterDigit = true;
    lastUnderscore = false;
  }
  if (!anyDigit || lastUnderscore) return std::unexpected(kSyntax);

  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    unsigned d = digitValue(c);
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      break;
    }
    magnitude = magnitude * base + d;
  }
  std::optional<int64_t> value;
  if (!overflow) value = applySign(magnitude, negative);
  if (!value) return std::unexpected(Error{"value out of range"});
  return *value;
}

std::vector<std::string> splitPatterns(std::string_view value) {
  std::vector<std::string> items;
  if (value.empty()) return items;
  auto trim = [](std::string_view piece) {
    // Forward over the piece, keeping the span from the first to the end of the last character
    // that is not white space; a byte that begins no valid sequence is not white space.
    size_t first = piece.size(), end = 0, i = 0;
    while (i < piece.size()) {
      Rune r = decodeRune(piece.substr(i));
      size_t len = r.Length == 0 ? 1 : r.Length;
      if (r.Length == 0 || (r.Value != U'\n' && !isBlank(r.Value))) {
        first = std::min(first, i);
        end = i + len;
      }
      i += len;
    }
    return first < end ? std::string(piece.substr(first, end - first)) : std::string();
  };
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    items.push_back(trim(value.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

std::expected<Config, FlagExit> parseArgs(const std::vector<std::string>& argv,
                                          const EnvLookup& env,
                                          std::vector<ArgumentSpan>* passwords) {
  // Without even a program path the listing names the program by its usual name.
  std::string_view program = argv.empty() ? std::string_view("sqlsift") : argv[0];
  const OptionValues defaults = defaultValues(env);
  OptionValues values = defaults;
  auto fail = [&](std::string message) {
    return std::unexpected(FlagExit{2, message + "\n" + usage(program, defaults)});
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

    if (def->Type == Kind::kBool) {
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
      value = argv[++i];
    }
    if (def->Type == Kind::kText) {
      target.Text = std::string(*value);
      if (passwords && def - kOptions.begin() == kPassword) {
        // The value is a view into argv[i], either all of it or the part after "=".
        auto offset = static_cast<size_t>(value->data() - argv[i].data());
        passwords->push_back({i, offset, value->size()});
      }
      continue;
    }
    std::expected<int64_t, Error> number = parseIntLiteral(*value);
    if (!number) {
      return fail("invalid value " + quote(*value) + " for flag -" + std::string(name) + ": " +
                  number.error().message);
    }
    target.Int = *number;
  }

  Config config;
  config.Host = values[kHost].Text;
  config.Port = values[kPort].Int;
  config.User = values[kUser].Text;
  config.Password = values[kPassword].Text;
  config.Database = values[kDb].Text;
  config.Patterns = splitPatterns(values[kPatterns].Text);
  config.JSON = values[kJson].Bool;
  config.Output = values[kOutput].Text;
  return config;
}

Config parseFlags(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    args.emplace_back(argv[i]);
  }
  std::vector<ArgumentSpan> passwords;
  std::expected<Config, FlagExit> config = parseArgs(args, processEnv, &passwords);
  if (!config) {
    console::err(config.error().Stderr);
    std::exit(config.error().Status);
  }
  // As the mysql client does: the system shows a process's arguments from its own memory, so
  // overwriting them there takes the password out of what `ps` shows.
  for (const ArgumentSpan& span : passwords) {
    std::memset(argv[span.Index] + span.Offset, 'x', span.Length);
  }
  return std::move(*config);
}

}  // namespace sqlsift
