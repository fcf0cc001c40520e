#pragma once

// The client's TLS configuration, made once per handle from the settings: OpenSSL's context
// (TLS 1.2 and newer, the CA bundle for the modes that verify, the client certificate), and
// the handshake that turns a connected stream into a TLS one for a host. One context serves
// every connection of the handle, on any thread.

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string_view>

#include "db/stream.h"
#include "error.h"
#include "options/transport.h"

namespace sqlsift::db {

class TlsContext {
 public:
  // For a mode other than kDisabled. Reads and checks the files now, so that a missing or
  // broken one is refused before anything is dialled.
  static std::expected<std::shared_ptr<const TlsContext>, Error> make(
      SslMode mode, const TransportSettings& settings);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SslMode mode() const { return mode_; }
  // Whether a server that offers no TLS is refused (all modes but kPreferred).
  bool required() const { return mode_ != SslMode::kPreferred; }
  // The mode's name, for messages.
  std::string_view modeName() const;

  // Runs the TLS handshake over `inner`. `host` is the host as the user gave it (an IP
  // literal may be in brackets); verify-identity checks the certificate against it.
  std::expected<std::unique_ptr<Stream>, Error> connect(std::unique_ptr<Stream> inner,
                                                        std::string_view host) const;

 private:
  TlsContext(SslMode mode, SSL_CTX* ctx) : mode_(mode), ctx_(ctx) {}
  SslMode mode_;
  SSL_CTX* ctx_;  // owned
};

}  // namespace sqlsift::db
