#include "db/handle.h"

#include "db/connection.h"
#include "db/log_sink.h"
#include "db/wire.h"

namespace sqlsift::db {
namespace {

// Only a handle that was moved from has no state.
constexpr std::string_view kHandleGone = "the database handle was moved away";

}  // namespace

struct Cursor::State {
  Db::State* owner;  // null once the handle is gone
  std::unique_ptr<Connection> conn;
  std::shared_ptr<const LogSink> log;  // the handle's, shared so a cursor that outlives it logs
};

struct Db::State {
  Config config;
  Route route;
  std::shared_ptr<const LogSink> log;  // set by connectDB, never null after it
  std::unique_ptr<Connection> idle;
  // The open cursors, told when the handle goes away before them.
  std::vector<Cursor::State*> cursors;

  ~State() {
    for (Cursor::State* c : cursors) c->owner = nullptr;
  }

  std::unique_ptr<Cursor::State> openCursor(std::unique_ptr<Connection> conn) {
    auto c = std::make_unique<Cursor::State>(this, std::move(conn), log);
    cursors.push_back(c.get());
    return c;
  }

  void closeCursor(Cursor::State* c) {
    std::erase(cursors, c);
    giveBack(std::move(c->conn));
  }

  LoginSettings login() const { return {config.User, config.Password, config.Database}; }

  std::expected<std::unique_ptr<Connection>, Error> openConnection() const {
    return Connection::open(route, login());
  }

  // The idle connection when it may be used and passes the check, else a new one. An idle
  // connection that the server closed or wrote to unasked is dropped: "bad connection".
  std::expected<std::unique_ptr<Connection>, Error> take(bool mayUseIdle) {
    if (!mayUseIdle || !idle) return openConnection();
    std::unique_ptr<Connection> conn = std::move(idle);
    if (auto problem = conn->idleProblem()) {
      logLine("mysql: closing bad idle connection: " + *problem);
      return std::unexpected(Error{std::string(kBadConnection)});
    }
    return conn;
  }

  void giveBack(std::unique_ptr<Connection> conn) {
    if (!conn || conn->broken()) return;  // closed by its destructor
    if (idle) {
      conn->quit();
      return;
    }
    idle = std::move(conn);
  }

  // Runs `start` on a connection by the retry rule: a statement that fails because the
  // connection turned out bad before anything was sent is tried again, at most twice on a
  // connection that may be the idle one, then once on a new connection.
  template <typename Start>
  std::expected<std::unique_ptr<Connection>, Error> withRetry(Start start) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      auto conn = take(attempt < kAttempts - 1);
      if (!conn) {
        if (isBadConnection(conn.error())) continue;
        return std::unexpected(conn.error());
      }
      auto ok = start(**conn);
      if (ok) return std::move(*conn);
      if (!(*conn)->broken()) (*conn)->endResult();
      giveBack(std::move(*conn));
      if (!isBadConnection(ok.error())) return std::unexpected(ok.error());
    }
    return std::unexpected(Error{std::string(kBadConnection)});
  }
};

Cursor::Cursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}
Cursor::~Cursor() { close(); }

const std::vector<std::string>& Cursor::columnNames() const {
  static const std::vector<std::string> kNone;
  return state_ && state_->conn ? state_->conn->columnNames() : kNone;
}

bool Cursor::next() {
  if (!state_ || !state_->conn) return false;
  LogScope scope(state_->log.get());
  return state_->conn->next();
}

std::span<const Value> Cursor::row() const {
  if (!state_ || !state_->conn) return {};
  return state_->conn->row();
}

const HeldBuffer* Cursor::holdRow() {
  if (!state_ || !state_->conn) return nullptr;
  return state_->conn->holdRow();
}

const std::optional<Error>& Cursor::endError() const {
  static const std::optional<Error> kNone;
  return state_ && state_->conn ? state_->conn->endError() : kNone;
}

void Cursor::close() {
  if (!state_ || !state_->conn) return;
  LogScope scope(state_->log.get());
  state_->conn->endResult();
  if (state_->owner) {
    state_->owner->closeCursor(state_.get());
  } else {
    state_->conn.reset();
  }
}

Db::Db(std::unique_ptr<State> state) : state_(std::move(state)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

std::expected<Cursor, Error> Db::query(std::string_view statement) {
  if (!state_) return std::unexpected(Error{std::string(kHandleGone)});
  LogScope scope(state_->log.get());
  auto conn = state_->withRetry([&](Connection& c) { return c.query(statement); });
  if (!conn) return std::unexpected(conn.error());
  return Cursor(state_->openCursor(std::move(*conn)));
}

std::expected<Cursor, Error> Db::queryWithArgs(std::string_view statement,
                                               std::span<const std::string_view> args) {
  if (!state_) return std::unexpected(Error{std::string(kHandleGone)});
  LogScope scope(state_->log.get());
  auto conn = state_->withRetry([&](Connection& c) { return c.execute(statement, args); });
  if (!conn) return std::unexpected(conn.error());
  return Cursor(state_->openCursor(std::move(*conn)));
}

void Db::close() {
  if (state_ && state_->idle) {
    LogScope scope(state_->log.get());
    state_->idle->quit();
    state_->idle.reset();
  }
}

void Db::log(std::string_view line) const {
  LogScope scope(state_ ? state_->log.get() : nullptr);
  logLine(line);
}

std::expected<Db, Error> connectDB(const Config& config, LogSink log) {
  auto route = makeRoute(config);
  if (!route) return std::unexpected(route.error());
  auto state = std::make_unique<Db::State>();
  state->config = config;
  state->route = std::move(*route);
  state->log = std::make_shared<const LogSink>(std::move(log));
  LogScope scope(state->log.get());
  // The first connection is opened by the retry rule; the ping itself is not retried.
  auto conn = state->withRetry([](Connection&) { return std::expected<void, Error>(); });
  if (!conn) return std::unexpected(conn.error());
  if (auto ok = (*conn)->ping(); !ok) return std::unexpected(ok.error());
  state->giveBack(std::move(*conn));
  return Db(std::move(state));
}

}  // namespace sqlsift::db
