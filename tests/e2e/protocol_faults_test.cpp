// The binary against a fake server whose answer to the table list has a form no real server
// sends to this client: the run ends on the fatal path with the client's own error text,
// instead of waiting forever or reporting a clean database.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "fakes/fake_server.h"
#include "fakes/server_bytes.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using namespace fakes;

// Logs in, answers the ping, prepares any statement with one parameter and one column, and
// answers its execution with a header of one `definition` and an EOF with `status`, then one
// row of a table name unless the status says a cursor is open. Then waits for the client to go.
void serveTableList(FakeClient& c, const std::string& definition, uint16_t status) {
  c.send(greeting());
  c.read();
  c.send(okPacket());
  for (;;) {
    c.resetSequence();
    auto cmd = c.read();
    if (!cmd || cmd->empty()) return;
    switch ((*cmd)[0]) {
      case 0x0E:
        c.send(okPacket());
        break;
      case 0x16: {
        std::string ok(1, '\0');
        putInt(ok, 1, 4);
        putInt(ok, 1, 2);
        putInt(ok, 1, 2);
        ok.append(3, '\0');
        for (const std::string& p : {ok, columnDef("?"), eofPacket(), definition, eofPacket()}) {
          c.send(p);
        }
        break;
      }
      case 0x17:
        c.send("\x01");
        c.send(definition);
        c.send(eofPacket(status));
        // With a cursor open a server sends rows only when asked to fetch them.
        if (!(status & 0x0040)) {
          c.send(std::string(2, '\0') + lenencString("t1"));
          c.send(eofPacket());
        }
        c.waitForClose(std::chrono::seconds(20));
        return;
      default:
        return;
    }
  }
}

TEST(ProtocolFaultsE2E, TableListAnswerThisClientDidNotAskForIsFatal) {
  struct Case {
    const char* name;
    std::string definition;
    uint16_t status;
    const char* diagnostic;
  } const cases[] = {
      {"cursor open", columnDef("TABLE_NAME"), 0x0042,
       "the server opened a cursor nobody asked for"},
      {"extended type information", extendedColumnDef("TABLE_NAME", "\x01\x04json"), 0x0002,
       "column definition with 6 bytes of fixed fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](FakeClient& fc, int) { serveTableList(fc, c.definition, c.status); });
    ASSERT_TRUE(server.listening());
    const auto start = std::chrono::steady_clock::now();
    testing::RunResult r = testing::runSqlsift({}, {{"DB_HOST", "127.0.0.1"},
                                                    {"DB_PORT", std::to_string(server.port())},
                                                    {"DB_USER", "u"},
                                                    {"DB_NAME", "shop"}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "the run waited for the server";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Connected to u@127.0.0.1:" + std::to_string(server.port()) + "/shop\n");
    EXPECT_EQ(testing::stripLogTimes(r.err),
              "mysql: malformed packet: " + std::string(c.diagnostic) +
                  "\nScan failed: failed to get tables: malformed packet\n");
    EXPECT_EQ(server.connections(), 1);
  }
}

}  // namespace
}  // namespace sqlsift
