#include "db/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/tls_stream.h"
#include "db/transport_errors.h"

namespace sqlsift::db {
namespace {

// Why the last OpenSSL call failed: the first reason it queued, which names the cause ("no
// start line") rather than the call that gave up.
std::string openSslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "unknown error";
}

// A file that opens but does not hold what it should: what was expected, and OpenSSL's reason.
std::string notPem(std::string_view expected) {
  return "not " + std::string(expected) + " in PEM form (" + openSslReason() + ")";
}

// A file OpenSSL is to read: the system's reason when it cannot be opened, since OpenSSL's own
// says less.
std::expected<void, Error> readable(std::string_view what, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(unusableTlsFile(what, path, std::strerror(errno)));
  std::fclose(f);
  return {};
}

// An encrypted key file is refused instead of asking for its passphrase on the terminal.
int noPassphrase(char*, int, int, void*) { return 0; }

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::expected<void, Error> loadFiles(SSL_CTX* ctx, SslMode mode, const TransportSettings& s) {
  ERR_clear_error();
  if (mode == SslMode::kVerifyCa || mode == SslMode::kVerifyIdentity) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (s.SslCa.empty()) {
      if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return std::unexpected(unusableTlsFile("system CA store", X509_get_default_cert_dir(), openSslReason()));
      }
    } else {
      if (auto ok = readable("CA file", s.SslCa); !ok) return ok;
      if (SSL_CTX_load_verify_locations(ctx, s.SslCa.c_str(), nullptr) != 1) {
        return std::unexpected(unusableTlsFile("CA file", s.SslCa, notPem("a certificate bundle")));
      }
    }
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  if (s.SslCert.empty() != s.SslKey.empty()) {
    return std::unexpected(s.SslCert.empty() ? halfClientIdentity("key", "certificate")
                                             : halfClientIdentity("certificate", "key"));
  }
  if (s.SslCert.empty()) return {};
  SSL_CTX_set_default_passwd_cb(ctx, noPassphrase);
  if (auto ok = readable("certificate file", s.SslCert); !ok) return ok;
  if (SSL_CTX_use_certificate_chain_file(ctx, s.SslCert.c_str()) != 1) {
    return std::unexpected(unusableTlsFile("certificate file", s.SslCert, notPem("a certificate")));
  }
  if (auto ok = readable("key file", s.SslKey); !ok) return ok;
  if (SSL_CTX_use_PrivateKey_file(ctx, s.SslKey.c_str(), SSL_FILETYPE_PEM) != 1) {
    // OpenSSL compares the key with the certificate as it loads it.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return std::unexpected(
          unusableTlsFile("key file", s.SslKey, "the key does not belong to the certificate"));
    }
    return std::unexpected(unusableTlsFile("key file", s.SslKey, notPem("a private key")));
  }
  return {};
}

}  // namespace

std::expected<std::shared_ptr<const TlsContext>, Error> TlsContext::make(
    SslMode mode, const TransportSettings& settings) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return std::unexpected(tlsHandshakeFailed(openSslReason()));
  std::shared_ptr<const TlsContext> made(new TlsContext(mode, ctx));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // An end of the connection without close_notify reads as an end of stream, as over TCP.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (auto ok = loadFiles(ctx, mode, settings); !ok) return std::unexpected(ok.error());
  return made;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::string_view TlsContext::modeName() const {
  switch (mode_) {
    case SslMode::kDisabled:
      return "disabled";
    case SslMode::kPreferred:
      return "preferred";
    case SslMode::kRequired:
      return "required";
    case SslMode::kVerifyCa:
      return "verify-ca";
    case SslMode::kVerifyIdentity:
      return "verify-identity";
  }
  return "";
}

std::expected<std::unique_ptr<Stream>, Error> TlsContext::connect(std::unique_ptr<Stream> inner,
                                                                  std::string_view hostIn) const {
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx_);
  if (!ssl) return std::unexpected(tlsHandshakeFailed(openSslReason()));
  auto stream = std::make_unique<TlsStream>(ssl, std::move(inner));
  std::string host(hostIn);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (mode_ == SslMode::kVerifyIdentity) {
    // OpenSSL's own checks: an address against the certificate's IP entries, a name against
    // its DNS entries (wildcards as RFC 6125 allows them).
    int set = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                                : SSL_set1_host(ssl, host.c_str());
    if (set != 1) return std::unexpected(certificateNameMismatch(host));
  }
  auto ok = stream->handshake();
  if (!ok) {
    long verified = SSL_get_verify_result(ssl);
    if (mode_ == SslMode::kVerifyCa || mode_ == SslMode::kVerifyIdentity) {
      if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return std::unexpected(certificateNameMismatch(host));
      }
      if (verified != X509_V_OK) {
        return std::unexpected(unverifiedCertificate(X509_verify_cert_error_string(verified)));
      }
    }
    return std::unexpected(tlsHandshakeFailed(ok.error()));
  }
  return stream;
}

}  // namespace sqlsift::db
