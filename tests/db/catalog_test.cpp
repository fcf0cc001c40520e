// The catalog queries against a fake server: the exact statements and arguments, and the row
// faults a real server does not produce on demand.

#include "db/catalog.h"

#include <gtest/gtest.h>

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
