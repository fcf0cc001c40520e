#include "detect/catalogue.h"

namespace sqlsift {

std::vector<Pattern> patterns;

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

std::expected<void, Error> buildCatalogue() {
  if (!patterns.empty()) return {};  // built once; later calls change nothing
  std::vector<Pattern> built;
  built.reserve(kCatalogue.size());
  for (const CatalogueEntry& e : kCatalogue) {
    std::expected<Pattern, Error> pattern = compilePattern(e.Name, e.Risk, e.Expression);
    if (!pattern) return std::unexpected(pattern.error());
    built.push_back(std::move(*pattern));
  }
  patterns = std::move(built);
  return {};
}

}  // namespace sqlsift
