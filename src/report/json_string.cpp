#include "report/json_string.h"

#include <algorithm>
#include <array>
#include <cstdint>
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

// Every ASCII byte's escape in a fixed-size slot, so that writing one is a single 8-byte store.
struct Escape {
  char bytes[8] = {};
  uint8_t size = 0;  // 0: the byte stands for itself
};

constexpr std::array<Escape, 128> makeEscapes() {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<Escape, 128> table{};
  for (int c = 0; c < 128; ++c) {
    Escape& e = table[c];
    if (!kShortEscapes[c].empty()) {
      for (char x : kShortEscapes[c]) e.bytes[e.size++] = x;
    } else if (c < 0x20) {
      for (char x : {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}) e.bytes[e.size++] = x;
    }
  }
  return table;
}

constexpr std::array<Escape, 128> kEscapes = makeEscapes();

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

#if defined(__SSE2__)
// The bytes of a 16-byte block that stop a run, as a bit mask.
inline unsigned stopMask(__m128i v, bool valid) {
  const auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
  // Below 0x20 taken without sign; with sign, also everything from 0x80 up.
  const __m128i control =
      valid ? _mm_cmpeq_epi8(_mm_min_epu8(v, set(0x1F)), v) : _mm_cmplt_epi8(v, set(0x20));
  const __m128i high = valid ? _mm_cmpeq_epi8(v, set(0xE2)) : _mm_setzero_si128();
  const __m128i stop = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(control, high),
                   _mm_or_si128(_mm_cmpeq_epi8(v, set('"')), _mm_cmpeq_epi8(v, set('\\')))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, set('<')), _mm_cmpeq_epi8(v, set('>'))),
                   _mm_cmpeq_epi8(v, set('&'))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// Writes the escape, or the bytes, for what begins at s[i]; returns how many bytes it took.
// At most six bytes are kept for each byte taken, and eight are stored.
template <bool kValid>
inline size_t escapeAt(std::string_view s, size_t i, char*& p) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    const Escape& e = kEscapes[c];
    std::memcpy(p, e.bytes, sizeof e.bytes);
    p += e.size;
    return 1;
  }
  const size_t len = kValid ? (c == 0xE2 ? 3 : 1) : utf8SequenceLength(s, i);
  if (len == 0) {
    std::memcpy(p, "\\ufffd", 6);
    p += 6;
    return 1;
  }
  if (len == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
    // U+2028 and U+2029 end a line in JavaScript source, though not in JSON.
    std::memcpy(p, s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
    p += 6;
    return 3;
  }
  std::memcpy(p, s.data() + i, len);
  p += len;
  return len;
}

// What is known of the text being escaped: nothing yet (ASCII so far, stop at the first byte
// above 0x7F), that it is valid UTF-8, or that it is not (each sequence checked).
enum class Text { kAsciiSoFar, kValid, kUnchecked };

// Escapes s[i, end) (a sequence that begins before end may run past it) into p, which has room
// for six bytes per byte and 16 more. Each block of 16 bytes is stored whole first and kept as
// far as its first byte that needs a look. With kAsciiSoFar it stops at the first byte above
// 0x7F, i left there.
template <Text kText>
char* escapeRange(std::string_view s, size_t& i, size_t end, char* p) {
  constexpr bool kValid = kText == Text::kValid;
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
#if defined(__SSE2__)
  while (i + 16 <= end) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    const unsigned mask = stopMask(v, kValid);
    if (mask == 0) {
      i += 16;
      p += 16;
      continue;
    }
    const size_t run = static_cast<size_t>(__builtin_ctz(mask));
    i += run;
    p += run;
    if (kText == Text::kAsciiSoFar && !ascii(s[i])) return p;
    i += escapeAt<kValid>(s, i, p);
  }
#endif
  const std::array<bool, 256>& stop = kValid ? kStop.valid : kStop.unchecked;
  while (i < end) {
    if (stop[static_cast<unsigned char>(s[i])]) {
      if (kText == Text::kAsciiSoFar && !ascii(s[i])) return p;
      i += escapeAt<kValid>(s, i, p);
    } else {
      *p++ = s[i++];
    }
  }
  return p;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  // Written in chunks into room for the worst case (six bytes for each byte), so that no check
  // of the capacity stands between two escapes.
  constexpr size_t kChunk = 16 << 10;
  // Room for the text unescaped and one chunk's worst case, so that a long text is not copied
  // to a bigger buffer again and again as it grows.
  const size_t room = out.size() + s.size() + 6 * (std::min(s.size(), kChunk) + 3) + 32;
  if (out.capacity() < room) out.reserve(std::max(room, 2 * out.capacity()));
  // ASCII needs no look at its sequences, and most members are ASCII. From the first byte above
  // 0x7F on, valid text (the usual case) lets every such byte but one through in runs.
  Text text = Text::kAsciiSoFar;
  size_t i = 0;
  while (i < s.size()) {
    const size_t chunkEnd = std::min(s.size(), i + kChunk);
    const size_t start = out.size();
    out.resize_and_overwrite(start + 6 * (chunkEnd - i + 3) + 16, [&](char* buf, size_t) {
      char* p = buf + start;
      if (text == Text::kAsciiSoFar) {
        p = escapeRange<Text::kAsciiSoFar>(s, i, chunkEnd, p);
        if (i < chunkEnd) text = isValidUtf8(s.substr(i)) ? Text::kValid : Text::kUnchecked;
      }
      if (text == Text::kValid) p = escapeRange<Text::kValid>(s, i, chunkEnd, p);
      if (text == Text::kUnchecked) p = escapeRange<Text::kUnchecked>(s, i, chunkEnd, p);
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
