// The login over a scripted stream: greeting, auth switch, more-data packets, the public key
// exchange. Input: a mode byte, then the server's bytes. Unless the mode says the greeting is
// in the input too, a canned greeting naming the mode's method comes first, and the input goes
// on with the server's answer to the handshake response (sequence id 2).
//
// Mode bits: 0-1 method (native, caching_sha2, sha256, greeting from the input), 2 no
// password, 3 a database, 4-5 frame size (the maximum, 7, 16 or 64).
//
// Checks: a known error text; the password never leaves in clear; a refused method gets no
// answer; the handshake response asks for nothing more whatever the greeting offered;
// allocations stay in proportion to the input.

#include <algorithm>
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

// The payload of the first packet the client wrote, joined from its frames.
std::string firstPacket(std::string_view written, size_t maxFrame) {
  std::string payload;
  while (written.size() >= 4) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(written[k]); };
    size_t length = b(0) | b(1) << 8 | b(2) << 16;
    payload.append(written.substr(4, length));
    written.remove_prefix(std::min(written.size(), 4 + length));
    if (length < maxFrame) break;
  }
  return payload;
}

// The handshake response is the same whatever the greeting offered: the 4.1 protocol and the
// fixed capabilities, never encryption, compression, several statements per text or connection
// attributes; collation 45; the user, the database when given, one of the three methods.
void checkHandshakeResponse(std::string_view p, bool withDatabase) {
  constexpr uint32_t kSsl = 0x800, kCompress = 0x20, kMultiStatements = 0x10000,
                     kConnectAttrs = 0x100000;
  check(p.size() >= 32 + 8, "handshake response too short", p);
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(p[k])); };
  uint32_t caps = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  check((caps & sqlsift::db::kClientProtocol41) && (caps & sqlsift::db::kClientPluginAuth) &&
            (caps & sqlsift::db::kClientSecureConnection),
        "handshake response without the 4.1 protocol", p);
  check(!(caps & (kSsl | kCompress | kMultiStatements | kConnectAttrs)),
        "handshake response asks for more than it may", p);
  check(((caps & sqlsift::db::kClientConnectWithDb) != 0) == withDatabase,
        "database flag does not follow the setting", p);
  check(b(8) == sqlsift::db::kCollationUtf8mb4GeneralCi, "collation is not 45", p);
  check(p.substr(9, 23).find_first_not_of('\0') == std::string_view::npos,
        "reserved bytes not zero", p);
  std::string_view rest = p.substr(32);
  check(rest.starts_with(std::string_view("scanner\0", 8)), "user name changed", p);
  rest.remove_prefix(8);
  size_t answer = static_cast<uint8_t>(rest[0]);
  check(rest.size() > answer, "answer runs past the packet", p);
  rest.remove_prefix(1 + answer);
  if (withDatabase) {
    check(rest.starts_with(std::string_view("shop\0", 5)), "database name changed", p);
    rest.remove_prefix(5);
  }
  check(rest == std::string_view("mysql_native_password\0", 22) ||
            rest == std::string_view("caching_sha2_password\0", 22) ||
            rest == std::string_view("sha256_password\0", 16),
        "handshake response names another method", p);
}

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
  if (!script->written.empty()) {
    checkHandshakeResponse(firstPacket(script->written, maxFrame), mode & 8);
  }
  return 0;
}
