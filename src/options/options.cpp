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

// The eight options, in the order they are defined; the usage listing sorts them by name.
enum OptionIndex { kHost, kPort, kUser, kPassword, kDb, kPatterns, kJson, kOutput, kOptionCount };
constexpr std::array<FlagDef, kOptionCount> kOptions = {{
    {"host", FlagKind::kText, "Database host"},
    {"port", FlagKind::kInt, "Database port"},
    {"user", FlagKind::kText, "Database user"},
    {"password", FlagKind::kText, "Database password", true},
    {"db", FlagKind::kText, "Database name"},
    {"patterns", FlagKind::kText, "Comma-separated patterns to scan (default: all)"},
    {"json", FlagKind::kBool, "Output JSON instead of human-readable"},
    {"output", FlagKind::kText, "Output file path (default: stdout)"},
}};

std::array<FlagValue, kOptionCount> defaultValues(const EnvLookup& env) {
  std::array<FlagValue, kOptionCount> v;
  v[kHost].Text = getEnv("DB_HOST", "localhost", env);
  v[kPort].Int = getEnvInt("DB_PORT", 3306, env);
  v[kUser].Text = getEnv("DB_USER", "", env);
  v[kPassword].Text = getEnv("DB_PASSWORD", "", env);
  v[kDb].Text = getEnv("DB_NAME", "", env);
  return v;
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
  std::expected<std::vector<FlagValue>, FlagExit> values =
      parseFlagList(argv, program, kOptions, defaultValues(env), passwords);
  if (!values) return std::unexpected(std::move(values.error()));
  const std::vector<FlagValue>& v = *values;

  Config config;
  config.Host = v[kHost].Text;
  config.Port = v[kPort].Int;
  config.User = v[kUser].Text;
  config.Password = v[kPassword].Text;
  config.Database = v[kDb].Text;
  config.Patterns = splitPatterns(v[kPatterns].Text);
  config.JSON = v[kJson].Bool;
  config.Output = v[kOutput].Text;
  // The socket and TLS come from the environment only, so the options stay as they are.
  config.Transport.Socket = getEnv("DB_SOCKET", "", env);
  config.Transport.SslMode = getEnv("DB_SSL_MODE", "", env);
  config.Transport.SslCa = getEnv("DB_SSL_CA", "", env);
  config.Transport.SslCert = getEnv("DB_SSL_CERT", "", env);
  config.Transport.SslKey = getEnv("DB_SSL_KEY", "", env);
  return config;
}

Config parseFlags(int argc, char** argv) {
  std::vector<ArgumentSpan> passwords;
  std::expected<Config, FlagExit> config = parseArgs(argumentList(argc, argv), processEnv, &passwords);
  if (!config) {
    console::err(config.error().Stderr);
    std::exit(config.error().Status);
  }
  hideArguments(argv, passwords);
  return std::move(*config);
}

}  // namespace sqlsift
