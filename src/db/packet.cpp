#include "db/packet.h"

#include <algorithm>
#include <cstring>

#include "db/log_sink.h"
#include "db/wire.h"

namespace sqlsift::db {
namespace {

constexpr size_t kInitialBuffer = 256 * 1024;
// Reads go into at least this much free room, so that rows come in large chunks.
constexpr size_t kMinRead = 64 * 1024;

}  // namespace

PacketIO::PacketIO(Stream& stream, size_t maxFrame)
    : stream_(&stream),
      maxFrame_(std::clamp<size_t>(maxFrame, 1, kMaxFrame)),
      buf_(std::make_shared_for_overwrite<char[]>(kInitialBuffer)),
      cap_(kInitialBuffer) {}

void PacketIO::rebase(size_t capacity) {
  const size_t kept = end_ - start_;
  if (held_.owner || capacity != cap_) {
    std::shared_ptr<char[]> fresh = std::make_shared_for_overwrite<char[]>(capacity);
    std::memcpy(fresh.get(), buf_.get() + start_, kept);
    buf_ = std::move(fresh);
    cap_ = capacity;
    held_ = HeldBuffer();
  } else {
    std::memmove(buf_.get(), buf_.get() + start_, kept);
  }
  end_ = kept;
  next_ -= std::min(next_, start_);
  start_ = 0;
}

std::expected<void, Error> PacketIO::fill(size_t need) {
  while (end_ - start_ < need) {
    if (cap_ - end_ < kMinRead && start_ > 0) {
      // In place; or, when the buffer is held, into fresh memory sized for this packet and
      // for one a quarter longer than the last: packets of a size come in runs, and one long
      // packet must not make every later buffer as long.
      const size_t wanted = std::max(need, lastLength_ + lastLength_ / 4) + kMinRead;
      rebase(held_.owner ? std::clamp(wanted, kInitialBuffer, std::max(cap_, kInitialBuffer))
                         : cap_);
    }
    if (end_ == cap_) {
      // The buffer is full of bytes that did arrive: growing now at most doubles what was
      // delivered, whatever length a header claimed.
      rebase(std::min(cap_ * 2, std::max(need, cap_ + kMinRead)));
    }
    auto n = stream_->read(buf_.get() + end_, cap_ - end_);
    if (!n || *n == 0) {
      failed_ = true;
      return std::unexpected(lostConnection(n ? "unexpected end of stream" : n.error()));
    }
    end_ += *n;
  }
  return {};
}

const HeldBuffer& PacketIO::holdBuffer() {
  if (!held_.owner) held_ = HeldBuffer{buf_, cap_};
  return held_;
}

// Reads the frame header at offset `at` from start_ and returns the frame's length.
std::expected<uint32_t, Error> PacketIO::frameHeader(size_t at) {
  if (auto ok = fill(at + 4); !ok) return std::unexpected(ok.error());
  const auto* h = reinterpret_cast<const uint8_t*>(buf_.get() + start_ + at);
  uint32_t length = h[0] | (h[1] << 8) | (h[2] << 16);
  if (h[3] != sequence_) {
    failed_ = true;
    return std::unexpected(malformedPacket("sequence id " + std::to_string(h[3]) + ", expected " +
                                           std::to_string(sequence_)));
  }
  if (length > maxFrame_) {
    failed_ = true;
    return std::unexpected(malformedPacket("frame of " + std::to_string(length) +
                                           " bytes, more than " + std::to_string(maxFrame_)));
  }
  ++sequence_;
  return length;
}

std::expected<std::string_view, Error> PacketIO::read() {
  if (failed_) return std::unexpected(Error{std::string(kInvalidConnection)});
  start_ = next_;
  auto first = frameHeader(0);
  if (!first) return std::unexpected(first.error());
  size_t length = *first;
  size_t frame = length;
  // Later frames are joined in place: each header is cut out of the buffer, so the payload
  // stays one contiguous range that starts after the first header.
  while (frame == maxFrame_) {
    if (auto ok = fill(4 + length); !ok) return std::unexpected(ok.error());
    auto more = frameHeader(4 + length);
    if (!more) return std::unexpected(more.error());
    char* header = buf_.get() + start_ + 4 + length;
    std::memmove(header, header + 4, end_ - (start_ + 4 + length + 4));
    end_ -= 4;
    frame = *more;
    length += frame;
  }
  if (auto ok = fill(4 + length); !ok) return std::unexpected(ok.error());
  next_ = start_ + 4 + length;
  lastLength_ = length;
  return std::string_view(buf_.get() + start_ + 4, length);
}

std::expected<void, Error> PacketIO::write(std::string_view payload) {
  if (failed_) return std::unexpected(Error{std::string(kInvalidConnection)});
  out_.clear();
  for (;;) {
    size_t frame = std::min(payload.size(), maxFrame_);
    out_.push_back(static_cast<char>(frame & 0xFF));
    out_.push_back(static_cast<char>((frame >> 8) & 0xFF));
    out_.push_back(static_cast<char>((frame >> 16) & 0xFF));
    out_.push_back(static_cast<char>(sequence_++));
    out_.append(payload.substr(0, frame));
    payload.remove_prefix(frame);
    if (frame < maxFrame_) break;
  }
  size_t sent = 0;
  auto ok = stream_->write(out_, sent);
  if (out_.capacity() > kInitialBuffer) std::string().swap(out_);
  if (!ok) {
    failed_ = true;
    if (sent == 0) {
      logLine("mysql: " + ok.error() + " (nothing was sent)");
      return std::unexpected(Error{std::string(kBadConnection)});
    }
    return std::unexpected(lostConnection(ok.error()));
  }
  return {};
}

}  // namespace sqlsift::db
