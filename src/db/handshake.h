#pragma once

// The login: the server's greeting (protocol version 10), the client's HandshakeResponse41,
// and the exchange that follows it (auth switch, more-data packets) until OK or ERR.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "db/packet.h"
#include "error.h"

namespace sqlsift::db {

inline constexpr uint32_t kClientLongPassword = 0x00000001;
inline constexpr uint32_t kClientConnectWithDb = 0x00000008;
inline constexpr uint32_t kClientLocalFiles = 0x00000080;
inline constexpr uint32_t kClientProtocol41 = 0x00000200;
inline constexpr uint32_t kClientSsl = 0x00000800;
inline constexpr uint32_t kClientTransactions = 0x00002000;
inline constexpr uint32_t kClientSecureConnection = 0x00008000;
inline constexpr uint32_t kClientMultiResults = 0x00020000;
inline constexpr uint32_t kClientPluginAuth = 0x00080000;

// utf8mb4_general_ci: statements and results travel as UTF-8.
inline constexpr uint8_t kCollationUtf8mb4GeneralCi = 45;

struct Greeting {
  uint8_t protocol = 0;
  std::string serverVersion;
  uint32_t capabilities = 0;
  std::string scramble;    // both parts, without the trailing zero
  std::string authMethod;  // empty when the server names none
};

// The greeting, or the server's error when it sent one instead, or the refusal of a protocol
// that is too old.
std::expected<Greeting, Error> parseGreeting(std::string_view payload);

struct LoginSettings {
  std::string_view user;
  std::string_view password;
  std::string_view database;
};

// HandshakeResponse41: capabilities (with CLIENT_SSL when `tls`), max packet size 0,
// collation 45, 23 zero bytes, user, answer, database (when given) and the method's name.
std::string buildHandshakeResponse(const LoginSettings& login, std::string_view answer,
                                   std::string_view method, bool tls = false);

// The SSL request: the first 32 bytes of the TLS login's HandshakeResponse41.
std::string buildSslRequest(const LoginSettings& login);

// The switch to TLS between the greeting and the login answer.
struct TlsStep {
  bool required = false;       // a server whose greeting does not offer TLS is refused
  std::string_view modeName;   // the mode, for that refusal
  // Runs the TLS handshake once the SSL request went out, and moves the session onto it.
  std::function<std::expected<void, Error>()> start;
};

// Reads the greeting from a fresh connection and logs in, over TLS when `tls` is given and the
// server offers it. A connection lost before the greeting arrived whole gives "bad
// connection": nothing was sent yet, so another connection may be tried.
std::expected<void, Error> logIn(PacketIO& io, const LoginSettings& login,
                                 const TlsStep* tls = nullptr);

}  // namespace sqlsift::db
