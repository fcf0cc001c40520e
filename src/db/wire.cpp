/*
 * Decodes and builds the basic fields of MySQL packets, and turns failures into errors with fixed
 * texts. A Reader checks the length of each field before it advances pos_, and the packet parsers
 * chain its getters in wire order, stopping at the first that fails. The put functions append the
 * matching encodings to the caller's string. Strings that a Reader hands out are views into the
 * payload, so the payload's bytes must outlive them.
 */
#include "db/wire.h"

#include "db/log_sink.h"

namespace sqlsift::db {

Error malformedPacket(std::string_view what) {
  logLine("mysql: malformed packet: " + std::string(what));
  return Error{std::string(kMalformedPacket)};
}

// The text differs from kBadConnection, so isBadConnection is false for this error.
Error lostConnection(std::string_view reason) {
  logLine("mysql: connection lost: " + std::string(reason));
  return Error{std::string(kInvalidConnection)};
}

bool Reader::fixed(size_t n, uint64_t& v) {
  if (remaining() < n) return false;
  v = 0;
  for (size_t i = 0; i < n; ++i) {
    // The cast to uint8_t keeps a byte of 0x80 or more from sign-extending over the higher bytes.
    // Bytes 2C 01 give 0x2C | 0x01 << 8 = 300.
    v |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
  }
  pos_ += n;
  return true;
}

bool Reader::u8(uint8_t& v) {
  uint64_t x;
  if (!fixed(1, x)) return false;
  v = static_cast<uint8_t>(x);
  return true;
}

bool Reader::u16(uint16_t& v) {
  uint64_t x;
  if (!fixed(2, x)) return false;
  v = static_cast<uint16_t>(x);
  return true;
}

bool Reader::u32(uint32_t& v) {
  uint64_t x;
  if (!fixed(4, x)) return false;
  v = static_cast<uint32_t>(x);
  return true;
}

bool Reader::u64(uint64_t& v) { return fixed(8, v); }

bool Reader::bytes(size_t n, std::string_view& v) {
  if (remaining() < n) return false;
  v = data_.substr(pos_, n);
  pos_ += n;
  return true;
}

bool Reader::skip(size_t n) {
  if (remaining() < n) return false;
  pos_ += n;
  return true;
}

bool Reader::nulString(std::string_view& v) {
  size_t end = data_.find('\0', pos_);
  if (end == std::string_view::npos) return false;
  v = data_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return true;
}

bool Reader::lenencInt(uint64_t& v) {
  if (atEnd()) return false;
  uint8_t first = static_cast<uint8_t>(data_[pos_]);
  size_t width = first < 0xFB ? 0 : first == 0xFC ? 2 : first == 0xFD ? 3 : first == 0xFE ? 8 : 9;
  if (width == 9) return false;  // 0xFB is NULL, 0xFF is not an integer
  if (width == 0) {
    v = first;
    ++pos_;
    return true;
  }
  // Marker and value are checked together before pos_ moves, so fixed() below cannot fail with the
  // marker already consumed.
  if (remaining() < 1 + width) return false;
  ++pos_;
  return fixed(width, v);
}

bool Reader::lenencValue(std::optional<std::string_view>& v) {
  // NULL has to be caught first, as lenencInt rejects 0xFB.
  if (!atEnd() && static_cast<uint8_t>(data_[pos_]) == 0xFB) {
    ++pos_;
    v.reset();
    return true;
  }
  std::string_view s;
  if (!lenencString(s)) return false;
  v = s;
  return true;
}

bool Reader::lenencString(std::string_view& v) {
  size_t start = pos_;
  uint64_t n;
  if (!lenencInt(n)) return false;
  // Compared in 64 bits, before the cast to size_t. The length prefix is already consumed here, so
  // a failure puts pos_ back.
  if (n > remaining()) {
    pos_ = start;
    return false;
  }
  return bytes(static_cast<size_t>(n), v);
}

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putLenencInt(std::string& out, uint64_t v) {
  auto put = [&](uint8_t marker, int width) {
    out.push_back(static_cast<char>(marker));
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // 0xFB and above are markers as a first byte, so 250 is the last one-byte value; 251 becomes FC
  // FB 00.
  if (v < 0xFB) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    put(0xFC, 2);
  } else if (v <= 0xFFFFFF) {
    put(0xFD, 3);
  } else {
    put(0xFE, 8);
  }
}

void putLenencString(std::string& out, std::string_view s) {
  putLenencInt(out, s.size());
  out.append(s);
}

Error serverError(std::string_view payload) {
  Reader r(payload);
  uint8_t header;
  uint16_t code;
  if (!r.u8(header) || header != kErrHeader || !r.u16(code)) {
    return malformedPacket("error packet too short");
  }
  std::string_view state;
  // The SQL state is optional: "#" and five characters. Without the "#", everything after the code
  // is message text.
  if (!r.atEnd() && r.rest()[0] == '#') {
    if (!r.skip(1) || !r.bytes(5, state)) return malformedPacket("error packet too short");
  }
  std::string text = "Error " + std::to_string(code);
  if (!state.empty()) text += " (" + std::string(state) + ")";
  text += ": ";
  text += r.rest();
  return Error{text};
}

std::optional<OkPacket> parseOk(std::string_view payload) {
  Reader r(payload);
  uint8_t header;
  OkPacket ok;
  if (!r.u8(header) || !r.lenencInt(ok.affectedRows) || !r.lenencInt(ok.lastInsertId) ||
      !r.u16(ok.status) || !r.u16(ok.warnings)) {
    return std::nullopt;
  }
  return ok;
}

uint16_t eofStatus(std::string_view payload) {
  Reader r(payload);
  uint8_t header;
  uint16_t warnings = 0, status = 0;
  // The warning count comes first on the wire and is read only to reach the status.
  if (r.u8(header) && r.u16(warnings) && r.u16(status)) return status;
  return 0;
}

}  // namespace sqlsift::db
