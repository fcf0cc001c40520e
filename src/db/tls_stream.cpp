#include "db/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <climits>

namespace sqlsift::db {

// The BIO's callbacks; a friend, so that they reach the stream's state.
struct StreamBio {
  static TlsStream& of(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

  static int read(BIO* bio, char* buf, size_t size, size_t* done) {
    TlsStream& s = of(bio);
    BIO_clear_retry_flags(bio);
    if (s.probing_) {
      // Only bytes that are there already: else "try later", which OpenSSL hands back as
      // SSL_ERROR_WANT_READ instead of waiting.
      std::optional<std::string> problem = s.inner_->checkIdle();
      if (problem != kUnaskedData) {
        s.probeProblem_ = std::move(problem);
        BIO_set_retry_read(bio);
        return 0;
      }
    }
    auto n = s.inner_->read(buf, size);
    if (!n) {
      s.innerError_ = n.error();
      return 0;
    }
    if (*n == 0) {
      s.innerEnded_ = true;
      return 0;
    }
    *done = *n;
    return 1;
  }

  static int write(BIO* bio, const char* data, size_t size, size_t* done) {
    TlsStream& s = of(bio);
    BIO_clear_retry_flags(bio);
    size_t sent = 0;
    auto ok = s.inner_->write(std::string_view(data, size), sent);
    s.innerWritten_ += sent;
    if (!ok) {
      s.innerError_ = ok.error();
      return 0;
    }
    *done = size;
    return 1;
  }

  static long ctrl(BIO* bio, int cmd, long, void*) {
    switch (cmd) {
      case BIO_CTRL_FLUSH:
        return 1;  // every write went to the inner stream at once
      case BIO_CTRL_EOF:
        // OpenSSL asks this to tell an orderly end from a failure.
        return of(bio).innerEnded_ ? 1 : 0;
      default:
        return 0;
    }
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  // Made once and kept for the process's life, as OpenSSL's own methods are.
  static BIO_METHOD* method() {
    static BIO_METHOD* const kMethod = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sqlsift stream");
      BIO_meth_set_read_ex(m, read);
      BIO_meth_set_write_ex(m, write);
      BIO_meth_set_ctrl(m, ctrl);
      BIO_meth_set_create(m, create);
      return m;
    }();
    return kMethod;
  }
};

TlsStream::TlsStream(SSL* ssl, std::unique_ptr<Stream> inner)
    : ssl_(ssl), inner_(std::move(inner)) {
  BIO* bio = BIO_new(StreamBio::method());
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);  // the SSL object owns the BIO from here on
}

TlsStream::~TlsStream() {
  close();
  SSL_free(ssl_);
}

std::string TlsStream::failure(int rc, std::string_view what) {
  // The inner stream's reason reads as it does without TLS ("read: Connection reset by peer").
  if (!innerError_.empty()) return innerError_;
  int kind = SSL_get_error(ssl_, rc);
  if (innerEnded_ || kind == SSL_ERROR_ZERO_RETURN) {
    return std::string(what) + ": the server closed the connection";
  }
  unsigned long code = ERR_peek_last_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return std::string(what) + ": TLS: " + (reason ? reason : "error " + std::to_string(kind));
}

std::expected<void, std::string> TlsStream::handshake() {
  ERR_clear_error();
  int rc = SSL_connect(ssl_);
  if (rc == 1) return {};
  return std::unexpected(failure(rc, "handshake"));
}

std::expected<size_t, std::string> TlsStream::read(char* buf, size_t size) {
  ERR_clear_error();
  size_t n = 0;
  int rc = SSL_read_ex(ssl_, buf, std::min<size_t>(size, INT_MAX), &n);
  if (rc == 1) return n;
  // An end of the inner stream, with or without the server's close_notify, is an end of
  // stream as over TCP (SSL_OP_IGNORE_UNEXPECTED_EOF): the framing tells a cut packet.
  if (innerError_.empty() && SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) return 0;
  return std::unexpected(failure(rc, "read"));
}

std::expected<void, std::string> TlsStream::write(std::string_view data, size_t& sent) {
  sent = 0;
  const size_t before = innerWritten_;
  while (sent < data.size()) {
    ERR_clear_error();
    size_t n = 0;
    int rc = SSL_write_ex(ssl_, data.data() + sent, data.size() - sent, &n);
    if (rc != 1) {
      // The caller learns from `sent` whether anything left; records that went out before
      // the failure count as one byte when no whole write was confirmed.
      if (innerWritten_ > before) sent = std::max<size_t>(sent, 1);
      return std::unexpected(failure(rc, "write"));
    }
    sent += n;
  }
  return {};
}

std::optional<std::string> TlsStream::checkIdle() {
  if (SSL_pending(ssl_) > 0) return std::string(kUnaskedData);
  // A TLS record that is waiting may hold no data (a session ticket) or the server's
  // close_notify, so it is read; OpenSSL consumes what is not data and says "want read" once
  // nothing more is there.
  probing_ = true;
  probeProblem_.reset();
  ERR_clear_error();
  char byte;
  size_t n = 0;
  int rc = SSL_read_ex(ssl_, &byte, 1, &n);
  probing_ = false;
  if (rc == 1) return std::string(kUnaskedData);
  if (!innerError_.empty()) return innerError_;
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      return probeProblem_;
    case SSL_ERROR_ZERO_RETURN:
      return std::string(kPeerClosed);
    default:
      return failure(rc, "read");
  }
}

void TlsStream::close() {
  // No close_notify: the session ends with the protocol's quit command, or is broken anyway,
  // and a close must never wait on a peer that is gone.
  if (inner_) inner_->close();
}

}  // namespace sqlsift::db
