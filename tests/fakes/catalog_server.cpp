/*
 * Scripts one MySQL connection: a greeting, an OK to whatever login packet arrives, then a loop
 * that picks its reply by the first byte of each command. Prepare and execute both send the
 * answer's column definition, and its other fields decide what follows. unaskedResults() supplies
 * ready answers for serveCatalog() to play.
 */
#include "fakes/catalog_server.h"

#include <algorithm>
#include <chrono>

namespace sqlsift::fakes {

void serveCatalog(FakeClient& c, const CatalogAnswer& answer, CatalogServed* served) {
  c.send(greeting());
  c.read();
  c.send(okPacket());
  for (;;) {
    c.resetSequence();
    auto cmd = c.read();
    // An empty packet ends the session like a closed connection, as the switch needs a first byte.
    if (!cmd || cmd->empty()) return;
    if (served) served->Commands.push_back(*cmd);
    switch ((*cmd)[0]) {
      case 0x0E:  // ping
        c.send(okPacket());
        break;
      case 0x16: {  // prepare: one parameter per '?', one column
        size_t params = std::count(cmd->begin(), cmd->end(), '?');
        std::string ok(1, '\0');
        putInt(ok, 9, 4);
        putInt(ok, 1, 2);
        putInt(ok, params, 2);
        ok.append(3, '\0');
        c.send(ok);
        for (size_t i = 0; i < params; ++i) c.send(columnDef("?"));
        c.send(eofPacket());
        c.send(answer.Definition);
        c.send(eofPacket());
        break;
      }
      case 0x17:  // execute
        c.send("\x01");
        c.send(answer.Definition);
        c.send(eofPacket(answer.Status));
        if (!(answer.Status & 0x0040)) {
          for (const auto& value : answer.Rows) {
            // A zero byte, then the NULL bitmap. Its first two bits are reserved, so the first
            // column is bit 2: 1 << 2 = 0x04.
            std::string row(2, '\0');
            if (value) {
              row += lenencString(*value);
            } else {
              row[1] = 0x04;  // NULL bit of the first column
            }
            c.send(row);
          }
          // The connection ends here without an EOF, and WaitForClose is not reached.
          if (answer.End == RowsEnd::kClose) return;
          c.send(answer.End == RowsEnd::kEof ? eofPacket()
                                             : errPacket(1927, "70100", "Connection was killed"));
        }
        if (answer.WaitForClose) {
          bool closed = c.waitForClose(std::chrono::seconds(20));
          if (served) served->ClosedByClient = closed;
          return;
        }
        break;
      // A reply here would be read as the answer to the next command.
      case 0x19:  // close statement: no answer
        break;
      default:
        return;
    }
  }
}

std::vector<UnaskedResult> unaskedResults() {
  // With 0x0042 the cursor bit 0x0040 is set, so the row t1 is never sent; with 0x0002 it is.
  auto answer = [](std::string definition, uint16_t status) {
    CatalogAnswer a;
    a.Definition = std::move(definition);
    a.Status = status;
    a.Rows = {"t1"};
    a.WaitForClose = true;
    return a;
  };
  return {
      {"cursor open", answer(columnDef("TABLE_NAME"), 0x0042),
       "the server opened a cursor nobody asked for"},
      {"extended type information",
       answer(extendedColumnDef("TABLE_NAME", "\x01\x04json"), 0x0002),
       "column definition with 6 bytes of fixed fields"},
  };
}

}  // namespace sqlsift::fakes
