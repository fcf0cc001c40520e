// What other local users see of a running sqlsift in the process list: the password given as
// an option shows as x's, in each of its forms. The binary waits on a fake server that accepts
// the connection and never greets, so the test can read /proc/PID/cmdline while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.h"
#include "support/child_process.h"

namespace sqlsift {
namespace {

using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += a + '\0';
  return out;
}

TEST(ProcessList, PasswordOptionShowsAsXs) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> shown;
  } const cases[] = {
      {{"-password", "s3cret"}, {"-password", "xxxxxx"}},
      {{"-password=s3cret"}, {"-password=xxxxxx"}},
      {{"--password", "s3 cret"}, {"--password", "xxxxxxx"}},
      {{"--password=s3cret"}, {"--password=xxxxxx"}},
      {{"-password", "first", "--password=s3cret"}, {"-password", "xxxxx", "--password=xxxxxx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.given));
    fakes::FakeServer server(
        [](fakes::FakeClient& fc, int) { fc.waitForClose(std::chrono::seconds(30)); });
    ASSERT_TRUE(server.listening());
    std::vector<std::string> head = {
        SQLSIFT_BINARY, "-host", "127.0.0.1", "-port", std::to_string(server.port()), "-user", "u"};
    std::vector<std::string> tail = {"-db", "shop"};
    std::vector<std::string> argv = head, expected = head;
    argv.insert(argv.end(), c.given.begin(), c.given.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    expected.insert(expected.end(), tail.begin(), tail.end());

    testing::ChildProcess child(argv, {"TZ=UTC"});
    // Once the server has the connection, the options were parsed long ago.
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         server.connections() == 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server.connections(), 1) << child.err();
    EXPECT_EQ(testing::commandLine(child.pid()), joined(expected));
    EXPECT_FALSE(child.wait(0ms)) << "the run ended: " << child.err();
    child.kill();
  }
}

}  // namespace
}  // namespace sqlsift
