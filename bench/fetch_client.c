// The fetch-only client on the C client library (libmariadb): reads every row of every base
// table with mysql_use_result, as the floor does through the project's own client, and touches
// every byte. It tells what the server and the wire cost with the common library, with or
// without TLS, so that a scan over TLS can be set beside it.
//
//   DB_HOST=127.0.0.1 DB_PORT=3306 DB_USER=u DB_PASSWORD=p DB_NAME=db [DB_SSL_MODE=required]
//   [DB_SSL_CA=ca.pem] fetch_client
//
// With DB_SSL_MODE set to anything but "disabled", TLS is enforced (MYSQL_OPT_SSL_ENFORCE); the
// server's certificate is verified only when DB_SSL_CA is given. Prints the floor's line,
// "tables N rows N values N bytes N checksum N", and on standard error the session's cipher
// ("none" without TLS).

#include <inttypes.h>
#include <mysql.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static const char* env(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : NULL;
}

static int fail(MYSQL* db, const char* what) {
  fprintf(stderr, "fetch_client: %s: %s\n", what, mysql_error(db));
  return 1;
}

// Runs `query` and reads its rows as they come; adds to the counters.
static int readAll(MYSQL* db, const char* query, uint64_t* rows, uint64_t* values,
                   uint64_t* bytes, uint64_t* checksum) {
  if (mysql_query(db, query) != 0) return fail(db, query);
  MYSQL_RES* res = mysql_use_result(db);
  if (!res) return fail(db, query);
  unsigned fields = mysql_num_fields(res);
  MYSQL_ROW row;
  while ((row = mysql_fetch_row(res))) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    ++*rows;
    for (unsigned i = 0; i < fields; i++) {
      if (!row[i]) continue;
      ++*values;
      *bytes += lengths[i];
      // The floor's byte sum, so that both lines agree when both read the same.
      uint64_t sum = 0;
      for (unsigned long j = 0; j < lengths[i]; j++) sum += (unsigned char)row[i][j];
      *checksum += sum;
    }
  }
  int broken = mysql_errno(db) != 0;
  mysql_free_result(res);
  return broken ? fail(db, query) : 0;
}

int main(void) {
  const char* host = env("DB_HOST") ? env("DB_HOST") : "127.0.0.1";
  unsigned port = env("DB_PORT") ? (unsigned)strtoul(env("DB_PORT"), NULL, 10) : 3306;
  const char* name = env("DB_NAME") ? env("DB_NAME") : "";
  const char* mode = env("DB_SSL_MODE");
  const char* ca = env("DB_SSL_CA");

  MYSQL* db = mysql_init(NULL);
  if (!db) {
    fprintf(stderr, "fetch_client: mysql_init: out of memory\n");
    return 1;
  }
  unsigned long maxPacket = 1UL << 30;
  mysql_optionsv(db, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
  if (mode && strcasecmp(mode, "disabled") != 0) {
    my_bool on = 1, verify = ca != NULL;
    mysql_optionsv(db, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(db, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (ca) mysql_optionsv(db, MYSQL_OPT_SSL_CA, ca);
    if (env("DB_SSL_CERT")) mysql_optionsv(db, MYSQL_OPT_SSL_CERT, env("DB_SSL_CERT"));
    if (env("DB_SSL_KEY")) mysql_optionsv(db, MYSQL_OPT_SSL_KEY, env("DB_SSL_KEY"));
  }
  if (!mysql_real_connect(db, host, env("DB_USER"), env("DB_PASSWORD"), name, port,
                          env("DB_SOCKET"), 0)) {
    return fail(db, "connect");
  }
  const char* cipher = mysql_get_ssl_cipher(db);
  fprintf(stderr, "cipher: %s\n", cipher ? cipher : "none");

  // The floor's table list: every base table of the schema.
  char* quoted = malloc(2 * strlen(name) + 1);
  mysql_real_escape_string(db, quoted, name, strlen(name));
  char* listQuery = malloc(strlen(quoted) + 200);
  sprintf(listQuery,
          "SELECT table_name FROM information_schema.tables WHERE table_schema = '%s' AND "
          "table_type = 'BASE TABLE'",
          quoted);
  if (mysql_query(db, listQuery) != 0) return fail(db, "table list");
  MYSQL_RES* tables = mysql_store_result(db);
  if (!tables) return fail(db, "table list");

  uint64_t rows = 0, values = 0, bytes = 0, checksum = 0;
  uint64_t count = mysql_num_rows(tables);
  MYSQL_ROW t;
  while ((t = mysql_fetch_row(tables))) {
    // SELECT * FROM `name`, with a backtick in the name doubled.
    size_t n = strlen(t[0]);
    char* query = malloc(2 * n + 32);
    char* q = query + sprintf(query, "SELECT * FROM `");
    for (size_t i = 0; i < n; i++) {
      if (t[0][i] == '`') *q++ = '`';
      *q++ = t[0][i];
    }
    strcpy(q, "`");
    int rc = readAll(db, query, &rows, &values, &bytes, &checksum);
    free(query);
    if (rc != 0) return rc;
  }
  mysql_free_result(tables);
  free(listQuery);
  free(quoted);
  mysql_close(db);
  printf("tables %" PRIu64 " rows %" PRIu64 " values %" PRIu64 " bytes %" PRIu64
         " checksum %" PRIu64 "\n",
         count, rows, values, bytes, checksum);
  return 0;
}
