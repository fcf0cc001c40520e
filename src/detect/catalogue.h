#pragma once

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace sqlsift
