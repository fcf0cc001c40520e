// The packet layer over a scripted stream with small frames and short reads, checked against a
// plain model of the framing. Input: maximum frame size, read size, write-failure point, the
// number of operation bytes, flags, the operations, then the server's bytes. Flag bit 0: the
// server's bytes hold runs (see expandRuns), so that large packets and buffer growth are tried.
//
// Each operation byte: low two bits 0 or 3 read a packet, 1 writes a packet of (byte >> 2)
// bytes, 2 restarts the sequence as a new command does.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/packet.h"
#include "db/stream.h"
#include "db_support.h"

namespace {

using sqlsift::fuzz::check;

// The framing as the protocol states it, one frame at a time.
class Model {
 public:
  Model(std::string_view in, size_t maxFrame, size_t writeRoom)
      : in_(in), maxFrame_(maxFrame), writeRoom_(writeRoom) {}

  // The payload, or the error text.
  bool read(std::string& payload, std::string& error) {
    payload.clear();
    if (failed_) return fault(error, "invalid connection");
    for (;;) {
      if (in_.size() - pos_ < 4) return fault(error, "invalid connection");
      auto h = [&](size_t k) { return static_cast<uint8_t>(in_[pos_ + k]); };
      size_t length = h(0) | h(1) << 8 | h(2) << 16;
      if (h(3) != seq_ || length > maxFrame_) return fault(error, "malformed packet");
      ++seq_;
      if (in_.size() - pos_ - 4 < length) return fault(error, "invalid connection");
      payload.append(in_.substr(pos_ + 4, length));
      pos_ += 4 + length;
      if (length < maxFrame_) return true;
    }
  }

  // The bytes a write puts on the stream, or the error text.
  bool write(std::string_view payload, std::string& framed, std::string& error) {
    framed.clear();
    if (failed_) return fault(error, "invalid connection");
    framed = sqlsift::fuzz::framePacket(payload, seq_, maxFrame_);
    if (framed.size() <= writeRoom_) {
      writeRoom_ -= framed.size();
      return true;
    }
    framed.resize(writeRoom_);
    bool nothingSent = writeRoom_ == 0;
    writeRoom_ = 0;
    return fault(error, nothingSent ? "bad connection" : "invalid connection");
  }

  void resetSequence() { seq_ = 0; }

 private:
  bool fault(std::string& error, const char* text) {
    failed_ = true;
    error = text;
    return false;
  }

  std::string_view in_;
  size_t pos_ = 0;
  uint8_t seq_ = 0;
  bool failed_ = false;
  size_t maxFrame_;
  size_t writeRoom_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlsift::fuzz::AllocationWatch::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Frames of 1 to 32 bytes, or the protocol's own maximum.
  size_t maxFrame = data[0] == 0xFF ? sqlsift::db::kMaxFrame : data[0] % 32 + 1;
  size_t maxRead = data[1] == 0 ? std::string::npos : size_t{data[1]} * data[1] * 4;
  size_t writeRoom = data[2] == 0xFF ? std::string::npos : size_t{data[2]} * 4;
  size_t opCount = data[3] % 16 + 1;
  bool runs = data[4] & 1;
  input.remove_prefix(5);
  std::string_view ops = input.substr(0, opCount);
  input.remove_prefix(ops.size());
  if (ops.empty()) return 0;
  std::string expanded;
  if (runs) {
    expanded = sqlsift::fuzz::expandRuns(input);
    input = expanded;
  }

  sqlsift::fuzz::AllocationWatch::arm();
  {
    auto script = std::make_shared<sqlsift::db::Script>();
    script->input.assign(input);
    script->maxRead = maxRead;
    script->writeFailAfter = writeRoom;
    sqlsift::db::ScriptedStream stream(script);
    sqlsift::db::PacketIO io(stream, maxFrame);
    Model model(input, maxFrame, writeRoom);

    std::string want, error, framed;
    std::string written;
    // Every operation in turn, round and round, until the connection fails.
    for (size_t step = 0; step < 256; ++step) {
      uint8_t op = static_cast<uint8_t>(ops[step % ops.size()]);
      switch (op & 3) {
        case 2:
          io.resetSequence();
          model.resetSequence();
          continue;
        case 1: {
          std::string payload(op >> 2, static_cast<char>(step));
          bool modelOk = model.write(payload, framed, error);
          written += framed;
          auto got = io.write(payload);
          check(got.has_value() == modelOk, "write differs from the model", error);
          if (!got) check(got.error().message == error, "write error differs", got.error().message);
          check(script->written == written, "written bytes differ from the model");
          continue;
        }
        default: {
          bool modelOk = model.read(want, error);
          auto got = io.read();
          check(got.has_value() == modelOk, "read differs from the model", error);
          sqlsift::fuzz::note("read", got ? std::to_string(got->size()) +
                                                " bytes: " + std::string(got->substr(0, 64))
                                          : got.error().message);
          if (got) {
            check(*got == want, "payload differs from the model", *got);
          } else {
            check(got.error().message == error, "read error differs", got.error().message);
          }
        }
      }
      if (io.failed()) break;
    }
  }
  sqlsift::fuzz::checkAllocations(sqlsift::fuzz::AllocationWatch::disarm(), input.size(), size);
  return 0;
}
