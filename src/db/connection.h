#pragma once

// One logged-in server connection: ping, quit, a plain query whose text rows are read one at a
// time, and a prepared statement executed with text arguments whose binary rows are handed out
// as text. At most one result is open at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/handle.h"
#include "db/handshake.h"
#include "db/packet.h"
#include "db/route.h"
#include "db/stream.h"
#include "db/wire.h"
#include "error.h"

namespace sqlsift::db {

struct Column {
  std::string name;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint8_t decimals = 0;
};

class Connection {
 public:
  explicit Connection(std::unique_ptr<Stream> stream, size_t maxFrame = kMaxFrame);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Dials the route's server and logs in, over TLS when the route has it and the server
  // offers it.
  static std::expected<std::unique_ptr<Connection>, Error> open(const Route& route,
                                                                const LoginSettings& login);

  // Logs in; with `tls`, after switching to TLS for `host` when the server offers it.
  std::expected<void, Error> logIn(const LoginSettings& login, const TlsContext* tls = nullptr,
                                   std::string_view host = {});
  std::expected<void, Error> ping();
  // Sends quit and closes the stream; the result is not looked at.
  void quit();

  // True once a read or write failed or a packet did not fit: the connection is not used again.
  bool broken() const { return broken_ || io_.failed(); }

  // For an idle connection: empty when nothing is wrong, else what the check found (the server
  // closed it or sent something unasked).
  std::optional<std::string> idleProblem();

  // Start a result. On success columnNames() and next() give it; it may have no columns.
  std::expected<void, Error> query(std::string_view statement);
  std::expected<void, Error> execute(std::string_view statement,
                                     std::span<const std::string_view> args);

  const std::vector<std::string>& columnNames() const { return names_; }
  // False at the end of the rows or when reading failed; then endError() says why.
  bool next();
  std::span<const Value> row() const { return row_; }
  // Keeps the memory that the current row's values lie in, past next(). Null for the rows of
  // a prepared statement: some of their values are made text in memory that the next row
  // reuses.
  const HeldBuffer* holdRow() { return binary_ ? nullptr : &io_.holdBuffer(); }
  const std::optional<Error>& endError() const { return endError_; }

  // Reads and discards what is left of the result (and of any further results), then releases
  // the prepared statement, if any. Afterwards the connection can take the next command.
  void endResult();

 private:
  std::expected<void, Error> startTls(const TlsContext& tls, std::string_view host);
  std::expected<void, Error> command(uint8_t code, std::string_view body);
  std::expected<void, Error> readResult();
  std::expected<void, Error> refuseLocalFile(std::string_view request);
  std::expected<void, Error> skipDefinitions(size_t count);
  Error malformed(std::string_view what);
  Error errorFrom(std::string_view errPacket);
  bool parseTextRow(std::string_view p);
  bool parseBinaryRow(std::string_view p);
  bool binaryValue(const Column& c, size_t i, Reader& r);

  std::unique_ptr<Stream> stream_;
  PacketIO io_;
  bool broken_ = false;
  std::string command_;

  std::vector<Column> columns_;
  std::vector<std::string> names_;
  std::vector<Value> row_;
  bool rowsDone_ = true;
  bool moreResults_ = false;
  bool binary_ = false;
  std::optional<uint32_t> statement_;
  std::optional<Error> endError_;
  // Text made from binary values, and where each one lies in it (npos for the others).
  std::string scratch_;
  std::vector<std::pair<size_t, size_t>> scratchAt_;
};

}  // namespace sqlsift::db
