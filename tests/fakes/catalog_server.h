#pragma once

// A fake server for the catalog statements: it logs in any client, answers a ping, prepares any
// statement and answers its execution with a result of one column that a test describes. The
// catalog's tests and the binary's protocol-fault tests share it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.h"
#include "fakes/server_bytes.h"

namespace sqlsift::fakes {

// How the result ends after its rows: an EOF, an error packet, or the connection closed.
enum class RowsEnd { kEof, kError, kClose };

struct CatalogAnswer {
  // The one column, in the prepare answer and in the result.
  std::string Definition = columnDef("TABLE_NAME");
  // The status of the EOF after the result's definition. With a cursor open (0x0040) no row
  // follows: a server sends rows then only when asked to fetch them.
  uint16_t Status = 0x0002;
  std::vector<std::optional<std::string>> Rows;  // one binary row each; nullopt for NULL
  RowsEnd End = RowsEnd::kEof;
  // Once the result is sent, wait for the client to close the connection (at most 20 s).
  bool WaitForClose = false;
};

// What the fake saw of the connections it served.
struct CatalogServed {
  std::vector<std::string> Commands;  // every command after the login, whole
  bool ClosedByClient = false;        // with WaitForClose: the client closed in time
};

// Serves one connection as `answer` says; every prepared statement gets the id 9.
void serveCatalog(FakeClient& c, const CatalogAnswer& answer, CatalogServed* served = nullptr);

// Results in a form this client never asks for, each with what the client's log line says
// after "mysql: malformed packet: ": the rows kept back for a fetch command (a cursor open), or
// definitions with extended type information (before them, one row of a table name). The fake
// waits for the client to close the connection after each.
struct UnaskedResult {
  const char* Name;
  CatalogAnswer Answer;
  const char* Diagnostic;
};
std::vector<UnaskedResult> unaskedResults();

}  // namespace sqlsift::fakes
