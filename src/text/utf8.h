#pragma once

// Strict UTF-8 checking: no overlong forms, no surrogates, nothing above U+10FFFF. A byte that
// does not begin a valid sequence is invalid on its own, so a truncated sequence is invalid byte
// by byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace sqlsift {

// The length of the valid sequence that begins at s[i], or 0 when s[i] begins none.
size_t utf8SequenceLength(std::string_view s, size_t i);

struct Rune {
  char32_t Value = 0;
  size_t Length = 0;  // 0: the first byte begins no valid sequence
};

// Decodes the sequence at the start of a non-empty text. A byte that begins no valid sequence
// is reported alone (Length 0), so that callers treat each such byte on its own.
Rune decodeRune(std::string_view s);

// True when every byte of s belongs to a valid sequence.
bool isValidUtf8(std::string_view s);

// Makes out a copy of s of the same length in which every byte that begins no valid sequence
// is replaced by `replacement`.
void replaceInvalidUtf8(std::string_view s, char replacement, std::string& out);

}  // namespace sqlsift
