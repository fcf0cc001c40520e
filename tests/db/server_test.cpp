// The client against the real throwaway MariaDB server.

#include <gtest/gtest.h>

#include "db/catalog.h"
#include "db/handle.h"
#include "support/test_server.h"

namespace sqlsift::db {
namespace {

using sqlsift::testing::adminSql;
using sqlsift::testing::freshSchema;
using sqlsift::testing::TestServer;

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
    for (const Value& v : cursor.row()) row.push_back(v ? std::string(*v) : "NULL");
    rows.push_back(std::move(row));
  }
  EXPECT_FALSE(cursor.endError()) << cursor.endError()->message;
  return rows;
}

std::vector<std::vector<std::string>> queryRows(Db& db, std::string_view sql) {
  auto cursor = db.query(sql);
  EXPECT_TRUE(cursor) << cursor.error().message;
  if (!cursor) return {};
  return rowsOf(*cursor);
}

TEST(ServerTest, LogsInAndPings) {
  std::string schema = freshSchema("sqlsift_db_login");
  auto db = connectDB(serverConfig(schema));
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(queryRows(*db, "SELECT DATABASE(), @@character_set_client, @@collation_connection"),
            (std::vector<std::vector<std::string>>{{schema, "utf8mb4", "utf8mb4_general_ci"}}));
  db->close();
}

}  // namespace
}  // namespace sqlsift::db
