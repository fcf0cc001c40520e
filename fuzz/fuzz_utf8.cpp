// The UTF-8 helpers against an independent strict decoder: the matcher's vector check and
// cleaning, the option parser's decoder, and the terminal-safe form of console text. The check
// and the cleaning are tried on the suffixes from each of the first 40 bytes too, so that the
// vector code meets the same bytes at every alignment.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "fuzz_common.h"
#include "text/utf8.h"

namespace {

using sqlsift::fuzz::check;
using sqlsift::fuzz::decodeStrict;

void checkText(std::string_view t, bool everyPosition) {
  check(sqlsift::isValidUtf8(t) == sqlsift::fuzz::validUtf8(t), "isValidUtf8 disagrees", t);

  std::string want(t), got;
  char32_t cp;
  for (size_t i = 0; everyPosition && i < t.size(); ++i) {
    size_t n = decodeStrict(t, i, cp);
    check(sqlsift::utf8SequenceLength(t, i) == n, "utf8SequenceLength disagrees", t.substr(i));
    sqlsift::Rune r = sqlsift::decodeRune(t.substr(i));
    check(r.Length == n && (n == 0 || r.Value == cp), "decodeRune disagrees", t.substr(i));
  }
  for (size_t i = 0; i < t.size();) {
    size_t n = decodeStrict(t, i, cp);
    if (n == 0) want[i] = '?';
    i += n == 0 ? 1 : n;
  }
  sqlsift::replaceInvalidUtf8(t, '?', got);
  check(got == want, "replaceInvalidUtf8 disagrees", t);
}

// Nothing that a terminal acts on stays raw: C0 controls but line feed and tab, DEL, C1
// controls; and what remains is valid UTF-8. Plain text passes unchanged.
void checkVisible(std::string_view t) {
  std::string v = sqlsift::console::makeVisible(t);
  check(sqlsift::fuzz::validUtf8(v), "makeVisible output is not valid UTF-8", v);
  char32_t cp;
  for (size_t i = 0; i < v.size();) {
    size_t n = decodeStrict(v, i, cp);
    check((cp >= 0x20 || cp == '\n' || cp == '\t') && !(cp >= 0x7F && cp <= 0x9F),
          "makeVisible leaves a control raw", v);
    i += n;
  }
  if (sqlsift::fuzz::validUtf8(t) && t.find_first_of("\x7f\\") == std::string_view::npos) {
    bool plain = true;
    for (size_t i = 0; i < t.size();) {
      size_t n = decodeStrict(t, i, cp);
      plain = plain && (cp >= 0x20 || cp == '\n' || cp == '\t') && !(cp >= 0x7F && cp <= 0x9F);
      i += n;
    }
    if (plain) check(v == t, "makeVisible changed plain text", t);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkText(text, true);
  checkVisible(text);
  for (size_t k = 1; k < 40 && k < text.size(); ++k) checkText(text.substr(k), false);
  return 0;
}
