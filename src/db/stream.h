#pragma once

// The byte stream under the MySQL protocol: a TCP or Unix socket in the program (TLS is a
// stream over one of these, tls_stream.h), a scripted stream in tests. Nothing else in the
// client touches a socket.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift::db {

// What checkIdle finds.
inline constexpr std::string_view kUnaskedData = "the server sent data nobody asked for";
inline constexpr std::string_view kPeerClosed = "the server closed the connection";

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at most `size` bytes into `buf`, waiting for at least one. Returns the count, 0 at the
  // end of the stream, or the system's reason for the failure.
  virtual std::expected<size_t, std::string> read(char* buf, size_t size) = 0;

  // Writes all of `data`. On failure returns the reason; `sent` then holds how many bytes left.
  virtual std::expected<void, std::string> write(std::string_view data, size_t& sent) = 0;

  // Looks, without waiting, whether the peer has closed the stream or sent bytes nobody asked
  // for. Empty when neither; else what was found.
  virtual std::optional<std::string> checkIdle() = 0;

  virtual void close() = 0;
};

// Opens a TCP connection to host:port, trying every address the host resolves to. Keep-alive
// and no-delay are on; there are no time-outs. `host` may be an IPv6 literal in brackets.
// Errors read like "dial tcp 127.0.0.1:1: connect: Connection refused".
std::expected<std::unique_ptr<Stream>, Error> dialTcp(std::string_view host, int64_t port);

// Connects to the server's Unix socket at `path`. Errors read like
// "dial unix /run/mysqld/mysqld.sock: connect: No such file or directory".
std::expected<std::unique_ptr<Stream>, Error> dialUnix(std::string_view path);

// What a scripted stream plays and what it recorded; shared with the test that set it up.
struct Script {
  std::string input;                   // the server's bytes, read in order
  size_t pos = 0;                      // how many of them were read
  size_t cutAt = std::string::npos;    // the stream ends (or resets) once this many were read
  bool resetAtCut = false;             // the end is a reset instead of an orderly end of stream
  size_t maxRead = std::string::npos;  // at most this many bytes per read
  std::string written;                 // everything the client wrote
  size_t writeFailAfter = std::string::npos;  // writes fail once this many bytes were written
  bool closed = false;                        // close() was called
};

// A stream that feeds canned bytes and records what is written, for tests.
class ScriptedStream : public Stream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::expected<size_t, std::string> read(char* buf, size_t size) override;
  std::expected<void, std::string> write(std::string_view data, size_t& sent) override;
  std::optional<std::string> checkIdle() override;
  void close() override { script_->closed = true; }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace sqlsift::db
