#pragma once

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace sqlsift {

// One entry of the built-in catalogue.
struct Pattern {
  std::string Name;
  std::string Risk;  // "high", "medium" or "low"
  std::unique_ptr<RE2> Regex;
};

// The 17 entries in catalogue order, compiled once at start by buildCatalogue().
extern std::vector<Pattern> patterns;

// Builds and compiles the catalogue. On a failure to compile, returns a message that quotes the
// expression; main stops the program with it.
std::optional<std::string> buildCatalogue();

// The options every catalogue expression is compiled with.
RE2::Options catalogueOptions();

// Compiles one entry; on failure, the message that buildCatalogue returns.
std::expected<Pattern, Error> compilePattern(std::string_view name, std::string_view risk,
                                             std::string_view expression);

}  // namespace sqlsift
