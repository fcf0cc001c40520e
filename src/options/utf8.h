#pragma once

#include <cstddef>
#include <string_view>

namespace sqlsift {

struct Rune {
  char32_t Value = 0;
  size_t Length = 0;  // 0: the first byte begins no valid sequence
};

// Decodes the UTF-8 sequence at the start of a non-empty text, strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF. A byte that begins no valid sequence is reported alone
// (Length 0), so that callers treat each such byte on its own.
Rune decodeRune(std::string_view s);

}  // namespace sqlsift
