// The catalog queries against a fake server: the exact statements and arguments, and the row
// faults a real server does not produce on demand.

#include "db/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakes/catalog_server.h"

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

CatalogAnswer withRows(std::vector<std::optional<std::string>> rows, RowsEnd end = RowsEnd::kEof) {
  CatalogAnswer answer;
  answer.Rows = std::move(rows);
  answer.End = end;
  return answer;
}

// Serves the first connection as `answer` says; later ones get results without rows.
FakeServer::Handler firstAnswer(CatalogAnswer answer, CatalogServed& served) {
  return [answer = std::move(answer), &served](FakeClient& c, int index) {
    serveCatalog(c, index == 0 ? answer : CatalogAnswer{}, &served);
  };
}

TEST(CatalogFakeTest, StatementsAndArgumentsAreSentAsGiven) {
  CatalogServed served;
  {
    FakeServer server(firstAnswer(withRows({"t1"}), served));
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
  EXPECT_EQ(served.Commands,
            (std::vector<std::string>{"\x0e", "\x16" + std::string(kTablesStatement), tablesExec,
                                      close, "\x16" + std::string(kColumnsStatement), columnsExec,
                                      close, "\x01"}));
}

TEST(CatalogFakeTest, RowFaults) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> rows;
    RowsEnd end;
    std::vector<std::string> names;
    const char* error;
    const char* warning;  // on standard error, without the time stamp; empty for none
  } cases[] = {
      {"NULL name drops the list",
       {"a", std::nullopt, "c"},
       RowsEnd::kEof,
       {},
       "Scan error on column index 0, name \"TABLE_NAME\": converting NULL to string is "
       "unsupported",
       ""},
      {"error in place of a row", {"a", "b"}, RowsEnd::kError, {"a", "b"}, nullptr,
       "Warning: table list may be incomplete: Error "},
      {"connection lost in the rows", {"a", "b"}, RowsEnd::kClose, {"a", "b"}, nullptr,
       "Warning: table list may be incomplete: invalid connection\n"},
      {"no rows", {}, RowsEnd::kEof, {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogServed served;
    FakeServer server(firstAnswer(withRows(c.rows, c.end), served));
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
    EXPECT_EQ(server.connections(), c.end == RowsEnd::kClose ? 2 : 1);
    db->close();
  }
}

// The table list's execute answer starts in a form this client never asked for: the rows kept
// back for a fetch command (the client would wait for them forever), or definitions with
// extended type information (read from shifted bytes, the rows would fail as bad rows and the
// list would come out empty). Either is a malformed packet for the statement itself, and the
// connection is dropped: the next statement logs in anew.
TEST(CatalogFakeTest, ResultHeadersThisClientDidNotAskForFailTheTableList) {
  for (const UnaskedResult& c : unaskedResults()) {
    SCOPED_TRACE(c.Name);
    CatalogServed served;
    FakeServer server(firstAnswer(c.Answer, served));
    auto db = db::connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    testing::internal::CaptureStderr();
    auto tables = getTables(*db, "shop");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error().message, "malformed packet");
    ASSERT_TRUE(err.ends_with("mysql: malformed packet: " + std::string(c.Diagnostic) + "\n"))
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    auto next = getTables(*db, "shop");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(served.ClosedByClient) << "the first connection was kept open";
    db->close();
  }
}

TEST(CatalogFakeTest, ColumnListEndedEarlyIsWarnedWithTheTable) {
  CatalogServed served;
  FakeServer server(firstAnswer(withRows({"a"}, RowsEnd::kError), served));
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

// A handle given a log sink sends it every diagnostic line of its own and of the connection
// below it (here the client's "connection lost" line and the list's warning); standard error
// stays empty. Without one they go to standard error, as the cases above show.
TEST(CatalogFakeTest, DiagnosticLinesGoToTheHandlesLogSink) {
  CatalogServed served;
  FakeServer server(firstAnswer(withRows({"a"}, RowsEnd::kClose), served));
  std::vector<std::string> lines;
  auto db = db::connectDB(fakeConfig(server.port()),
                          [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(db) << db.error().message;
  testing::internal::CaptureStderr();
  auto tables = getTables(*db, "shop");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(tables) << tables.error().message;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("mysql: connection lost: ")) << lines[0];
  EXPECT_EQ(lines[1], "Warning: table list may be incomplete: invalid connection");
  db->close();
}

}  // namespace
}  // namespace sqlsift
