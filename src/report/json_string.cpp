#include "report/json_string.h"

#include <array>
#include <cstring>

#include "text/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sqlsift {
namespace {

// The escapes of the ASCII bytes that have one of their own; other bytes below 0x20 are
// written as \u00XX.
constexpr std::array<std::string_view, 128> makeShortEscapes() {
  std::array<std::string_view, 128> e{};
  e['"'] = "\\\"";
  e['\\'] = "\\\\";
  e['\b'] = "\\b";
  e['\t'] = "\\t";
  e['\n'] = "\\n";
  e['\f'] = "\\f";
  e['\r'] = "\\r";
  // Escaped so that the document can be embedded in HTML as it is.
  e['<'] = "\\u003c";
  e['>'] = "\\u003e";
  e['&'] = "\\u0026";
  return e;
}

constexpr std::array<std::string_view, 128> kShortEscapes = makeShortEscapes();

// Whether a byte stops a run of bytes copied as they are. In text known to be valid UTF-8 only
// 0xE2 among the bytes above 0x7F does (it may begin U+2028 or U+2029); otherwise every one of
// them does, to be checked sequence by sequence.
struct StopBytes {
  std::array<bool, 256> valid{};
  std::array<bool, 256> unchecked{};
};

constexpr StopBytes makeStopBytes() {
  StopBytes s;
  for (int c = 0; c < 0x80; ++c) {
    const bool escaped = c < 0x20 || !kShortEscapes[c].empty();
    s.valid[c] = escaped;
    s.unchecked[c] = escaped;
  }
  for (int c = 0x80; c < 0x100; ++c) s.unchecked[c] = true;
  s.valid[0xE2] = true;
  return s;
}

constexpr StopBytes kStop = makeStopBytes();

// The length of the run at the start of s[0, n) that is copied as it is.
size_t plainRun(const char* s, size_t n, bool valid) {
  size_t i = 0;
#if defined(__SSE2__)
  const auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Below 0x20 taken without sign; with sign, also everything from 0x80 up.
    const __m128i control = valid ? _mm_cmpeq_epi8(_mm_min_epu8(v, set(0x1F)), v)
                                  : _mm_cmplt_epi8(v, set(0x20));
    const __m128i high = valid ? _mm_cmpeq_epi8(v, set(0xE2)) : _mm_setzero_si128();
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(control, high),
                     _mm_or_si128(_mm_cmpeq_epi8(v, set('"')), _mm_cmpeq_epi8(v, set('\\')))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, set('<')), _mm_cmpeq_epi8(v, set('>'))),
                     _mm_cmpeq_epi8(v, set('&'))));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
#endif
  const std::array<bool, 256>& stop = valid ? kStop.valid : kStop.unchecked;
  while (i < n && !stop[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Writes the escape, or the bytes, for what begins at s[i]; returns how many bytes it took.
// At most six bytes are written for each byte taken.
size_t escapeAt(std::string_view s, size_t i, bool valid, char*& p) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (!kShortEscapes[c].empty()) {
      p = put(p, kShortEscapes[c]);
    } else {
      p = put(p, "\\u00");
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
    }
    return 1;
  }
  const size_t len = valid ? (c == 0xE2 ? 3 : 1) : utf8SequenceLength(s, i);
  if (len == 0) {
    p = put(p, "\\ufffd");
    return 1;
  }
  if (len == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
    // U+2028 and U+2029 end a line in JavaScript source, though not in JSON.
    p = put(p, s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    return 3;
  }
  p = put(p, s.substr(i, len));
  return len;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  // Valid text, the usual case, lets every byte above 0x7F but one through in runs.
  const bool valid = isValidUtf8(s);
  out += '"';
  // Written in chunks into room for the worst case (six bytes for each byte), so that no check
  // of the capacity stands between two escapes.
  constexpr size_t kChunk = 16 << 10;
  size_t i = 0;
  while (i < s.size()) {
    const size_t chunkEnd = std::min(s.size(), i + kChunk);
    const size_t start = out.size();
    out.resize_and_overwrite(start + 6 * (chunkEnd - i + 3), [&](char* buf, size_t) {
      char* p = buf + start;
      while (i < chunkEnd) {
        const size_t run = plainRun(s.data() + i, chunkEnd - i, valid);
        std::memcpy(p, s.data() + i, run);
        p += run;
        i += run;
        if (i < chunkEnd) i += escapeAt(s, i, valid, p);
      }
      return static_cast<size_t>(p - buf);
    });
  }
  out += '"';
}

std::string jsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendJsonString(out, s);
  return out;
}

}  // namespace sqlsift
