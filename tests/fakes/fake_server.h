#pragma once

// A small MySQL server on 127.0.0.1 (or ::1) for faults a real server does not produce on
// demand. It accepts connections one after another on an ephemeral port and runs a handler for
// each in its own thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sqlsift::fakes {

struct TlsServerContext;  // tls_identity.h

// The server's side of one connection; over TLS once startTls() succeeded.
class FakeClient {
 public:
  explicit FakeClient(int fd) : fd_(fd) {}
  ~FakeClient();
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;
  // The server's side of the TLS handshake; from then on every send and read is inside the
  // session. False when the handshake failed.
  bool startTls(const TlsServerContext& context);
  // Makes the connection end with a TCP reset when the handler returns (the socket lingers for
  // no time).
  void reset();
  // Sends one packet with the next sequence id.
  void send(std::string_view payload);
  void sendRaw(std::string_view bytes);
  // The next packet from the client, or nothing when it closed the connection. The next send
  // continues its sequence.
  std::optional<std::string> read();
  // Everything the client sends until it closes the connection.
  std::string readAll();
  // Waits until the client closes the connection (discarding what it sends), at most `limit`.
  // False when it was still open then.
  bool waitForClose(std::chrono::milliseconds limit);
  void resetSequence() { seq_ = 0; }

 private:
  // The transport under the packets: the socket, or the TLS session on it.
  ssize_t recvSome(char* buf, size_t n);
  ssize_t sendSome(const char* data, size_t n);

  int fd_;
  void* ssl_ = nullptr;  // SSL, once TLS is on
  uint8_t seq_ = 0;
};

class FakeServer {
 public:
  // `handler` gets each connection and its number, counted from 0. The connection is closed
  // when the handler returns.
  using Handler = std::function<void(FakeClient&, int index)>;
  explicit FakeServer(Handler handler, const char* address = "127.0.0.1");
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace sqlsift::fakes
