// The catalog queries against a fake server: the exact statements and arguments, and the row
// faults a real server does not produce on demand.

#include "db/catalog.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_server.h"
#include "fakes/server_bytes.h"

namespace sqlsift {
namespace {

using namespace fakes;

constexpr std::string_view kTablesStatement =
    "SELECT table_name FROM information_schema.tables\n\t\tWHERE table_schema = ? AND "
    "table_type = 'BASE TABLE'";
constexpr std::string_view kColumnsStatement =
    "SELECT column_name FROM information_schema.columns\n\t\tWHERE table_schema = ? AND "
    "table_name = ?\n\t\tAND data_type IN ('text', 'longtext', 'mediumtext', 'varchar', "
    "'char')\n\t\tORDER BY ordinal_position";

Config fakeConfig(int port) {
  Config c;
  c.Host = "127.0.0.1";
  c.Port = port;
  c.User = "u";
  c.Database = "shop";
  return c;
}

enum class End { kEof, kError, kClose };

struct Served {
  std::vector<std::string> commands;  // every command after the login, whole
};

// Logs in any client, answers ping, prepares any statement, and executes it with `rows` of
// one text column, ended as `end` says. Later connections answer with no rows.
void serveCatalog(FakeClient& c, int index, const std::vector<std::optional<std::string>>& rows,
                  End end, Served& served) {
  c.send(greeting());
  c.read();
  c.send(okPacket());
  for (;;) {
    c.resetSequence();
    auto cmd = c.read();
    if (!cmd || cmd->empty()) return;
    served.commands.push_back(*cmd);
    switch ((*cmd)[0]) {
      case 0x0E:
        c.send(okPacket());
        break;
      case 0x16: {
        size_t params = std::count(cmd->begin(), cmd->end(), '?');
        std::string ok(1, '\0');
        putInt(ok, 9, 4);
        putInt(ok, 1, 2);
        putInt(ok, params, 2);
        ok.append(3, '\0');
        c.send(ok);
        for (size_t i = 0; i < params; ++i) c.send(columnDef("?"));
        c.send(eofPacket());
        c.send(columnDef("TABLE_NAME"));
        c.send(eofPacket());
        break;
      }
      case 0x17:
        c.send("\x01");
        c.send(columnDef("TABLE_NAME"));
        c.send(eofPacket());
        if (index > 0) {
          c.send(eofPacket());
          break;
        }
        for (const auto& r : rows) {
          std::string row(2, '\0');
          if (r) {
            row += lenencString(*r);
          } else {
            row[1] = 0x04;  // NULL bit of the first column
          }
          c.send(row);
        }
        if (end == End::kClose) return;
        c.send(end == End::kEof ? eofPacket() : errPacket(1927, "70100", "Connection was killed"));
        break;
      case 0x19:
        break;
      default:
        return;
    }
  }
}

TEST(CatalogFakeTest, StatementsAndArgumentsAreSentAsGiven) {
  Served served;
  {
    FakeServer server([&](FakeClient& c, int i) { serveCatalog(c, i, {"t1"}, End::kEof, served); });
    auto db = db::connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(getTables(*db, "sh'op`"), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(getTextColumns(*db, "sh'op`", "t ?1"), (std::vector<std::string>{"t1"}));
    db->close();
  }
  // Statement 9, no cursor, one iteration; no NULL arguments, types follow (text), values.
  std::string exec = "\x17";
  putInt(exec, 9, 4);
  exec.push_back('\0');
  putInt(exec, 1, 4);
  std::string tablesExec =
      exec + std::string(1, '\0') + "\x01" + std::string("\xfe\0", 2) + lenencString("sh'op`");
  std::string columnsExec = exec + std::string(1, '\0') + "\x01" + std::string("\xfe\0\xfe\0", 4) +
                            lenencString("sh'op`") + lenencString("t ?1");
  std::string close = "\x19";
  putInt(close, 9, 4);
  EXPECT_EQ(served.commands,
            (std::vector<std::string>{"\x0e", "\x16" + std::string(kTablesStatement), tablesExec,
                                      close, "\x16" + std::string(kColumnsStatement), columnsExec,
                                      close, "\x01"}));
}

TEST(CatalogFakeTest, RowFaults) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> rows;
    End end;
    std::vector<std::string> names;
    const char* error;
    const char* warning;  // on standard error, without the time stamp; empty for none
  } cases[] = {
      {"NULL name drops the list",
       {"a", std::nullopt, "c"},
       End::kEof,
       {},
       "Scan error on column index 0, name \"TABLE_NAME\": converting NULL to string is "
       "unsupported",
       ""},
      {"error in place of a row", {"a", "b"}, End::kError, {"a", "b"}, nullptr,
       "Warning: table list may be incomplete: Error "},
      {"connection lost in the rows", {"a", "b"}, End::kClose, {"a", "b"}, nullptr,
       "Warning: table list may be incomplete: invalid connection\n"},
      {"no rows", {}, End::kEof, {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served;
    FakeServer server([&](FakeClient& fc, int i) { serveCatalog(fc, i, c.rows, c.end, served); });
    auto db = db::connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    testing::internal::CaptureStderr();
    auto tables = getTables(*db, "shop");
    std::string err = testing::internal::GetCapturedStderr();
    if (*c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
    }
    if (c.error) {
      ASSERT_FALSE(tables);
      EXPECT_EQ(tables.error().message, c.error);
    } else {
      ASSERT_TRUE(tables) << tables.error().message;
      EXPECT_EQ(*tables, c.names);
    }
    if (c.error) continue;
    // The next statement works, on a new connection after a lost one.
    auto next = getTables(*db, "shop");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(server.connections(), c.end == End::kClose ? 2 : 1);
    db->close();
  }
}

// The table list's execute answer starts in a form this client never asked for: the rows kept
// back for a fetch command (the client would wait for them forever), or definitions with
// extended type information (read from shifted bytes, the rows would fail as bad rows and the
// list would come out empty). Either is a malformed packet for the statement itself, and the
// connection is dropped: the next statement logs in anew.
TEST(CatalogFakeTest, ResultHeadersThisClientDidNotAskForFailTheTableList) {
  struct Case {
    const char* name;
    std::string definition;
    uint16_t status;
    const char* diagnostic;
  } const cases[] = {
      {"cursor open", columnDef("TABLE_NAME"), 0x0042,
       "mysql: malformed packet: the server opened a cursor nobody asked for\n"},
      {"extended type information", extendedColumnDef("TABLE_NAME", "\x01\x04json"), 0x0002,
       "mysql: malformed packet: column definition with 6 bytes of fixed fields\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool closed = false;
    Served served;
    FakeServer server([&](FakeClient& fc, int i) {
      if (i > 0) return serveCatalog(fc, i, {}, End::kEof, served);
      fc.send(greeting());
      fc.read();
      fc.send(okPacket());
      for (;;) {
        fc.resetSequence();
        auto cmd = fc.read();
        if (!cmd || cmd->empty()) return;
        if ((*cmd)[0] == 0x0E) {
          fc.send(okPacket());
        } else if ((*cmd)[0] == 0x16) {
          std::string ok(1, '\0');
          putInt(ok, 9, 4);
          putInt(ok, 1, 2);
          putInt(ok, 1, 2);
          ok.append(3, '\0');
          for (const std::string& p :
               {ok, columnDef("?"), eofPacket(), c.definition, eofPacket()}) {
            fc.send(p);
          }
        } else {
          fc.send("\x01");
          fc.send(c.definition);
          fc.send(eofPacket(c.status));
          // Rows only for a client that misreads the definition; a fetch command is never
          // answered.
          if (c.status == 0x0002) {
            fc.send(std::string(2, '\0') + lenencString("t1"));
            fc.send(eofPacket());
          }
          closed = fc.waitForClose(std::chrono::seconds(10));
          return;
        }
      }
    });
    auto db = db::connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    testing::internal::CaptureStderr();
    auto tables = getTables(*db, "shop");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error().message, "malformed packet");
    ASSERT_TRUE(err.ends_with(c.diagnostic)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    auto next = getTables(*db, "shop");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(closed) << "the first connection was kept open";
    db->close();
  }
}

TEST(CatalogFakeTest, ColumnListEndedEarlyIsWarnedWithTheTable) {
  Served served;
  FakeServer server([&](FakeClient& fc, int i) { serveCatalog(fc, i, {"a"}, End::kError, served); });
  auto db = db::connectDB(fakeConfig(server.port()));
  ASSERT_TRUE(db) << db.error().message;
  testing::internal::CaptureStderr();
  auto columns = getTextColumns(*db, "shop", "posts");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(columns) << columns.error().message;
  EXPECT_EQ(*columns, std::vector<std::string>{"a"});
  EXPECT_NE(err.find("Warning: column list for posts may be incomplete: Error "), std::string::npos)
      << err;
  db->close();
}

}  // namespace
}  // namespace sqlsift
