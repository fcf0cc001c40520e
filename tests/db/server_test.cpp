// The client against the real throwaway MariaDB server.

#include <gtest/gtest.h>

#include <algorithm>

#include "db/catalog.h"
#include "db/handle.h"
#include "support/test_server.h"

namespace sqlsift::db {
namespace {

using sqlsift::testing::adminSql;
using sqlsift::testing::freshSchema;
using sqlsift::testing::TestServer;
using Rows = std::vector<std::vector<std::string>>;

// Logs in as the test server's own account. Tests that need another user, password or host
// overwrite that field in the returned copy.
Config serverConfig(std::string database) {
  const TestServer& s = TestServer::get();
  Config c;
  c.Host = s.host;
  c.Port = s.port;
  c.User = s.user;
  c.Password = s.password;
  c.Database = std::move(database);
  return c;
}

// All rows of a statement as texts, "NULL" for NULL.
std::vector<std::vector<std::string>> rowsOf(Cursor& cursor) {
  std::vector<std::vector<std::string>> rows;
  while (cursor.next()) {
    std::vector<std::string> row;
    // The values are views into the cursor's current row, so they are copied before next() moves
    // on. A text "NULL" and a real NULL look alike here; tests that must tell them apart read the
    // row directly.
    for (const Value& v : cursor.row()) row.push_back(v ? std::string(*v) : "NULL");
    rows.push_back(std::move(row));
  }
  // next() returns false both at the end of the rows and on a failure, so only endError() shows
  // that the rows are complete.
  EXPECT_FALSE(cursor.endError()) << cursor.endError()->message;
  return rows;
}

std::vector<std::vector<std::string>> queryRows(Db& db, std::string_view sql) {
  auto cursor = db.query(sql);
  EXPECT_TRUE(cursor) << cursor.error().message;
  // A gtest ASSERT can't be used in a function that returns a value. The failure is recorded
  // above, and the empty result keeps the missing cursor from being read.
  if (!cursor) return {};
  return rowsOf(*cursor);
}

TEST(ServerTest, LogsInAndPings) {
  std::string schema = freshSchema("sqlsift_db_login");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  // The server is asked for its view of the session, which shows what the login really set.
  EXPECT_EQ(queryRows(*db, "SELECT DATABASE(), @@character_set_client, @@collation_connection"),
            (std::vector<std::vector<std::string>>{{schema, "utf8mb4", "utf8mb4_general_ci"}}));
  db->close();
}

TEST(ServerTest, NamesWithSpecialCharactersReachTheServerUnchanged) {
  // These characters act as separators in URL-like connection strings. The user, password and
  // schema are spelled out again in the SQL below, so a change here must be made there too.
  const std::string user = "we@ir:d/u?s(er x";
  const std::string password = "p@ss:w/o?r(d x";
  std::string schema = freshSchema("sqlsift db @:/?( x");
  adminSql(
      "DROP USER IF EXISTS 'we@ir:d/u?s(er x'@'%';"
      "CREATE USER 'we@ir:d/u?s(er x'@'%' IDENTIFIED BY 'p@ss:w/o?r(d x';"
      "GRANT ALL ON `sqlsift db @:/?( x`.* TO 'we@ir:d/u?s(er x'@'%';");
  Config config = serverConfig(schema);
  config.User = user;
  config.Password = password;
  auto db = connectDB(config);
  ASSERT_TRUE(db) << db.error().message;
  // CURRENT_USER() names the account that matched, with its host pattern, hence "@%" and not the
  // client's address.
  EXPECT_EQ(queryRows(*db, "SELECT CURRENT_USER(), DATABASE()"), (Rows{{user + "@%", schema}}));
  db->close();
}

TEST(ServerTest, EmptyPassword) {
  std::string schema = freshSchema("sqlsift_db_nopw");
  // Accounts live outside the schema, so one left by an earlier run is dropped first or CREATE
  // USER would fail. The GRANT repeats the schema name given above.
  adminSql(
      "DROP USER IF EXISTS 'sift_nopw'@'%'; CREATE USER 'sift_nopw'@'%';"
      "GRANT ALL ON sqlsift_db_nopw.* TO 'sift_nopw'@'%';");
  Config config = serverConfig(schema);
  config.User = "sift_nopw";
  config.Password = "";
  auto db = connectDB(config);
  ASSERT_TRUE(db) << db.error().message;
  db->close();
}

// Both refusals come from the server, and its error number, SQLSTATE and text must reach the
// caller unchanged. The host in the first message holds only while the server is reached over
// 127.0.0.1.
TEST(ServerTest, RefusedLogins) {
  std::string schema = freshSchema("sqlsift_db_refused");
  const TestServer& s = TestServer::get();
  struct Case {
    const char* name;
    std::string password, database, error;
  } cases[] = {
      {"wrong password", "wrong", schema,
       "Error 1045 (28000): Access denied for user '" + s.user +
           "'@'127.0.0.1' (using password: YES)"},
      {"unknown database", s.password, "sqlsift_no_such_db",
       "Error 1049 (42000): Unknown database 'sqlsift_no_such_db'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = serverConfig(c.database);
    config.Password = c.password;
    auto db = connectDB(config);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, c.error);
  }
}

TEST(ServerTest, LocalhostGoesOverTcp) {
  std::string schema = freshSchema("sqlsift_db_localhost");
  Config config = serverConfig(schema);
  // MySQL client libraries by convention take this name to mean the Unix socket, so the test pins
  // down that TCP is used here.
  config.Host = "localhost";
  auto db = connectDB(config);
  ASSERT_TRUE(db) << db.error().message;
  // A connection through the server's Unix socket would show the host "localhost".
  Rows rows =
      queryRows(*db, "SELECT host FROM information_schema.processlist WHERE id = CONNECTION_ID()");
  ASSERT_EQ(rows.size(), 1u);
  // rfind with position 0 is a prefix test. Over TCP the host column reads address:port, and the
  // port changes with each connection.
  EXPECT_EQ(rows[0][0].rfind("127.0.0.1:", 0), 0u) << rows[0][0];
  db->close();
}

TEST(ServerTest, PreparedStatementWithTextArguments) {
  std::string schema = freshSchema("sqlsift_db_prepared");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  // Quotes, a backtick and a question mark must arrive as data: the ? inside the last argument is
  // not a fifth placeholder. In the escapes, the letter after each \x pair must not be a hex
  // digit, or it would become part of the escape.
  std::string_view args[] = {"it's \"quoted\"", "\xc3\xbcml\xc3\xa4ut", "", "a`b?c"};
  auto cursor = db->queryWithArgs("SELECT ?, CONCAT(?, '!'), CHAR_LENGTH(?), ?, NULL", args);
  ASSERT_TRUE(cursor) << cursor.error().message;
  EXPECT_EQ(rowsOf(*cursor),
            (Rows{{"it's \"quoted\"", "\xc3\xbcml\xc3\xa4ut!", "0", "a`b?c", "NULL"}}));
  cursor->close();
  db->close();
}

TEST(ServerTest, BinaryRowsReadAsTheServersTextForm) {
  std::string schema = freshSchema("sqlsift_db_types");
  // The values sit where decoding is delicate: integers at the ends of their ranges, and a TIME of
  // -26:03:04, which the binary protocol sends as 1 day and 2 hours and the client must join to
  // 26. The fraction .000007 needs its leading zeros. The second row's zero dates need an SQL mode
  // that accepts them.
  adminSql("SET NAMES utf8mb4; CREATE TABLE " + schema +
           ".types (i INT, u BIGINT UNSIGNED, ti TINYINT, "
           "si SMALLINT, mi MEDIUMINT, y YEAR, d DATE, dt DATETIME, dt3 DATETIME(3), "
           "ts TIMESTAMP NULL, t TIME, t6 TIME(6), dbl DOUBLE, dec1 DECIMAL(10,2), "
           "v VARCHAR(10), b BLOB, bit1 BIT(8), e ENUM('a','b'), n INT);"
           "INSERT INTO " +
           schema +
           ".types VALUES (-7, 18446744073709551615, -128, -32768, "
           "-8388608, 2024, '2024-02-29', '1999-12-31 23:59:59', '2000-01-02 03:04:05.123', "
           "'2021-06-01 10:00:00', '-26:03:04', '10:11:12.000007', -0.25, -12.50, 'v\xc3\xbc', "
           "'blob', b'01000001', 'b', NULL);"
           "INSERT INTO " +
           schema +
           ".types (i, d, dt) VALUES (0, '0000-00-00', "
           "'0000-00-00 00:00:00');");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  // A statement without arguments returns text rows, formatted by the server itself; these serve
  // as the expected values for the binary rows.
  Rows text = queryRows(*db, "SELECT * FROM types ORDER BY i");
  std::string_view args[] = {"1"};
  // The condition is true for both rows. It is there to supply a placeholder, so that the
  // statement is prepared and its rows come back in binary form.
  auto cursor = db->queryWithArgs("SELECT * FROM types WHERE ? = 1 ORDER BY i", args);
  ASSERT_TRUE(cursor) << cursor.error().message;
  Rows binary = rowsOf(*cursor);
  cursor->close();
  EXPECT_EQ(binary, text);
  // Equality alone would also hold for two empty results, so the row count and two known values
  // are checked as well. Sorted by i, the row with -7 comes before the one with 0.
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0][0], "-7");
  EXPECT_EQ(text[0][1], "18446744073709551615");
  db->close();
}

// A frame carries at most 16777215 bytes, so the first four rows span several; the one with
// 40000003 bytes needs three. An EOF packet also starts with 0xFE, so the first byte alone can't
// mark the end of the rows. The server's max_allowed_packet must admit the longest value, since
// REPEAT() yields NULL beyond it.
TEST(ServerTest, StreamedRowsWithNullEmptyAndValuesOfSixteenMebibytes) {
  std::string schema = freshSchema("sqlsift_db_stream");
  // The long value comes first, so rows of 16 MiB and more start with 0xFE.
  adminSql(
      "CREATE TABLE " + schema +
      ".big (v LONGTEXT, k INT, e VARCHAR(5), n VARCHAR(5));"
      "INSERT INTO " +
      schema +
      ".big VALUES "
      "(REPEAT('a', 16777215), 1, '', NULL), (REPEAT('b', 16777216), 2, '', NULL),"
      "(REPEAT('c', 16777217), 3, '', NULL), (CONCAT(REPEAT('d', 40000000), 'end'), 4, '', NULL),"
      "('', 5, NULL, ''), (NULL, 6, 'x', 'y');");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  auto cursor = db->query("SELECT * FROM big ORDER BY k");
  ASSERT_TRUE(cursor) << cursor.error().message;
  struct Want {
    std::optional<size_t> length;
    // Unused for the last two rows, whose value is empty or NULL; the blank is a filler.
    char fill;
    std::optional<std::string> e, n;
  } want[] = {{16777215, 'a', "", std::nullopt}, {16777216, 'b', "", std::nullopt},
              {16777217, 'c', "", std::nullopt}, {40000003, 'd', "", std::nullopt},
              {0, ' ', std::nullopt, ""},        {std::nullopt, ' ', "x", "y"}};
  size_t i = 0;
  while (cursor->next()) {
    // Stops at a surplus row before want is indexed past its end; the count after the loop catches
    // missing rows.
    ASSERT_LT(i, std::size(want));
    SCOPED_TRACE(i);
    auto row = cursor->row();
    ASSERT_EQ(row.size(), 4u);
    ASSERT_EQ(row[0].has_value(), want[i].length.has_value());
    if (row[0]) {
      ASSERT_EQ(row[0]->size(), *want[i].length);
      if (want[i].fill == 'd') {
        EXPECT_EQ(row[0]->substr(row[0]->size() - 3), "end");
        // The 'e' of "end" must be the first other character, at index 40000000. A frame header
        // left in the joined value would show up earlier.
        EXPECT_EQ(row[0]->find_first_not_of('d'), 40000000u);
      } else if (!row[0]->empty()) {
        EXPECT_EQ(row[0]->find_first_not_of(want[i].fill), std::string_view::npos);
      }
    }
    EXPECT_EQ(row[1], std::to_string(i + 1));
    EXPECT_EQ(row[2], want[i].e);
    EXPECT_EQ(row[3], want[i].n);
    ++i;
  }
  EXPECT_EQ(i, std::size(want));
  EXPECT_FALSE(cursor->endError());
  cursor->close();
  db->close();
}

TEST(ServerTest, ServerErrorKeepsTheConnection) {
  std::string schema = freshSchema("sqlsift_db_errors");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  // The connection id, compared again after both failures, shows that the statements ran on one
  // connection and that no reconnect hid a dropped one.
  Rows before = queryRows(*db, "SELECT CONNECTION_ID()");
  auto bad = db->query("SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "Error 1146 (42S02): Table '" + schema + ".missing' doesn't exist");
  std::string_view args[] = {"x"};
  auto badPrepared = db->queryWithArgs("SELECT * FROM missing WHERE a = ?", args);
  ASSERT_FALSE(badPrepared);
  EXPECT_EQ(badPrepared.error().message,
            "Error 1146 (42S02): Table '" + schema + ".missing' doesn't exist");
  EXPECT_EQ(queryRows(*db, "SELECT CONNECTION_ID()"), before);
  db->close();
}

TEST(ServerTest, IdleConnectionKilledByTheServerIsReplaced) {
  std::string schema = freshSchema("sqlsift_db_killed");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  Rows id = queryRows(*db, "SELECT CONNECTION_ID()");
  ASSERT_EQ(id.size(), 1u);
  // The admin client kills the connection from its own session while db holds it idle.
  adminSql("KILL CONNECTION " + id[0][0]);
  ::testing::internal::CaptureStderr();
  // The dead connection is found and replaced inside this call: the caller gets a working cursor,
  // and just the log line and the new id reveal the change.
  auto cursor = db->query("SELECT CONNECTION_ID()");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cursor) << cursor.error().message;
  Rows after = rowsOf(*cursor);
  cursor->close();
  EXPECT_NE(after, id);
  EXPECT_NE(err.find("mysql: closing bad idle connection"), std::string::npos) << err;
  db->close();
}

TEST(ServerTest, LocalInfileSendsNoFile) {
  std::string schema = freshSchema("sqlsift_db_infile");
  adminSql("CREATE TABLE " + schema + ".t (line TEXT)");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  // The server answers this statement by asking the client for the file. The client refuses with
  // an error, but must still finish the exchange, or the COUNT(*) below would fail on the same
  // connection.
  auto cursor = db->query("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t");
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().message,
            "the server asked for the local file '/etc/hostname': it was not sent");
  EXPECT_EQ(queryRows(*db, "SELECT COUNT(*) FROM t"), (Rows{{"0"}}));
  db->close();
}

// Rebuilds one schema before each test and keeps a connection to it. Its names hold quotes,
// backticks, spaces, a question mark and a non-ASCII letter, so catalog lookups that mishandle a
// name find nothing or fail.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The admin client's own character set is not UTF-8 unless asked for.
    schema_ = "sqlsift cat 'q\" \xc3\xbc?";
    // The prefix put before each table name. Inside backticks a literal backtick is doubled, so
    // ``name`` below creates `name`; the schema name has none and needs no doubling.
    std::string s = "`" + schema_ + "`.";
    adminSql("SET NAMES utf8mb4; DROP DATABASE IF EXISTS `" + schema_ + "`; CREATE DATABASE `" +
             schema_ + "`; GRANT ALL ON `" + schema_ + "`.* TO '" + TestServer::get().user +
             "'@'%';"
             "CREATE TABLE " +
             s +
             "plain (id INT, title VARCHAR(10), body TEXT, tiny TINYTEXT,"
             " e ENUM('a'), st SET('x'), c CHAR(3), mt MEDIUMTEXT, lt LONGTEXT, vb VARBINARY(5),"
             " bl BLOB);"
             "CREATE TABLE " +
             s +
             "`we'ird ``name`` \xc3\xbc \"?\"` (zeta TEXT, n INT,"
             " alpha VARCHAR(3), `Mid dle ``x```CHAR(1));"
             "CREATE TABLE " +
             s +
             "only_tiny (a TINYTEXT, b ENUM('x'), c SET('y'), d INT);"
             "CREATE VIEW " +
             s + "a_view AS SELECT title FROM " + s + "plain;");
    auto db = connectDB(serverConfig(schema_));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use db_ without
    // checking it.
    ASSERT_TRUE(db) << db.error().message;
    db_.emplace(std::move(*db));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when db_ is still empty.
    if (db_) db_->close();
  }
  std::string schema_;
  std::optional<Db> db_;
};

TEST_F(CatalogTest, TablesAreTheBaseTablesOnly) {
  auto tables = getTables(*db_, schema_);
  ASSERT_TRUE(tables) << tables.error().message;
  // Sorted first, so the test doesn't depend on the order in which the catalog lists tables.
  std::sort(tables->begin(), tables->end());
  EXPECT_EQ(*tables,
            (std::vector<std::string>{"only_tiny", "plain", "we'ird `name` \xc3\xbc \"?\""}));
  // An unknown schema gives an empty list, not an error.
  auto none = getTables(*db_, "sqlsift_no_such_schema");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST_F(CatalogTest, TextColumnsInColumnOrder) {
  struct Case {
    std::string table;
    // Of the eleven columns in plain, the CHAR, VARCHAR, TEXT, MEDIUMTEXT and LONGTEXT ones count
    // as text; TINYTEXT, ENUM, SET and the binary types don't. "zeta" before "alpha" shows table
    // order, not alphabetical order. A table without text columns and an unknown table both give
    // an empty list.
    std::vector<std::string> columns;
  } cases[] = {
      {"plain", {"title", "body", "c", "mt", "lt"}},
      {"we'ird `name` \xc3\xbc \"?\"", {"zeta", "alpha", "Mid dle `x`"}},
      {"only_tiny", {}},
      {"a_view", {"title"}},  // the catalog lists a view's columns; getTables never names it
      {"no such table", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto columns = getTextColumns(*db_, schema_, c.table);
    ASSERT_TRUE(columns) << columns.error().message;
    EXPECT_EQ(*columns, c.columns);
  }
  // The cursor is closed each time: the connection serves the next statement.
  EXPECT_EQ(queryRows(*db_, "SELECT 1"), (Rows{{"1"}}));
}
}  // namespace
}  // namespace sqlsift::db
