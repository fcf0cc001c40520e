#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift {

// How the client reaches the server besides host and port: a Unix socket instead of TCP, and
// TLS with its files. Filled from the DB_SSL_* and DB_SOCKET variables (and, for sqlsift-all,
// from its options and option files); empty texts mean unset. Nothing is checked here: the
// connection refuses an unknown mode or a file it cannot read, with the reason.
struct TransportSettings {
  // Path of the server's Unix socket. When set, host and port are not used and TLS never is.
  std::string Socket;
  // "disabled", "preferred", "required", "verify-ca" or "verify-identity", as the MySQL client
  // names them (any case); empty for the command's default.
  std::string SslMode;
  std::string SslCa;    // PEM bundle the server's chain must verify against; empty: the system's
  std::string SslCert;  // PEM client certificate, for accounts that REQUIRE X509
  std::string SslKey;   // PEM key of that certificate
};

// The TLS modes, with the MySQL client's names and meaning.
enum class SslMode {
  kDisabled,        // plain TCP
  kPreferred,       // TLS when the server offers it, else plain
  kRequired,        // TLS or no connection; the certificate is not checked
  kVerifyCa,        // TLS, and the server's chain verifies against the CA bundle
  kVerifyIdentity,  // as kVerifyCa, and the certificate names the host that was dialled
};

// The mode of that name, in any case; `whenEmpty` for an empty text. An unknown name gives the
// error that lists the known ones.
std::expected<SslMode, Error> parseSslMode(std::string_view text, SslMode whenEmpty);

}  // namespace sqlsift
