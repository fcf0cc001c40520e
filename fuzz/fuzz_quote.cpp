// The quoted form of any byte string is well formed, shows nothing raw that a terminal could
// act on, and reads back to exactly the bytes it was made from.

#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "options/quote.h"

namespace {

using sqlsift::fuzz::check;
using sqlsift::fuzz::decodeStrict;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the form uses lower-case hex digits only
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Shown raw only when it is a letter, mark, number, punctuation or symbol.
bool printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Reads the quoted form back, checking each escape is used only where the form calls for it.
std::string unquote(std::string_view q) {
  check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "quotes at both ends", q);
  std::string_view body = q.substr(1, q.size() - 2);
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '"') sqlsift::fuzz::fail("unescaped quote inside", q);
    if (c != '\\') {
      char32_t cp;
      size_t n = decodeStrict(body, i, cp);
      check(n > 0, "raw byte that is not valid UTF-8", q);
      check(printable(cp), "non-printable character shown raw", q);
      out.append(body.substr(i, n));
      i += n;
      continue;
    }
    check(i + 1 < body.size(), "escape cut short", q);
    char e = body[i + 1];
    i += 2;
    auto hex = [&](size_t digits) {
      check(i + digits <= body.size(), "hex escape cut short", q);
      uint32_t v = 0;
      for (size_t k = 0; k < digits; ++k) {
        int d = hexDigit(body[i + k]);
        check(d >= 0, "bad hex digit", q);
        v = v << 4 | static_cast<uint32_t>(d);
      }
      i += digits;
      return v;
    };
    switch (e) {
      case '"':
      case '\\':
        out += e;
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        uint32_t v = hex(2);
        // Below 0x80: a control that has no letter escape; from 0x80: a byte outside UTF-8.
        check(v >= 0x80 || ((v < 0x20 || v == 0x7F) && v != '\a' && v != '\b' && v != '\f' &&
                            v != '\n' && v != '\r' && v != '\t' && v != '\v'),
              "\\x escape for a character that has another form", q);
        out += static_cast<char>(v);
        break;
      }
      case 'u':
      case 'U': {
        uint32_t v = hex(e == 'u' ? 4 : 8);
        check(e == 'u' ? v >= 0x80 && v <= 0xFFFF : v > 0xFFFF && v <= 0x10FFFF,
              "\\u or \\U escape out of its range", q);
        check(!(v >= 0xD800 && v <= 0xDFFF), "escaped surrogate", q);
        check(!printable(v), "printable character escaped", q);
        appendUtf8(out, v);
        break;
      }
      default:
        sqlsift::fuzz::fail("unknown escape", q);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string q = sqlsift::quote(text);
  check(unquote(q) == text, "the quoted form does not read back to the text", q);
  return 0;
}
