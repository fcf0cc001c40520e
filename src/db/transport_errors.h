#pragma once

// The texts of the failures to reach a server over TLS, kept together so that they read alike.
// None of them holds a password or key material: only file names, the host, and the reasons
// that the system or OpenSSL give.

#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift::db {

// The greeting does not offer TLS and the mode does not allow a plain session.
inline Error serverWithoutTls(std::string_view mode) {
  return Error{"the server does not offer TLS, which SSL mode " + std::string(mode) +
               " requires"};
}

// A CA bundle, certificate or key file that cannot be read or does not parse. `what` names the
// file's role ("CA file"), `reason` is the system's or OpenSSL's.
inline Error unusableTlsFile(std::string_view what, std::string_view path,
                             std::string_view reason) {
  return Error{"TLS: cannot use the " + std::string(what) + " " + std::string(path) + ": " +
               std::string(reason)};
}

// A client certificate given without its key, or a key without its certificate.
inline Error halfClientIdentity(std::string_view given, std::string_view missing) {
  return Error{"TLS: a client " + std::string(given) + " needs its " + std::string(missing)};
}

// The server's chain does not verify: OpenSSL's reason, such as "certificate has expired".
inline Error unverifiedCertificate(std::string_view reason) {
  return Error{"TLS: the server's certificate does not verify: " + std::string(reason)};
}

// The certificate verifies but names another host or address than the one dialled.
inline Error certificateNameMismatch(std::string_view host) {
  return Error{"TLS: the server's certificate does not match the host " + std::string(host)};
}

// The TLS handshake failed otherwise: OpenSSL's or the stream's reason.
inline Error tlsHandshakeFailed(std::string_view reason) {
  return Error{"TLS handshake failed: " + std::string(reason)};
}

}  // namespace sqlsift::db
