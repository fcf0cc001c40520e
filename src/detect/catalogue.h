#pragma once

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace sqlsift {

// The catalogue's entries by index, in catalogue order: the order in which entries are tried and
// their findings reported.
enum EntryIndex : size_t {
  kEvalFunction,
  kAssertFunction,
  kCreateFunction,
  kExecFunction,
  kBase64Decode,
  kGzinflate,
  kStrRot13,
  kLongBase64,
  kScriptTag,
  kIframeTag,
  kJavascriptProtocol,
  kEventHandler,
  kSuperglobalEval,
  kErrorReportingSuppress,
  kVariableFunction,
  kMalwareComment,
  kHexEncode,
};

inline constexpr size_t kCatalogueSize = kHexEncode + 1;

// Where the matches of an entry are decided.
enum class DecidedBy {
  // A function of detect/hand_matchers.h named after the entry (event_handler: eventHandler),
  // or for a call of a function by name (eval_function) its row in kNamedCalls there. The
  // expression is its reference: the tests and fuzz_matcher check the two against each other.
  kHandWritten,
  // RE2 runs the expression, anchored at the places the prefilter lets through for the entry.
  kExpression,
};

struct CatalogueEntry {
  EntryIndex Index;
  std::string_view Name;
  std::string_view Risk;  // "high", "medium" or "low"
  std::string_view Expression;
  DecidedBy Decider;
};

inline constexpr std::array<CatalogueEntry, kCatalogueSize> kCatalogue = {{
    // Calls of a function by name.
    {kEvalFunction, "eval_function", "high", R"(\beval\s*\()", DecidedBy::kHandWritten},
    {kAssertFunction, "assert_function", "high", R"(\bassert\s*\()", DecidedBy::kHandWritten},
    {kCreateFunction, "create_function", "high", R"(\bcreate_function\s*\()",
     DecidedBy::kHandWritten},
    {kExecFunction, "exec_function", "high", R"(\b(?:exec|system|passthru|shell_exec)\s*\()",
     DecidedBy::kHandWritten},
    {kBase64Decode, "base64_decode", "high", R"(\bbase64_decode\s*\()", DecidedBy::kHandWritten},
    {kGzinflate, "gzinflate", "high", R"(\bgzinflate\s*\()", DecidedBy::kHandWritten},
    {kStrRot13, "str_rot13", "medium", R"(\bstr_rot13\s*\()", DecidedBy::kHandWritten},
    // Encoded payloads and markup.
    {kLongBase64, "long_base64", "medium", R"([A-Za-z0-9+/]{200,}={0,2})", DecidedBy::kHandWritten},
    {kScriptTag, "script_tag", "medium", R"((?i)<script[^>]*>.*?</script>)",
     DecidedBy::kExpression},
    {kIframeTag, "iframe_tag", "medium", R"((?i)<iframe[^>]*(?:hidden|width=0|height=0)[^>]*>)",
     DecidedBy::kExpression},
    {kJavascriptProtocol, "javascript_protocol", "medium", R"((?i)javascript:\s*[^\s"'>]+)",
     DecidedBy::kExpression},
    {kEventHandler, "event_handler", "medium",
     R"((?i)\b(?:onerror|onload|onclick|onmouseover)\s*=)", DecidedBy::kHandWritten},
    // PHP idioms of injected code.
    {kSuperglobalEval, "superglobal_eval", "high",
     R"((?:\$_(?:GET|POST|REQUEST|COOKIE))\[.*\]\s*\(\s*\$)", DecidedBy::kExpression},
    {kErrorReportingSuppress, "error_reporting_suppress", "medium",
     R"(error_reporting\s*\(\s*0\s*\))", DecidedBy::kHandWritten},
    {kVariableFunction, "variable_function", "medium", R"(\$[a-zA-Z_]\w*\s*\()",
     DecidedBy::kHandWritten},
    {kMalwareComment, "malware_comment", "low",
     R"((?i)/\*.*(?:shell|backdoor|webshell|hack|c99|r57).*\*/)", DecidedBy::kExpression},
    {kHexEncode, "hex_encode", "medium", R"(\\x[0-9a-fA-F]{2})", DecidedBy::kHandWritten},
}};

// The table's rows stand at their own indexes.
static_assert([] {
  for (size_t i = 0; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i].Index != i) return false;
  }
  return true;
}());

// One entry of the built-in catalogue, compiled.
struct Pattern {
  std::string Name;
  std::string Risk;  // "high", "medium" or "low"
  std::unique_ptr<RE2> Regex;
};

// The 17 entries in catalogue order, compiled once at start by buildCatalogue().
extern std::vector<Pattern> patterns;

// Builds and compiles the catalogue. On a failure to compile, the error quotes the expression;
// main stops the program with it.
std::expected<void, Error> buildCatalogue();

// The options every catalogue expression is compiled with.
RE2::Options catalogueOptions();

// Compiles one entry; on failure, the message that buildCatalogue returns.
std::expected<Pattern, Error> compilePattern(std::string_view name, std::string_view risk,
                                             std::string_view expression);

}  // namespace sqlsift
