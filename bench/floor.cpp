// The benchmark's floor: reads every row of every base table through the project's own client
// and touches every byte of every value, doing nothing else. Nothing that reads the whole
// database through this client can be faster, so the benchmark compares the scanner with it.
//
//   DB_HOST=127.0.0.1 DB_PORT=3306 DB_USER=u DB_PASSWORD=p DB_NAME=db floor
//
// DB_SSL_MODE, DB_SSL_CA, DB_SSL_CERT, DB_SSL_KEY and DB_SOCKET as sqlsift takes them.
// Prints one line: "tables N rows N values N bytes N checksum N"; and on standard error, per
// table, its name, rows, bytes and seconds, to compare the stages of a slower reader with, and
// the session's TLS cipher ("none" without TLS), to set beside another client's.

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/catalog.h"
#include "db/handle.h"
#include "options/config.h"

namespace {

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::string quoteIdentifier(std::string_view name) {
  std::string q = "`";
  for (char c : name) {
    if (c == '`') q += '`';
    q += c;
  }
  q += '`';
  return q;
}

}  // namespace

int main() {
  sqlsift::Config config;
  config.Host = env("DB_HOST").empty() ? "127.0.0.1" : env("DB_HOST");
  config.Port = env("DB_PORT").empty() ? 3306 : strtoll(env("DB_PORT").c_str(), nullptr, 10);
  config.User = env("DB_USER");
  config.Password = env("DB_PASSWORD");
  config.Database = env("DB_NAME");
  config.Transport.Socket = env("DB_SOCKET");
  config.Transport.SslMode = env("DB_SSL_MODE");
  config.Transport.SslCa = env("DB_SSL_CA");
  config.Transport.SslCert = env("DB_SSL_CERT");
  config.Transport.SslKey = env("DB_SSL_KEY");

  auto db = sqlsift::db::connectDB(config);
  if (!db) {
    fprintf(stderr, "floor: %s\n", db.error().message.c_str());
    return 1;
  }
  auto tables = sqlsift::getTables(*db, config.Database);
  if (!tables) {
    fprintf(stderr, "floor: %s\n", tables.error().message.c_str());
    return 1;
  }
  uint64_t rows = 0, values = 0, bytes = 0, checksum = 0;
  for (const std::string& table : *tables) {
    auto start = std::chrono::steady_clock::now();
    uint64_t tableRows = rows, tableBytes = bytes;
    auto cursor = db->query("SELECT * FROM " + quoteIdentifier(table));
    if (!cursor) {
      fprintf(stderr, "floor: %s: %s\n", table.c_str(), cursor.error().message.c_str());
      return 1;
    }
    while (cursor->next()) {
      rows++;
      for (const sqlsift::db::Value& v : cursor->row()) {
        if (!v) continue;
        values++;
        bytes += v->size();
        // A plain byte sum: the compiler vectorizes it, and it cannot be optimized away.
        uint64_t sum = 0;
        for (unsigned char c : *v) sum += c;
        checksum += sum;
      }
    }
    if (cursor->endError()) {
      fprintf(stderr, "floor: %s: %s\n", table.c_str(), cursor->endError()->message.c_str());
      return 1;
    }
    cursor->close();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fprintf(stderr, "%s\t%" PRIu64 " rows\t%" PRIu64 " bytes\t%.3f s\n", table.c_str(),
            rows - tableRows, bytes - tableBytes, took.count());
  }
  // Asked after the read, so that the query costs the measured read nothing.
  auto status = db->query("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
  if (!status) {
    fprintf(stderr, "floor: %s\n", status.error().message.c_str());
    return 1;
  }
  while (status->next()) {
    auto row = status->row();
    if (row.size() != 2 || !row[1]) continue;
    fprintf(stderr, "cipher: %s\n", row[1]->empty() ? "none" : std::string(*row[1]).c_str());
  }
  status->close();
  db->close();
  printf("tables %zu rows %" PRIu64 " values %" PRIu64 " bytes %" PRIu64 " checksum %" PRIu64
         "\n",
         tables->size(), rows, values, bytes, checksum);
  return 0;
}
