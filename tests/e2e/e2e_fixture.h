#pragma once

// What the end-to-end report tests share: SQL literals for arbitrary bytes, and the lines a run
// writes on standard output before its report.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "support/test_server.h"

namespace sqlsift::e2e {

// A hexadecimal literal holding exactly these bytes, so that no quoting or client character
// set conversion can change them on the way in.
inline std::string binaryLiteral(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "X'";
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  out += "'";
  return out;
}

// The same bytes as a utf8mb4 string, for text columns.
inline std::string textLiteral(std::string_view bytes) {
  return "_utf8mb4 " + binaryLiteral(bytes);
}

// The connected line and the scan's progress lines for `schema`, as the test account. `tables`
// maps each base table to the bracketed list of its text columns ("[id body]"), or to "" for a
// table without text columns. The server lists tables in an order of its own, so the order is
// taken from it.
inline std::string progressLines(std::string_view schema,
                                 const std::map<std::string, std::string>& tables,
                                 std::string_view user = {}) {
  const testing::TestServer& server = testing::TestServer::get();
  std::string listed =
      testing::adminSql("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                        std::string(schema) + "' AND table_type = 'BASE TABLE'");
  std::string out = "Connected to " + std::string(user.empty() ? server.user : user) + "@" +
                    server.host + ":" + std::to_string(server.port) + "/" + std::string(schema) +
                    "\n";
  std::string body;
  size_t count = 0;
  size_t pos = 0;
  while (pos < listed.size()) {
    size_t end = listed.find('\n', pos);
    if (end == std::string::npos) end = listed.size();
    std::string name = listed.substr(pos, end - pos);
    pos = end + 1;
    ++count;
    body += "Scanning table: " + name + "\n";
    auto it = tables.find(name);
    if (it == tables.end()) {
      ADD_FAILURE() << "table " << name << " of " << schema << " is not in the fixture";
      continue;
    }
    if (it->second.empty()) {
      body += "  No text columns, skipping\n";
      continue;
    }
    size_t columns = 1;
    for (char c : it->second) columns += c == ' ';
    body += "  Scanning " + std::to_string(columns) + " text columns: " + it->second + "\n";
  }
  EXPECT_EQ(count, tables.size()) << "tables listed by the server: " << listed;
  return out + "Found " + std::to_string(count) + " tables\n" + body;
}

}  // namespace sqlsift::e2e
