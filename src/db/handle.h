#pragma once

// The database handle: the program's one way to the server. This header is the contract that
// the catalog queries and the table scan are written against.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/held_buffer.h"
#include "db/log_sink.h"
#include "error.h"
#include "options/config.h"

namespace sqlsift::db {

class Connection;  // one logged-in server connection (connection.h)
class Db;

// One value of the current row: empty for NULL, else a view of the value's text. The view
// points into the cursor's read buffer and stays valid until the next call of next().
using Value = std::optional<std::string_view>;

// The rows of one statement. A cursor borrows the handle's connection; closing it (or
// destroying it) reads and discards the rows not yet read, releases the prepared statement, if
// any, and gives the connection back to the handle as idle.
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  const std::vector<std::string>& columnNames() const;

  // Moves to the next row. False at the end of the rows, and also when reading failed part-way;
  // then endError() says why.
  bool next();

  // The current row: one value per column, in result order.
  std::span<const Value> row() const;

  // Keeps the memory that the current row's values lie in, so that they stay valid after
  // next() for as long as a copy of its owner lives, on any thread. Null when the row cannot
  // be kept so (rows of queryWithArgs): then its values must be copied.
  const HeldBuffer* holdRow();

  // The error that ended the rows early, if any.
  const std::optional<Error>& endError() const;

  void close();

 private:
  friend class Db;
  struct State;
  explicit Cursor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A small pool that holds at most one idle server connection. Non-copyable, movable.
class Db {
 public:
  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // Drops the connection without a quit command; call close() for an orderly end.
  ~Db();

  // A plain statement without arguments; rows in the text format.
  std::expected<Cursor, Error> query(std::string_view statement);

  // A statement prepared on the server and executed with every argument bound as text; rows in
  // the binary format of prepared statements, every value handed out as text.
  std::expected<Cursor, Error> queryWithArgs(std::string_view statement,
                                             std::span<const std::string_view> args);

  // Sends quit on the idle connection and closes its socket. The result is not used.
  void close();

  // Writes one diagnostic line to the handle's log sink.
  void log(std::string_view line) const;

 private:
  friend std::expected<Db, Error> connectDB(const Config& config, LogSink log);
  friend class Cursor;
  struct State;
  explicit Db(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Creates the handle from the settings, opens the first connection and pings the server. An
// unknown SSL mode or a TLS file that cannot be used is refused before anything is dialled.
// The diagnostic lines of the handle, its connections and its cursors go to `log` (empty: the
// console log).
std::expected<Db, Error> connectDB(const Config& config, LogSink log = {});

}  // namespace sqlsift::db
