/*
 * Renders arbitrary bytes as one double-quoted line of escaped text. One pass decodes a sequence
 * at a time and takes the first form that fits: hex for an undecodable byte, a backslash escape,
 * the bytes unchanged, or a control or numeric escape.
 */
#include "options/quote.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>

#include "text/utf8.h"

namespace sqlsift {
namespace {

bool isPrintable(char32_t r) {
  if (r == U' ') return true;
  constexpr uint32_t kPrintable =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & kPrintable) != 0;
}

void appendHex(std::string& out, const char* format, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    Rune r = decodeRune(text.substr(i));
    if (r.Length == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::string_view bytes = text.substr(i, r.Length);
    i += r.Length;
    // Tested before isPrintable, which accepts both as punctuation and would let them through
    // unescaped.
    if (r.Value == U'"' || r.Value == U'\\') {
      out += '\\';
      out += bytes;
      continue;
    }
    if (isPrintable(r.Value)) {
      out += bytes;
      continue;
    }
    switch (r.Value) {
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      default:
        if (r.Value < 0x20 || r.Value == 0x7F) {
          appendHex(out, "\\x%02x", r.Value);
        } else if (r.Value <= 0xFFFF) {
          appendHex(out, "\\u%04x", r.Value);
        } else {
          appendHex(out, "\\U%08x", r.Value);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sqlsift
