#include "detect/catalogue.h"

namespace sqlsift {

std::vector<Pattern> patterns;

namespace {

struct Entry {
  const char* name;
  const char* risk;
  const char* expression;
};

// The order matters: it is the order in which entries are tried and their findings reported.
constexpr Entry kEntries[] = {
    {"eval_function", "high", R"(\beval\s*\()"},
    {"assert_function", "high", R"(\bassert\s*\()"},
    {"create_function", "high", R"(\bcreate_function\s*\()"},
    {"exec_function", "high", R"(\b(?:exec|system|passthru|shell_exec)\s*\()"},
    {"base64_decode", "high", R"(\bbase64_decode\s*\()"},
    {"gzinflate", "high", R"(\bgzinflate\s*\()"},
    {"str_rot13", "medium", R"(\bstr_rot13\s*\()"},
    {"long_base64", "medium", R"([A-Za-z0-9+/]{200,}={0,2})"},
    {"script_tag", "medium", R"((?i)<script[^>]*>.*?</script>)"},
    {"iframe_tag", "medium", R"((?i)<iframe[^>]*(?:hidden|width=0|height=0)[^>]*>)"},
    {"javascript_protocol", "medium", R"((?i)javascript:\s*[^\s"'>]+)"},
    {"event_handler", "medium", R"((?i)\b(?:onerror|onload|onclick|onmouseover)\s*=)"},
    {"superglobal_eval", "high", R"((?:\$_(?:GET|POST|REQUEST|COOKIE))\[.*\]\s*\(\s*\$)"},
    {"error_reporting_suppress", "medium", R"(error_reporting\s*\(\s*0\s*\))"},
    {"variable_function", "medium", R"(\$[a-zA-Z_]\w*\s*\()"},
    {"malware_comment", "low", R"((?i)/\*.*(?:shell|backdoor|webshell|hack|c99|r57).*\*/)"},
    {"hex_encode", "medium", R"(\\x[0-9a-fA-F]{2})"},
};

}  // namespace

RE2::Options catalogueOptions() {
  // RE2's defaults give the match rules the catalogue is written for (UTF-8, leftmost-first,
  // `.` without line feed, Perl classes). Only its own diagnostics are turned off: RE2 would
  // print them on standard error in a form that is not one of our log lines; compile errors
  // are reported through buildCatalogue instead.
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::expected<Pattern, Error> compilePattern(std::string_view name, std::string_view risk,
                                             std::string_view expression) {
  auto regex = std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()),
                                     catalogueOptions());
  if (!regex->ok()) {
    return std::unexpected(Error{"failed to compile pattern " + std::string(name) + " \"" +
                                 std::string(expression) + "\": " + regex->error()});
  }
  return Pattern{std::string(name), std::string(risk), std::move(regex)};
}

std::optional<std::string> buildCatalogue() {
  if (!patterns.empty()) return std::nullopt;  // built once; later calls change nothing
  std::vector<Pattern> built;
  built.reserve(std::size(kEntries));
  for (const Entry& e : kEntries) {
    std::expected<Pattern, Error> pattern = compilePattern(e.name, e.risk, e.expression);
    if (!pattern) return pattern.error().message;
    built.push_back(std::move(*pattern));
  }
  patterns = std::move(built);
  return std::nullopt;
}

}  // namespace sqlsift
