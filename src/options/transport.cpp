/*
 * Maps a mode name to its SslMode by normalising a copy and searching a fixed table.
 */
#include "options/transport.h"

#include <array>
#include <utility>

namespace sqlsift {

std::expected<SslMode, Error> parseSslMode(std::string_view text, SslMode whenEmpty) {
  static constexpr std::array<std::pair<std::string_view, SslMode>, 5> kModes{{
      {"disabled", SslMode::kDisabled},
      {"preferred", SslMode::kPreferred},
      {"required", SslMode::kRequired},
      {"verify-ca", SslMode::kVerifyCa},
      {"verify-identity", SslMode::kVerifyIdentity},
  }};
  // An unset value is no error here; the table has no empty name, so the search would reject it.
  if (text.empty()) return whenEmpty;
  // The MySQL client takes its mode names in upper case (VERIFY_CA); both spellings are meant.
  std::string name(text);
  // VERIFY_CA becomes verify-ca; only ASCII letters change case, whatever the locale.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  for (const auto& [known, mode] : kModes) {
    if (name == known) return mode;
  }
  // Shows the text as given, not the normalised copy.
  return std::unexpected(Error{"unknown SSL mode \"" + std::string(text) +
                               "\": use disabled, preferred, required, verify-ca or "
                               "verify-identity"});
}

}  // namespace sqlsift
