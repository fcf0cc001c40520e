#pragma once

// The protocol's basic encodings: little-endian integers, length-encoded integers and strings,
// and the generic OK, ERR and EOF packets. Also the client's error texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift::db {

// A connection that turned out bad before a command could be sent: the handle tries again.
inline constexpr std::string_view kBadConnection = "bad connection";
inline constexpr std::string_view kInvalidConnection = "invalid connection";
inline constexpr std::string_view kMalformedPacket = "malformed packet";
inline constexpr std::string_view kUnsupportedPlugin =
    "this authentication plugin is not supported";

inline bool isBadConnection(const Error& e) { return e.message == kBadConnection; }

// "malformed packet", after a diagnostic line that says what did not fit.
Error malformedPacket(std::string_view what);

// "invalid connection", after a diagnostic line with the system's reason.
Error lostConnection(std::string_view reason);

// A bounds-checked reader over one payload. Every getter returns false, and moves nothing,
// when the payload holds too few bytes.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool atEnd() const { return pos_ == data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  std::string_view rest() const { return data_.substr(pos_); }
  size_t pos() const { return pos_; }

  bool u8(uint8_t& v);
  bool u16(uint16_t& v);
  bool u32(uint32_t& v);
  bool u64(uint64_t& v);
  bool fixed(size_t n, uint64_t& v);  // n <= 8 bytes, little-endian
  bool bytes(size_t n, std::string_view& v);
  bool skip(size_t n);
  // Up to the next zero byte, which is consumed.
  bool nulString(std::string_view& v);
  // A length-encoded integer; 0xFB (the NULL marker) is not a valid integer here.
  bool lenencInt(uint64_t& v);
  // A length-encoded string, or NULL (0xFB) as an empty optional.
  bool lenencValue(std::optional<std::string_view>& v);
  bool lenencString(std::string_view& v);

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

void putU16(std::string& out, uint16_t v);
void putU32(std::string& out, uint32_t v);
void putLenencInt(std::string& out, uint64_t v);
void putLenencString(std::string& out, std::string_view s);

inline constexpr uint8_t kOkHeader = 0x00;
inline constexpr uint8_t kEofHeader = 0xFE;
inline constexpr uint8_t kErrHeader = 0xFF;
inline constexpr uint8_t kLocalInfileHeader = 0xFB;
inline constexpr uint16_t kStatusMoreResults = 0x0008;
// The server keeps the rows of a prepared statement for COM_STMT_FETCH; this client never opens
// such a cursor, so it would wait for rows that are not coming.
inline constexpr uint16_t kStatusCursorExists = 0x0040;
// The length of the fixed-size fields at the end of a column definition.
inline constexpr uint64_t kColumnFixedFields = 0x0C;

inline uint8_t firstByte(std::string_view p) { return p.empty() ? 0 : static_cast<uint8_t>(p[0]); }
inline bool isErr(std::string_view p) { return firstByte(p) == kErrHeader; }
// An EOF packet; a row whose first value is 16 MiB or longer also starts with 0xFE, but is
// never shorter than 9 bytes.
inline bool isEof(std::string_view p) { return firstByte(p) == kEofHeader && p.size() < 9; }

// The server's error as "Error %d (%s): %s", or "Error %d: %s" without SQL state; a packet too
// short to hold an error number gives "malformed packet".
Error serverError(std::string_view payload);

struct OkPacket {
  uint64_t affectedRows = 0;
  uint64_t lastInsertId = 0;
  uint16_t status = 0;
  uint16_t warnings = 0;
};
std::optional<OkPacket> parseOk(std::string_view payload);

// The status flags of an EOF packet (0 for the short form without them).
uint16_t eofStatus(std::string_view payload);

}  // namespace sqlsift::db
