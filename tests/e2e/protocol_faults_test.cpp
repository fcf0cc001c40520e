// The binary against a fake server whose answer to the table list has a form no real server
// sends to this client: the run ends on the fatal path with the client's own error text,
// instead of waiting forever or reporting a clean database.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/catalog_server.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using namespace fakes;

TEST(ProtocolFaultsE2E, TableListAnswerThisClientDidNotAskForIsFatal) {
  for (const UnaskedResult& c : unaskedResults()) {
    SCOPED_TRACE(c.Name);
    FakeServer server([&](FakeClient& fc, int) { serveCatalog(fc, c.Answer); });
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
              "mysql: malformed packet: " + std::string(c.Diagnostic) +
                  "\nScan failed: failed to get tables: malformed packet\n");
    EXPECT_EQ(server.connections(), 1);
  }
}

}  // namespace
}  // namespace sqlsift
