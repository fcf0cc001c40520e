/*
 * Takes a fresh connection from the server's greeting to an accepted login. logIn reads and parses
 * the greeting, picks the authentication method, may move the session to TLS and sends the login
 * answer; authenticate then replies to the server's packets until OK or an error. Method, scramble
 * and the secure flag are handed along together, because they decide in which form the password
 * goes out. The writes must keep their order, since the server reads each packet by its place in
 * the exchange.
 */
#include "db/handshake.h"

#include <algorithm>

#include "db/auth.h"
#include "db/log_sink.h"
#include "db/transport_errors.h"
#include "db/wire.h"

namespace sqlsift::db {
namespace {

constexpr uint8_t kMinProtocolVersion = 10;
constexpr uint8_t kMoreDataHeader = 0x01;
constexpr char kRequestPublicKeyCachingSha2 = 0x02;
constexpr uint8_t kFastAuthOk = 0x03;
constexpr uint8_t kFullAuthRequired = 0x04;

// Sends the password encrypted under the PEM key of a more-data packet.
std::expected<void, Error> sendEncrypted(PacketIO& io, std::string_view moreData,
                                         std::string_view password, std::string_view scramble) {
  // substr(1) drops the packet's header byte and leaves the PEM text; both callers have matched
  // that byte before they get here.
  auto encrypted = encryptPassword(password, scramble, moreData.substr(1));
  if (!encrypted) return std::unexpected(encrypted.error());
  return io.write(*encrypted);
}

// caching_sha2_password's full authentication: inside a TLS session the password itself, as
// MySQL's client sends it; without one, ask for the server's public key, then send the
// password encrypted under it.
std::expected<void, Error> fullAuthCachingSha2(PacketIO& io, std::string_view password,
                                               std::string_view scramble, bool secure) {
  // Only this branch sends the password without encrypting it here, so `secure` must be true only
  // once TLS runs.
  if (secure) return io.write(clearPassword(password));
  if (auto ok = io.write(std::string_view(&kRequestPublicKeyCachingSha2, 1)); !ok) return ok;
  auto key = io.read();
  if (!key) return std::unexpected(key.error());
  if (isErr(*key)) return std::unexpected(serverError(*key));
  if (firstByte(*key) != kMoreDataHeader) {
    return std::unexpected(malformedPacket("no public key after the request for it"));
  }
  // The server's verdict is not read here: the loop in authenticate picks up the OK or ERR that
  // follows.
  return sendEncrypted(io, *key, password, scramble);
}

// After the first answer: reads the server's replies and answers them until OK or ERR.
std::expected<void, Error> authenticate(PacketIO& io, AuthMethod method, std::string scramble,
                                        std::string_view password, bool secure) {
  // Allows one change of method, so a server cannot keep the loop going with switch requests.
  bool switched = false;
  for (;;) {
    auto packet = io.read();
    if (!packet) return std::unexpected(packet.error());
    std::string_view p = *packet;
    switch (firstByte(p)) {
      case kOkHeader:
        return {};
      case kErrHeader:
        return std::unexpected(serverError(p));
      case kEofHeader: {
        // An auth switch. Nothing is sent for a method the client refuses, so a password
        // never leaves in a form the client did not choose.
        if (p.size() == 1) {
          // A switch packet of just the header byte names no method; it is the old protocol's
          // request for the pre-4.1 password hash.
          return std::unexpected(Error{"this user requires old password authentication"});
        }
        if (switched) {
          logLine("mysql: the server asked for a second change of authentication method");
          return std::unexpected(Error{std::string(kUnsupportedPlugin)});
        }
        Reader r(p);
        std::string_view name;
        if (!r.skip(1) || !r.nulString(name)) {
          return std::unexpected(malformedPacket("auth switch without a terminated method name"));
        }
        auto next = authMethodByName(name);
        if (!next) return std::unexpected(next.error());
        std::string_view data = r.rest();
        // The scramble arrives with a closing zero that is not part of it: 21 bytes of data become
        // the 20 that are hashed.
        if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
        // Method and scramble are replaced before the answer is built, and stay so for later
        // rounds: a more-data packet after the switch must be handled with the new pair, not the
        // greeting's.
        method = *next;
        scramble.assign(data);
        switched = true;
        if (auto ok = io.write(authAnswer(method, password, scramble, secure)); !ok) return ok;
        break;
      }
      case kMoreDataHeader: {
        std::expected<void, Error> ok;
        // A status packet is exactly two bytes, header and code: 01 03 means the OK comes next, 01
        // 04 asks for full authentication. The size test keeps a longer packet, which carries a
        // key, out of these two branches.
        if (method == AuthMethod::kCachingSha2 && p.size() == 2 &&
            static_cast<uint8_t>(p[1]) == kFastAuthOk) {
          break;  // the OK follows
        } else if (method == AuthMethod::kCachingSha2 && p.size() == 2 &&
                   static_cast<uint8_t>(p[1]) == kFullAuthRequired) {
          ok = fullAuthCachingSha2(io, password, scramble, secure);
        } else if (method == AuthMethod::kSha256 || method == AuthMethod::kCachingSha2) {
          // The public key that the first answer asked for.
          ok = sendEncrypted(io, p, password, scramble);
        } else {
          return std::unexpected(malformedPacket("more-data packet for mysql_native_password"));
        }
        if (!ok) return ok;
        break;
      }
      default:
        return std::unexpected(malformedPacket("unexpected packet during authentication"));
    }
  }
}

}  // namespace

std::expected<Greeting, Error> parseGreeting(std::string_view payload) {
  if (isErr(payload)) return std::unexpected(serverError(payload));
  Greeting g;
  Reader r(payload);
  std::string_view version, part1;
  uint32_t connectionId;
  uint16_t capsLow;
  if (!r.u8(g.protocol)) return std::unexpected(malformedPacket("empty greeting"));
  if (g.protocol < kMinProtocolVersion) {
    return std::unexpected(Error{"unsupported protocol version " + std::to_string(g.protocol) +
                                 ". Version " + std::to_string(kMinProtocolVersion) +
                                 " or higher is required"});
  }
  // The first 8 scramble bytes are followed by one filler byte, skipped here; the low half of the
  // capabilities comes after it.
  if (!r.nulString(version) || !r.u32(connectionId) || !r.bytes(8, part1) || !r.skip(1) ||
      !r.u16(capsLow)) {
    return std::unexpected(malformedPacket("greeting too short"));
  }
  g.serverVersion.assign(version);
  g.scramble.assign(part1);
  g.capabilities = capsLow;
  if ((g.capabilities & kClientProtocol41) == 0) {
    return std::unexpected(Error{"MySQL server does not support required protocol 41+"});
  }
  // A greeting may end after the low capability bits; it then has an 8-byte scramble and no method
  // name, and logIn falls back to the native method.
  if (r.atEnd()) return g;
  uint8_t charset, authDataLength;
  uint16_t status, capsHigh;
  if (!r.u8(charset) || !r.u16(status) || !r.u16(capsHigh) || !r.u8(authDataLength) ||
      !r.skip(10)) {
    return std::unexpected(malformedPacket("greeting too short"));
  }
  // The high half supplies bits 16 to 31: capsHigh 0x0008 becomes 0x00080000, which is
  // kClientPluginAuth.
  g.capabilities |= static_cast<uint32_t>(capsHigh) << 16;
  if (g.capabilities & kClientSecureConnection) {
    // The announced length counts both parts. With 21, 21 - 8 gives 13 bytes, and without the
    // closing zero 12 are appended to the first 8, making 20. With 0 the subtraction gives -8 as
    // an int, and the minimum of 13 applies.
    size_t length = std::max<int>(13, authDataLength - 8);
    std::string_view part2;
    if (!r.bytes(length, part2)) return std::unexpected(malformedPacket("greeting too short"));
    if (!part2.empty() && part2.back() == '\0') part2.remove_suffix(1);
    g.scramble.append(part2);
  }
  if (g.capabilities & kClientPluginAuth) {
    // Some servers end the name with the packet instead of a zero byte.
    std::string_view name;
    if (!r.nulString(name)) name = r.rest();
    g.authMethod.assign(name);
  }
  return g;
}

namespace {

// Capabilities, max packet size, collation and filler: the part of HandshakeResponse41 that
// the SSL request repeats.
std::string responsePrefix(const LoginSettings& login, bool tls) {
  uint32_t caps = kClientProtocol41 | kClientLongPassword | kClientSecureConnection |
                  kClientPluginAuth | kClientTransactions | kClientMultiResults | kClientLocalFiles;
  // This bit announces the database field, so buildHandshakeResponse must write the field under
  // the same condition.
  if (!login.database.empty()) caps |= kClientConnectWithDb;
  if (tls) caps |= kClientSsl;
  std::string out;
  putU32(out, caps);
  putU32(out, 0);  // max packet size: the server's own limit
  out.push_back(static_cast<char>(kCollationUtf8mb4GeneralCi));
  // The filler completes the fixed 32 bytes: 4 + 4 + 1 + 23.
  out.append(23, '\0');
  return out;
}

}  // namespace

std::string buildSslRequest(const LoginSettings& login) { return responsePrefix(login, true); }

std::string buildHandshakeResponse(const LoginSettings& login, std::string_view answer,
                                   std::string_view method, bool tls) {
  std::string out = responsePrefix(login, tls);
  out.append(login.user);
  out.push_back('\0');
  // The length takes a single byte, so an answer may have at most 255 bytes; a 20-byte hash is
  // announced as 0x14.
  out.push_back(static_cast<char>(answer.size()));
  out.append(answer);
  if (!login.database.empty()) {
    out.append(login.database);
    out.push_back('\0');
  }
  out.append(method);
  out.push_back('\0');
  return out;
}

std::expected<void, Error> logIn(PacketIO& io, const LoginSettings& login, const TlsStep* tls) {
  auto packet = io.read();
  if (!packet) {
    // Only this first read turns a lost connection into the error that withRetry in handle.cpp
    // tries again; later failures are passed on unchanged.
    if (packet.error().message == kInvalidConnection) {
      return std::unexpected(Error{std::string(kBadConnection)});
    }
    return std::unexpected(packet.error());
  }
  auto greeting = parseGreeting(*packet);
  if (!greeting) return std::unexpected(greeting.error());

  std::string_view named = greeting->authMethod.empty() ? kNativePassword : greeting->authMethod;
  // An unknown method is no failure yet: the native answer goes out, and the server can still ask
  // for a switch.
  AuthMethod method = AuthMethod::kNative;
  if (auto m = authMethodByName(named)) {
    method = *m;
  } else {
    logLine("mysql: could not use requested auth plugin '" + std::string(named) +
            "': " + m.error().message + "; answering " + std::string(kNativePassword));
  }
  bool secure = false;
  if (tls && (greeting->capabilities & kClientSsl)) {
    // The SSL request goes out in plain form and holds neither user name nor password. The full
    // response is written only after start() succeeds, so both travel inside TLS.
    if (auto ok = io.write(buildSslRequest(login)); !ok) return ok;
    if (auto ok = tls->start(); !ok) return ok;
    secure = true;
  } else if (tls && tls->required) {
    return std::unexpected(serverWithoutTls(tls->modeName));
  }
  // Built after the TLS step because its form may depend on `secure`.
  std::string answer = authAnswer(method, login.password, greeting->scramble, secure);
  auto sent = io.write(buildHandshakeResponse(login, answer, authMethodName(method), secure));
  if (!sent) return sent;
  return authenticate(io, method, greeting->scramble, login.password, secure);
}

}  // namespace sqlsift::db
