// The login over a scripted stream: greeting, auth switch, more-data packets, the public key
// exchange. Input: a mode byte, then the server's bytes. Unless the mode says the greeting is
// in the input too, a canned greeting naming the mode's method comes first, and the input goes
// on with the server's answer to the handshake response (sequence id 2).
//
// Mode bits: 0-1 method (native, caching_sha2, sha256, greeting from the input), 2 no
// password, 3 a database, 4-5 frame size (the maximum, 7, 16 or 64).
//
// Checks: a known error text; the password never leaves in clear; a refused method gets no
// answer; allocations stay in proportion to the input.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/handshake.h"
#include "db/packet.h"
#include "db/stream.h"
#include "db_support.h"

namespace {

using sqlsift::fuzz::check;

// Bytes no hash or encryption would produce by chance.
constexpr std::string_view kPassword = "pw\x7f-7c1e9d0b-clear";

std::string greeting(std::string_view method) {
  std::string g;
  g += '\x0a';
  g += "10.11.6-MariaDB";
  g += '\0';
  g.append("\x2a\x00\x00\x00", 4);  // connection id
  g += "abcdefgh";                  // scramble, first part
  g += '\0';
  const uint32_t caps = 0x001AA289;  // protocol 41, secure connection, plugin auth, ...
  g += static_cast<char>(caps & 0xFF);
  g += static_cast<char>(caps >> 8 & 0xFF);
  g += '\x2d';              // charset
  g.append("\x02\x00", 2);  // status
  g += static_cast<char>(caps >> 16 & 0xFF);
  g += static_cast<char>(caps >> 24 & 0xFF);
  g += '\x15';  // auth data length: 8 + 12 + 1
  g.append(10, '\0');
  g += "ij0123456789";
  g += '\0';
  g.append(method);
  g += '\0';
  return g;
}

// A scripted stream that notes how far the server's bytes were read at each write. Reads give
// one byte at a time, so that the reader takes no byte before it needs it.
class RecordingStream : public sqlsift::db::Stream {
 public:
  explicit RecordingStream(std::shared_ptr<sqlsift::db::Script> script)
      : script_(script), inner_(script) {
    script_->maxRead = 1;
  }
  std::expected<size_t, std::string> read(char* buf, size_t size) override {
    return inner_.read(buf, size);
  }
  std::expected<void, std::string> write(std::string_view data, size_t& sent) override {
    lastWriteAt = script_->pos;
    return inner_.write(data, sent);
  }
  std::optional<std::string> checkIdle() override { return inner_.checkIdle(); }
  void close() override { inner_.close(); }

  size_t lastWriteAt = std::string::npos;

 private:
  std::shared_ptr<sqlsift::db::Script> script_;
  sqlsift::db::ScriptedStream inner_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlsift::fuzz::AllocationWatch::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr size_t kFrames[] = {sqlsift::db::kMaxFrame, 7, 16, 64};
  size_t maxFrame = kFrames[mode >> 4 & 3];

  auto script = std::make_shared<sqlsift::db::Script>();
  constexpr std::string_view kMethods[] = {"mysql_native_password", "caching_sha2_password",
                                           "sha256_password"};
  if ((mode & 3) != 3) {
    uint8_t seq = 0;
    script->input = sqlsift::fuzz::framePacket(greeting(kMethods[mode & 3]), seq, maxFrame);
  }
  script->input.append(rest);

  sqlsift::fuzz::AllocationWatch::arm();
  {
    RecordingStream stream(script);
    sqlsift::db::PacketIO io(stream, maxFrame);
    sqlsift::db::LoginSettings login;
    login.user = "scanner";
    login.password = mode & 4 ? std::string_view() : kPassword;
    login.database = mode & 8 ? std::string_view("shop") : std::string_view();
    auto ok = sqlsift::db::logIn(io, login);
    if (!ok) sqlsift::fuzz::checkClientError(ok.error().message);
    sqlsift::fuzz::note("login", ok ? "ok" : ok.error().message);
    if (!ok && (ok.error().message == "this authentication plugin is not supported" ||
                ok.error().message == "this user requires old password authentication" ||
                ok.error().message == "this user requires clear text authentication")) {
      // A method the client refuses gets no answer: nothing is written once the switch to it
      // has begun to arrive.
      check(stream.lastWriteAt == std::string::npos || stream.lastWriteAt < script->pos,
            "an answer was sent to a refused method");
    }
  }
  sqlsift::fuzz::checkAllocations(sqlsift::fuzz::AllocationWatch::disarm(), script->input.size(),
                                  size);
  // Whatever the server asks for, the password leaves only hashed or encrypted.
  check(script->written.find(kPassword) == std::string::npos, "the password was sent in clear",
        script->written);
  return 0;
}
