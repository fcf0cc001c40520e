#pragma once

// A TLS server context for fake servers: a self-signed certificate for IP 127.0.0.1 on a fresh
// EC key, made in memory. Clients that do not verify (SSL mode required) accept it.

#include <openssl/ssl.h>

namespace sqlsift::fakes {

struct TlsServerContext {
  TlsServerContext();
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;
  SSL_CTX* ctx;
};

// One context for the whole test binary, made on first use.
const TlsServerContext& tlsServerContext();

}  // namespace sqlsift::fakes
