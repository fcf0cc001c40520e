/*
 * Carries bytes for the database client over blocking sockets, and plays back a script in their
 * place for tests. The dial functions check the address, connect a descriptor and hand it to a
 * SocketStream, which owns it from then on; a descriptor that fails to connect is closed before
 * the error returns. Reasons start with the call that failed, and the dial functions put the
 * address in front. The scripted stream keeps its position and record in the shared Script, so a
 * test can look at them from outside.
 */
#include "db/stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sqlsift::db {
namespace {

std::string systemReason(int err) { return std::strerror(err); }

// A connected stream socket, TCP or Unix.
class SocketStream : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { close(); }

  // Retries when a signal interrupts the wait. `size` must not be 0: recv then returns 0 too,
  // which reads as the end of the stream.
  std::expected<size_t, std::string> read(char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected("read: " + systemReason(errno));
    }
  }

  // One send may take only part of the data, so the loop goes on from `sent`. If 4 of 10 bytes
  // leave before an error, `sent` is 4; PacketIO::write reports a bad connection only when it is
  // 0.
  std::expected<void, std::string> write(std::string_view data, size_t& sent) override {
    sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL: a peer that is gone gives EPIPE here instead of killing the process.
      ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("write: " + systemReason(errno));
      }
      sent += static_cast<size_t>(n);
    }
    return {};
  }

  std::optional<std::string> checkIdle() override {
    char byte;
    for (;;) {
      // MSG_PEEK leaves the byte queued: the TLS probe calls this first and then reads the same
      // bytes.
      ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) return std::string(kUnaskedData);
      if (n == 0) return std::string(kPeerClosed);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return systemReason(errno);
    }
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless: the destructor closes again, and by then the number may
    // belong to another descriptor.
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string formatAddress(const sockaddr* sa) {
  char ip[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    port = ntohs(in6->sin6_port);
    std::string address = "[";
    address.append(ip).append("]:").append(std::to_string(port));
    return address;
  }
  auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in4->sin_addr, ip, sizeof ip);
  port = ntohs(in4->sin_port);
  return std::string(ip) + ":" + std::to_string(port);
}

// Waits for a connect that a signal interrupted to finish; returns its errno (0 on success).
int finishConnect(int fd) {
  // An interrupted connect carries on in the kernel, so it is waited for, not called again. The
  // socket turns writable on failure as well as success; only SO_ERROR tells which.
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
  return err;
}

std::expected<int, std::string> connectTo(const addrinfo* ai) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return std::unexpected("socket: " + systemReason(errno));
  // Keeps the reason in a local, since close may overwrite errno.
  int err = 0;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
    err = errno == EINTR ? finishConnect(fd) : errno;
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected("connect: " + systemReason(err));
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<Stream>, Error> dialTcp(std::string_view hostIn, int64_t port) {
  std::string address = std::string(hostIn) + ":" + std::to_string(port);
  auto addressError = [&](std::string_view why) {
    return std::unexpected(Error{"dial tcp: address " + address + ": " + std::string(why)});
  };
  // The address is host and port joined by a colon, so an IPv6 host must be in brackets.
  std::string host(hostIn);
  // For "[::1]", `end` is 4 and the size 5, so the host becomes "::1". Text after the bracket is
  // refused, as is a bare "::1" below.
  if (!host.empty() && host.front() == '[') {
    size_t end = host.find(']');
    if (end == std::string::npos) return addressError("missing ']' in address");
    if (end + 1 != host.size()) return addressError("missing port in address");
    host = host.substr(1, end - 1);
  } else if (host.find(':') != std::string::npos) {
    return addressError("too many colons in address");
  }
  if (port < 0 || port > 65535) return addressError("invalid port");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  // An empty host passes null, which without AI_PASSIVE resolves to the loopback address.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? systemReason(errno) : ::gai_strerror(rc);
    return std::unexpected(Error{"dial tcp: lookup " + host + ": " + reason});
  }
  // When every address fails, the first one's error is reported; later ones are dropped.
  std::optional<Error> first;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto fd = connectTo(ai);
    if (fd) {
      ::freeaddrinfo(list);
      return std::make_unique<SocketStream>(*fd);
    }
    if (!first) first = Error{"dial tcp " + formatAddress(ai->ai_addr) + ": " + fd.error()};
  }
  ::freeaddrinfo(list);
  return std::unexpected(first.value_or(Error{"dial tcp " + address + ": no address"}));
}

std::expected<std::unique_ptr<Stream>, Error> dialUnix(std::string_view path) {
  auto failure = [&](std::string_view why) {
    return std::unexpected(Error{"dial unix " + std::string(path) + ": " + std::string(why)});
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path: copy adds no terminator, so the zeroed struct has to
  // supply it.
  if (path.empty() || path.size() >= sizeof address.sun_path) return failure("invalid path");
  path.copy(address.sun_path, path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket: " + systemReason(errno));
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    err = errno == EINTR ? finishConnect(fd) : errno;
  }
  if (err != 0) {
    ::close(fd);
    return failure("connect: " + systemReason(err));
  }
  return std::make_unique<SocketStream>(fd);
}

std::expected<size_t, std::string> ScriptedStream::read(char* buf, size_t size) {
  Script& s = *script_;
  // With 10 input bytes, cutAt 6 and maxRead 4, large reads give 4, then 2, then the end or reset.
  // Input that runs out before cutAt ends in order, even with resetAtCut.
  size_t limit = std::min(s.input.size(), s.cutAt);
  if (s.pos >= limit) {
    if (s.pos >= s.cutAt && s.resetAtCut) return std::unexpected("read: Connection reset by peer");
    return 0;
  }
  size_t n = std::min({size, limit - s.pos, s.maxRead});
  std::memcpy(buf, s.input.data() + s.pos, n);
  s.pos += n;
  return n;
}

std::expected<void, std::string> ScriptedStream::write(std::string_view data, size_t& sent) {
  Script& s = *script_;
  // The limit counts bytes over all writes: with writeFailAfter 10 and 8 written, a 5-byte write
  // records 2, sets `sent` to 2 and fails. A write that just fits succeeds.
  size_t room = s.writeFailAfter == std::string::npos ? data.size()
                : s.writeFailAfter > s.written.size() ? s.writeFailAfter - s.written.size()
                                                      : 0;
  sent = std::min(room, data.size());
  s.written.append(data.substr(0, sent));
  if (sent < data.size()) return std::unexpected("write: Broken pipe");
  return {};
}

std::optional<std::string> ScriptedStream::checkIdle() {
  Script& s = *script_;
  // Uses the same limit as read, so input beyond cutAt does not count as waiting data.
  if (s.pos < std::min(s.input.size(), s.cutAt)) return std::string(kUnaskedData);
  if (s.pos >= s.cutAt || s.pos >= s.input.size()) return std::string(kPeerClosed);
  return std::nullopt;
}

}  // namespace sqlsift::db
