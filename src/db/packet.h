#pragma once

// Framing: each frame is a 3-byte little-endian length, a sequence id and that many payload
// bytes. A payload of the maximum frame size or longer is split across frames; a frame shorter
// than the maximum ends the packet, so a payload that is an exact multiple of the maximum is
// followed by an empty frame.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "db/held_buffer.h"
#include "db/stream.h"
#include "error.h"

namespace sqlsift::db {

inline constexpr size_t kMaxFrame = 0xFFFFFF;

class PacketIO {
 public:
  // `stream` must stay live while this object is in use. Tests pass small frame sizes.
  explicit PacketIO(Stream& stream, size_t maxFrame = kMaxFrame);
  PacketIO(const PacketIO&) = delete;
  PacketIO& operator=(const PacketIO&) = delete;

  // Reads the next packet and returns its payload, joined from its frames. The view points into
  // the read buffer and stays valid until the next read, or while the buffer is held. A stream
  // that ends or fails gives "invalid connection"; a frame out of sequence gives "malformed
  // packet".
  std::expected<std::string_view, Error> read();

  // Keeps the buffer that the last payload lies in: from now on, room is made for later
  // packets in fresh memory, never by moving bytes within this buffer.
  const HeldBuffer& holdBuffer();

  // Writes one packet with the next sequence ids. A write of which no byte left gives "bad
  // connection" (nothing reached the server, so the command may be tried elsewhere); one that
  // failed part-way gives "invalid connection".
  std::expected<void, Error> write(std::string_view payload);

  // From now on reads and writes go to `stream` (the TLS session over the old one), which must
  // stay live while this object is in use. Only between packets, with no byte unread.
  void switchStream(Stream& stream) { stream_ = &stream; }

  // Each command starts its exchange at sequence id 0.
  void resetSequence() { sequence_ = 0; }

  // Bytes that arrived but were not read as packets yet.
  bool hasUnreadBytes() const { return end_ > next_; }

  // True after a read or write failed; the connection cannot be used any more.
  bool failed() const { return failed_; }

  // The read buffer's size: it grows only with bytes that arrived, whatever a header claims.
  size_t bufferCapacity() const { return cap_; }

 private:
  // Makes sure that at least `need` bytes from start_ on are in the buffer.
  std::expected<void, Error> fill(size_t need);
  // Moves [start_, end_) to the front of a buffer of `capacity` bytes: this one, or a fresh one
  // when this one is held or of another size.
  void rebase(size_t capacity);
  std::expected<uint32_t, Error> frameHeader(size_t at);

  Stream* stream_;
  size_t maxFrame_;
  uint8_t sequence_ = 0;
  bool failed_ = false;
  std::shared_ptr<char[]> buf_;
  size_t cap_ = 0;
  HeldBuffer held_;  // empty while nobody holds buf_
  size_t start_ = 0;  // first byte of the packet being read
  size_t next_ = 0;   // first byte after the last packet handed out
  size_t end_ = 0;    // end of the bytes received
  size_t lastLength_ = 0;  // the last payload's length
  std::string out_;
};

}  // namespace sqlsift::db
