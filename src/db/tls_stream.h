#pragma once

// A TLS session over another stream. OpenSSL reads and writes the inner stream through a BIO
// of this file's own, so the socket stays in stream.cpp and a failure of the inner stream
// (a reset, an end) comes back with the same text as over plain TCP.

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/stream.h"

namespace sqlsift::db {

class TlsStream : public Stream {
 public:
  // Takes `ssl` (configured, not connected yet) and the stream it runs over.
  TlsStream(SSL* ssl, std::unique_ptr<Stream> inner);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The client's side of the TLS handshake. On failure, the reason: the inner stream's, or
  // OpenSSL's; the verification result stays readable through ssl().
  std::expected<void, std::string> handshake();
  SSL* ssl() const { return ssl_; }

  std::expected<size_t, std::string> read(char* buf, size_t size) override;
  std::expected<void, std::string> write(std::string_view data, size_t& sent) override;
  std::optional<std::string> checkIdle() override;
  void close() override;

 private:
  friend struct StreamBio;
  // Why the last TLS call that returned `rc` failed, as "<what>: <reason>".
  std::string failure(int rc, std::string_view what);

  SSL* ssl_;
  std::unique_ptr<Stream> inner_;
  std::string innerError_;  // the inner stream's last failure, if any
  bool innerEnded_ = false;  // the inner stream reached its end
  size_t innerWritten_ = 0;  // bytes the inner stream took, over the session
  // While checkIdle looks: the BIO reads only bytes that are there, and notes what the inner
  // stream's own check found when it is not unasked data.
  bool probing_ = false;
  std::optional<std::string> probeProblem_;
};

}  // namespace sqlsift::db
