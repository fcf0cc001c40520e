// The option parser on any argument vector and environment. The input is split at zero bytes:
// the pieces up to the first empty one are the arguments (program path first), the pieces after
// it are KEY=VALUE environment entries.

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "options/options.h"

namespace {

using sqlsift::fuzz::check;

constexpr std::string_view kErrorStarts[] = {
    "bad flag syntax: ",      "flag provided but not defined: -",
    "invalid boolean value ", "flag needs an argument: -",
    "invalid value ",
};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void checkExit(const sqlsift::FlagExit& e, std::string_view program, bool oneLineArgs) {
  std::string header = "Usage of " + std::string(program) + ":\n";
  if (e.Status == 0) {
    check(startsWith(e.Stderr, header), "help without the usage header", e.Stderr);
  } else {
    check(e.Status == 2, "option error with a status other than 2", e.Stderr);
    bool known = false;
    for (std::string_view s : kErrorStarts) known = known || startsWith(e.Stderr, s);
    check(known, "option error with an unknown text", e.Stderr);
    // The message is one line (a bad argument is shown through the quoted form, which escapes
    // line feeds) unless it repeats an argument as it is, as "bad flag syntax" and "not
    // defined" do; the listing follows the message either way.
    check(e.Stderr.find("\n" + header) != std::string::npos, "option error without the listing",
          e.Stderr);
  }
  // The listing: two lines per option, whatever the environment holds, since defaults are
  // shown in the quoted form. Checked when the program path and the message are one line each
  // (a message may repeat an argument as it is).
  size_t listingAt = e.Status == 0 ? 0 : e.Stderr.find('\n') + 1;
  if (oneLineArgs && program.find('\n') == std::string_view::npos &&
      std::string_view(e.Stderr).substr(listingAt).starts_with(header)) {
    std::string_view listing = std::string_view(e.Stderr).substr(listingAt + header.size());
    size_t lines = 0;
    while (!listing.empty()) {
      size_t end = listing.find('\n');
      check(end != std::string_view::npos, "listing does not end with a line feed", e.Stderr);
      std::string_view line = listing.substr(0, end);
      bool nameLine = line.starts_with("  -") && line.find('\t') == std::string_view::npos;
      bool helpLine = line.starts_with("    \t");
      check(lines % 2 == 0 ? nameLine : helpLine, "listing line out of its shape", e.Stderr);
      listing.remove_prefix(end + 1);
      ++lines;
    }
    check(lines == 16, "listing without two lines per option", e.Stderr);
  }
  // The password's default never shows.
  size_t at = e.Stderr.rfind("  -password string\n    \tDatabase password");
  check(at != std::string::npos, "listing without -password", e.Stderr);
  std::string_view rest = std::string_view(e.Stderr).substr(at);
  rest = rest.substr(0, rest.find('\n', rest.find('\t')));
  check(rest.find("(default") == std::string_view::npos, "the password shows in the listing",
        e.Stderr);
}

// parseIntLiteral against std::from_chars on the same digits.
void checkIntLiteral(std::string_view s) {
  auto got = sqlsift::parseIntLiteral(s);
  if (!got) {
    check(got.error().message == "parse error" || got.error().message == "value out of range",
          "port error with an unknown text", got.error().message);
  }
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (rest.size() >= 2 && rest[0] == '0') {
    char p = rest[1] | 0x20;
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    if (p == 'x' || p == 'o' || p == 'b') rest.remove_prefix(2);
  }
  std::string digits;
  for (char c : rest) {
    if (c != '_') digits += c;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  bool clean = !digits.empty() && end == digits.data() + digits.size() && digits[0] != '+' &&
               digits[0] != '-';
  if (got) {
    check(clean && ec == std::errc(), "port value that from_chars does not read", s);
    uint64_t want = negative ? 0 - magnitude : magnitude;
    check(static_cast<uint64_t>(*got) == want, "port value differs from from_chars", s);
  } else if (clean && ec == std::errc() && rest.find('_') == std::string_view::npos && base == 10) {
    // A plain decimal within range must be accepted.
    bool fits = negative ? magnitude <= (uint64_t{1} << 63) : magnitude < (uint64_t{1} << 63);
    check(!fits, "plain decimal port refused", s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  bool inEnv = false;
  size_t pos = 0;
  while (pos <= input.size()) {
    size_t zero = input.find('\0', pos);
    std::string_view piece = input.substr(pos, zero == std::string_view::npos ? zero : zero - pos);
    if (!inEnv && piece.empty() && zero != std::string_view::npos) {
      inEnv = true;
    } else if (!inEnv) {
      argv.emplace_back(piece);
    } else if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      env.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    if (zero == std::string_view::npos) break;
    pos = zero + 1;
  }

  std::set<std::string> asked;
  sqlsift::EnvLookup lookup = [&](const std::string& key) -> std::optional<std::string> {
    asked.insert(key);
    std::optional<std::string> value;
    for (const auto& [k, v] : env) {
      if (k == key) value = v;  // the last entry wins, as with a real environment
    }
    return value;
  };

  auto result = sqlsift::parseArgs(argv, lookup);
  auto again = sqlsift::parseArgs(argv, lookup);
  check(result.has_value() == again.has_value(), "two parses of the same input differ");
  for (const std::string& key : asked) {
    static const std::set<std::string> kRead = {
        "DB_HOST",     "DB_PORT",    "DB_USER",     "DB_PASSWORD", "DB_NAME",
        "DB_SOCKET",   "DB_SSL_MODE", "DB_SSL_CA",  "DB_SSL_CERT", "DB_SSL_KEY"};
    check(kRead.contains(key), "looked up an unexpected variable", key);
  }

  std::string_view program = argv.empty() ? std::string_view("sqlsift") : argv[0];
  if (!result) {
    bool oneLineArgs = true;
    for (const std::string& a : argv)
      oneLineArgs = oneLineArgs && a.find('\n') == std::string::npos;
    checkExit(result.error(), program, oneLineArgs);
    check(again.error().Status == result.error().Status &&
              again.error().Stderr == result.error().Stderr,
          "two parses of the same input differ");
  } else {
    const sqlsift::Config& c = *result;
    check(c.Host == again->Host && c.Port == again->Port && c.Patterns == again->Patterns,
          "two parses of the same input differ");
    for (const std::string& p : c.Patterns) {
      check(p.find(',') == std::string::npos, "pattern item holds a comma", p);
      if (!p.empty()) {
        check(p.front() != ' ' && p.back() != ' ' && p.front() != '\t' && p.back() != '\t',
              "pattern item not trimmed", p);
      }
    }
    if (argv.size() <= 1) {
      // Nothing on the command line: every value is the environment's or the default.
      auto var = [&](const char* k) { return lookup(k).value_or(""); };
      std::string host = var("DB_HOST");
      check(c.Host == (host.empty() ? "localhost" : host), "host not from the environment");
      check(c.User == var("DB_USER") && c.Password == var("DB_PASSWORD") &&
                c.Database == var("DB_NAME"),
            "texts not from the environment");
      std::string port = var("DB_PORT");
      check(c.Port == (port.empty() ? 3306 : sqlsift::readLeadingInt(port)),
            "port not from the environment");
      check(c.Patterns.empty() && !c.JSON && c.Output.empty(), "defaults changed");
      const sqlsift::TransportSettings& t = c.Transport;
      check(t.Socket == var("DB_SOCKET") && t.SslMode == var("DB_SSL_MODE") &&
                t.SslCa == var("DB_SSL_CA") && t.SslCert == var("DB_SSL_CERT") &&
                t.SslKey == var("DB_SSL_KEY"),
            "transport settings not from the environment");
    }
  }

  for (const std::string& a : argv) checkIntLiteral(a);
  for (const auto& [k, v] : env) {
    (void)sqlsift::readLeadingInt(v);
    (void)sqlsift::splitPatterns(v);
  }
  return 0;
}
