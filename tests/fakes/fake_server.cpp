/*
 * Runs a listening socket and one thread that accepts connections and hands each to the handler as
 * a FakeClient. FakeClient frames packets over recvSome() and sendSome(), which pick the plain
 * socket or the TLS session, so a handler sends and reads the same way after startTls(). read()
 * and send() share the sequence number. The accept loop, not FakeClient, closes the descriptor.
 */
#include "fakes/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include "fakes/tls_identity.h"

namespace sqlsift::fakes {
namespace {

}  // namespace

FakeClient::~FakeClient() { SSL_free(static_cast<SSL*>(ssl_)); }

bool FakeClient::startTls(const TlsServerContext& context) {
  SSL* ssl = SSL_new(context.ctx);
  SSL_set_fd(ssl, fd_);
  // ssl_ is set only once the handshake succeeds, so a failed one leaves the client on the plain
  // socket.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return false;
  }
  ssl_ = ssl;
  return true;
}

void FakeClient::reset() {
  // Takes effect at the accept loop's close, which then discards unsent data too.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

ssize_t FakeClient::recvSome(char* buf, size_t n) {
  if (ssl_) {
    size_t got = 0;
    // A TLS failure comes back as 0, the end of the stream, so callers do not consult errno for
    // it.
    return SSL_read_ex(static_cast<SSL*>(ssl_), buf, n, &got) == 1 ? static_cast<ssize_t>(got) : 0;
  }
  return ::recv(fd_, buf, n, 0);
}

ssize_t FakeClient::sendSome(const char* data, size_t n) {
  if (ssl_) {
    size_t sent = 0;
    return SSL_write_ex(static_cast<SSL*>(ssl_), data, n, &sent) == 1 ? static_cast<ssize_t>(sent)
                                                                       : -1;
  }
  return ::send(fd_, data, n, MSG_NOSIGNAL);
}

void FakeClient::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = sendSome(bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // The rest is dropped without telling the handler.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void FakeClient::send(std::string_view payload) {
  std::string out;
  size_t n = payload.size();
  // The length takes three bytes, low byte first: 300 becomes 2C 01 00. Nothing splits a payload,
  // so it must stay under 16 MiB.
  out.push_back(static_cast<char>(n & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>(seq_++));
  out.append(payload);
  sendRaw(out);
}

std::optional<std::string> FakeClient::read() {
  auto readExactly = [this](char* buf, size_t n) {
    while (n > 0) {
      ssize_t got = recvSome(buf, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buf += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  unsigned char h[4];
  if (!readExactly(reinterpret_cast<char*>(h), 4)) return std::nullopt;
  size_t n = h[0] | (h[1] << 8) | (h[2] << 16);
  std::string payload(n, '\0');
  if (!readExactly(payload.data(), n)) return std::nullopt;
  // After a client packet numbered 1 the next send uses 2; the cast wraps 255 to 0.
  seq_ = static_cast<uint8_t>(h[3] + 1);
  return payload;
}

std::string FakeClient::readAll() {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = recvSome(buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

bool FakeClient::waitForClose(std::chrono::milliseconds limit) {
  // A fixed deadline keeps a client that goes on sending from extending the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    char buf[4096];
    // Reads the socket itself even under TLS: the bytes are thrown away, and only the end of the
    // TCP stream or an error counts as a close.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return true;
  }
}

FakeServer::FakeServer(Handler handler, const char* address) : handler_(std::move(handler)) {
  bool v6 = std::strchr(address, ':') != nullptr;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Any failure in this constructor leaves listenFd_ at -1, so listening() is false and no thread
  // starts.
  if (fd < 0) return;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address, &a->sin_addr);
    len = sizeof *a;
  }
  // The zeroed address asks for port 0, so the kernel chooses one and getsockname reports it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(fd, 8) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0) {
    ::close(fd);
    return;
  }
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  listenFd_ = fd;
  thread_ = std::thread([this] {
    // A TLS write to a client that is gone raises SIGPIPE in this thread; blocked, it leaves
    // the write to fail with EPIPE instead of ending the test binary.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (int index = 0;; ++index) {
      int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (stopping_) {
        ::close(client);
        return;
      }
      ++connections_;
      FakeClient c(client);
      handler_(c, index);
      ::close(client);
    }
  });
}

FakeServer::~FakeServer() {
  if (listenFd_ < 0) return;
  // Set before the shutdown, so a client accepted meanwhile is dropped unserved. The shutdown
  // wakes a blocked accept4, and the join also waits for a running handler to return. Closing
  // comes last, so the thread cannot accept on a descriptor number that was reused.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
}

}  // namespace sqlsift::fakes
