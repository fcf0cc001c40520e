#pragma once

// Helpers shared by the fuzz targets: an independent strict UTF-8 decoder for the oracles, a
// check that fails the run with a message, and a watch on the largest single allocation.

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace sqlsift::fuzz {

// Ends the run as a crash, so that libFuzzer saves the input. The text goes out through the
// sanitizer's report channel, which still reaches the terminal when the fuzzer runs with the
// target's standard error closed (-close_fd_mask=2, to keep the client's log lines out).
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::string text = "FUZZ CHECK FAILED: " + std::string(what);
  if (!detail.empty()) {
    text += "\n  detail (" + std::to_string(detail.size()) + " bytes): ";
    for (unsigned char c : detail.substr(0, 512)) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        text += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        text += hex;
      }
    }
  }
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

// With SQLSIFT_FUZZ_VERBOSE set, targets say what each input led to: for checking that the
// seeds reach what they are meant to, and for reading a reproducer.
inline bool verbose() {
  static const bool on = std::getenv("SQLSIFT_FUZZ_VERBOSE") != nullptr;
  return on;
}

inline void note(std::string_view what, std::string_view detail = {}) {
  if (!verbose()) return;
  std::fprintf(stderr, "fuzz: %.*s%s%.*s\n", static_cast<int>(what.size()), what.data(),
               detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Length of the strict UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF) at s[i], or 0 when none begins there. Written from the code point ranges rather than
// from the lead-byte tables the library uses, so the two can be compared. `cp` gets the value.
inline size_t decodeStrict(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(s[i + k]); };
  uint32_t c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  uint32_t v, min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = v << 6 | (b(k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  cp = v;
  return len;
}

inline bool validUtf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decodeStrict(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Watches the size of the largest single allocation between arm() and disarm(). The parsers
// must never allocate on the word of a length field: whatever they take stays in proportion to
// the bytes that actually arrived.
class AllocationWatch {
 public:
  static void install() {
    static bool installed = false;
    if (!installed) {
      __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
      installed = true;
    }
  }
  static void arm() {
    largest() = 0;
    armed() = true;
  }
  static size_t disarm() {
    armed() = false;
    return largest();
  }

 private:
  static bool& armed() {
    static bool a = false;
    return a;
  }
  static size_t& largest() {
    static size_t l = 0;
    return l;
  }
  static void onMalloc(const volatile void*, size_t size) {
    if (armed() && size > largest()) largest() = size;
  }
  static void onFree(const volatile void*) {}
};

}  // namespace sqlsift::fuzz
