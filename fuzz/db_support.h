#pragma once

// What the MySQL client targets share: the client's error texts, framing of canned packets, and
// the allocation bound that any input must respect.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"

namespace sqlsift::fuzz {

inline bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The fixed texts the client gives for any fault; only the server's own error message, the
// name of a requested file and the counts of arguments vary.
inline bool knownClientError(std::string_view m) {
  for (std::string_view fixed : {
           "bad connection",
           "invalid connection",
           "malformed packet",
           "this authentication plugin is not supported",
           "this user requires old password authentication",
           "this user requires clear text authentication",
           "MySQL server does not support required protocol 41+",
           "the password cannot be encrypted with the server's public key",
       }) {
    if (m == fixed) return true;
  }
  constexpr std::string_view kVersion = "unsupported protocol version ";
  constexpr std::string_view kVersionEnd = ". Version 10 or higher is required";
  if (m.starts_with(kVersion) && m.ends_with(kVersionEnd) &&
      m.size() > kVersion.size() + kVersionEnd.size()) {
    return allDigits(m.substr(kVersion.size(), m.size() - kVersion.size() - kVersionEnd.size()));
  }
  // "Error %d (%s): %s" with a five-byte SQL state, or "Error %d: %s".
  if (m.starts_with("Error ")) {
    std::string_view rest = m.substr(6);
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) {
      ++digits;
    }
    if (digits == 0 || digits > 5) return false;
    rest.remove_prefix(digits);
    if (rest.starts_with(": ")) return true;
    return rest.size() >= 10 && rest.substr(0, 2) == " (" && rest.substr(7, 3) == "): ";
  }
  if (m.starts_with("the server asked for the local file '") && m.ends_with("': it was not sent")) {
    return true;
  }
  if (m.starts_with("expected ")) {
    size_t comma = m.find(" arguments, got ");
    return comma != std::string_view::npos && allDigits(m.substr(9, comma - 9)) &&
           allDigits(m.substr(comma + 16));
  }
  return false;
}

inline void checkClientError(std::string_view m) {
  check(knownClientError(m), "error text that is none of the client's", m);
}

// One packet as frames of at most maxFrame bytes with sequence ids from `seq` on; a payload
// that fills its last frame is followed by an empty one.
inline std::string framePacket(std::string_view payload, uint8_t& seq, size_t maxFrame) {
  std::string out;
  for (;;) {
    size_t n = payload.size() < maxFrame ? payload.size() : maxFrame;
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8 & 0xFF);
    out += static_cast<char>(n >> 16 & 0xFF);
    out += static_cast<char>(seq++);
    out.append(payload.substr(0, n));
    payload.remove_prefix(n);
    if (n < maxFrame) return out;
  }
}

// Streams far larger than an input, for the paths that only large results take (the read
// buffer compacted and grown, packets joined from many frames): the bytes as they are, except
// that 0xF5 followed by lo, hi and c stands for (lo + 256 * hi) * 64 copies of c, or for one c
// when lo and hi are zero (so 0xF5 itself can be written). At most kMaxExpanded bytes come out.
inline constexpr uint8_t kRunEscape = 0xF5;
inline constexpr size_t kMaxExpanded = 512 << 10;  // twice the read buffer

inline std::string expandRuns(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size() && out.size() < kMaxExpanded; ++i) {
    if (static_cast<uint8_t>(in[i]) != kRunEscape || in.size() - i < 4) {
      out += in[i];
      continue;
    }
    size_t count = (static_cast<uint8_t>(in[i + 1]) | static_cast<uint8_t>(in[i + 2]) << 8) * 64;
    if (count == 0) count = 1;
    out.append(std::min(count, kMaxExpanded - out.size()), in[i + 3]);
    i += 3;
  }
  return out;
}

// The packet reader starts with a 256 KiB buffer and grows it only once that many bytes did
// arrive; everything else a parser keeps is a copy or a small record per packet. So no single
// allocation needs to pass the buffer plus a small multiple of the input.
// A stream of `streamSize` bytes made from an input of `inputSize` bytes: the buffer may grow
// to twice the bytes delivered, a payload may be copied once (the text of a server's error),
// and each packet may add a small record; the number of packets is bounded by the input,
// since a run of one byte holds no further headers.
inline size_t allocationBound(size_t streamSize, size_t inputSize) {
  constexpr size_t kBuffer = 256 * 1024;
  return (streamSize > kBuffer / 2 ? 2 * streamSize : kBuffer) + streamSize + 64 * 1024 +
         16 * inputSize;
}

inline void checkAllocations(size_t largest, size_t streamSize, size_t inputSize) {
  if (largest > allocationBound(streamSize, inputSize)) {
    fail("allocation of " + std::to_string(largest) + " bytes for a stream of " +
         std::to_string(streamSize) + " bytes");
  }
}

}  // namespace sqlsift::fuzz
