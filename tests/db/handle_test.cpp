// The handle against small fake servers on loopback: faults a real server does not produce on
// demand.

#include "db/handle.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_server.h"
#include "fakes/refused_greetings.h"
#include "fakes/server_bytes.h"

namespace sqlsift::db {
namespace {

using namespace fakes;

// Shared with the fake server's side: the tests compute the expected answer from it or compare it
// with what the server decrypted.
constexpr std::string_view kPassword = "secret pw";

// The host goes in unchanged, so a caller can pass a bracketed or malformed address and see what
// connectDB makes of it.
Config fakeConfig(int port, std::string host = "127.0.0.1") {
  Config c;
  c.Host = std::move(host);
  c.Port = port;
  c.User = "fake";
  c.Password = std::string(kPassword);
  c.Database = "shop";
  return c;
}

// The answer field of a HandshakeResponse41 and the method name after the database.
struct Response {
  std::string answer;
  std::string method;
};
// Walks the packet by offsets. The fixed part takes 32 bytes: 4 of flags, 4 of packet size, 1 of
// charset and 23 of filler. With user "fake" the zero byte is at 36 and the answer's length at 37;
// a 20-byte answer fills 38 to 57, "shop" starts at 58 and the method at 63. It expects a
// well-formed response that names a database, because no find result is checked.
Response parseResponse(std::string_view p) {
  size_t at = 32;
  at = p.find('\0', at) + 1;  // user
  size_t n = static_cast<uint8_t>(p[at]);
  Response r{std::string(p.substr(at + 1, n)), {}};
  at = p.find('\0', at + 1 + n) + 1;  // database
  r.method = std::string(p.substr(at, p.find('\0', at) - at));
  return r;
}

// Greeting, response, OK: the server takes any answer.
void acceptLogin(FakeClient& c) {
  c.send(greeting());
  c.read();
  c.send(okPacket());
}

// Answers the ping connectDB sends once it has logged in.
void answerPing(FakeClient& c) {
  // Each command starts a new packet sequence at zero, so the numbering left over from the login
  // must be dropped before the ping is read.
  c.resetSequence();
  c.read();
  c.send(okPacket());
}

// Answers commands until quit or the end of the connection: ping with OK, a query with one
// row, anything else with an error. Each command's first byte is recorded.
void serveCommands(FakeClient& c, std::string* commands = nullptr) {
  for (;;) {
    c.resetSequence();
    auto cmd = c.read();
    // An empty optional means the connection ended. An empty packet has no command byte to look
    // at, so it ends the loop as well.
    if (!cmd || cmd->empty()) return;
    if (commands) commands->push_back((*cmd)[0]);
    switch ((*cmd)[0]) {
      case 0x01:
        return;
      case 0x0E:
        c.send(okPacket());
        break;
      // A text result set in protocol order: the column count, one definition per column, an end
      // marker, the rows, a second end marker. The query text is ignored, so any SQL gives the
      // single value "42".
      case 0x03:
        c.send("\x01");
        c.send(columnDef("answer"));
        c.send(eofPacket());
        c.send(textRow({"42"}));
        c.send(eofPacket());
        break;
      default:
        c.send(errPacket(1047, "08S01", "Unknown command"));
    }
  }
}

// The handler returns without sending anything, so each connection ends before a greeting. That
// failure may be retried, and connectDB gives up after three connections, logging one line for
// each.
TEST(HandleTest, ServerClosingBeforeItsGreetingIsTriedThreeTimes) {
  // Lives outside the block because the log is counted after the server is gone.
  std::string err;
  {
    FakeServer server([](FakeClient&, int) {});
    ASSERT_TRUE(server.listening());
    testing::internal::CaptureStderr();
    auto db = connectDB(fakeConfig(server.port()));
    err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "bad connection");
    EXPECT_EQ(server.connections(), 3);
  }
  size_t lines = 0;
  // Each search resumes one character after the last match, so the same line is not counted twice.
  for (size_t at = 0; (at = err.find("mysql: connection lost", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << err;
}

// A greeting that arrives whole but is unacceptable is a final answer: another attempt would meet
// the same one. Hence one connection, in contrast to the three when the server closes early.
TEST(HandleTest, RefusedGreetingsAreNotRetried) {
  for (const RefusedGreeting& c : refusedGreetings()) {
    SCOPED_TRACE(c.Name);
    std::string received;
    {
      FakeServer server([&](FakeClient& client, int) {
        client.send(c.Payload);
        // Reads until the client hangs up, which shows that not even part of a login response was
        // sent.
        received = client.readAll();
      });
      auto db = connectDB(fakeConfig(server.port()));
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().message, c.Error);
      EXPECT_EQ(server.connections(), 1);
    }
    EXPECT_EQ(received, "");
  }
}

// Plays the long path of caching_sha2_password: hashed answer, demand for full authentication, key
// request, public key, encrypted password. The strings are declared before the server so that they
// outlive the handler that fills them.
TEST(HandleTest, CachingSha2FullAuthenticationThroughThePublicKey) {
  RsaKey key;
  std::string firstAnswer, keyRequest, decrypted, commands;
  {
    FakeServer server([&](FakeClient& c, int) {
      c.send(greeting("caching_sha2_password"));
      firstAnswer = parseResponse(*c.read()).answer;
      c.send("\x01\x04");  // not cached: full authentication
      // The fallback "?" differs from the expected 0x02, so a connection lost here fails the check
      // below.
      keyRequest = c.read().value_or("?");
      c.send("\x01" + key.publicPem());
      decrypted = key.decryptPassword(c.read().value_or(""), kScramble);
      c.send(okPacket());
      // Takes over right after the login, so the ping from connectDB is recorded too.
      serveCommands(c, &commands);
    });
    auto db = connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    db->close();
  }
  EXPECT_EQ(firstAnswer, expectedCachingSha2Answer(kPassword, kScramble));
  EXPECT_EQ(keyRequest, "\x02");
  // The encrypted text includes the terminating zero byte, which therefore belongs to the expected
  // value.
  EXPECT_EQ(decrypted, std::string(kPassword) + '\0');
  EXPECT_EQ(commands, "\x0e\x01");  // ping, then quit from close()
}

TEST(HandleTest, SwitchToARefusedMethodSendsNothing) {
  // Starts as "?" so that the final check for an empty string also fails if the handler never
  // reaches its last read.
  std::string afterSwitch = "?";
  {
    FakeServer server([&](FakeClient& c, int) {
      c.send(greeting());
      c.read();
      // A switch request is 0xfe followed by the zero-terminated method name; no new scramble
      // follows here.
      c.send(
          "\xfe"
          "mysql_clear_password" +
          std::string(1, '\0'));
      afterSwitch = c.readAll();
    });
    auto db = connectDB(fakeConfig(server.port()));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "this user requires clear text authentication");
  }
  EXPECT_EQ(afterSwitch, "");  // the password never left in clear
}

// A refused method in the greeting is only the server's default, so the client can still offer
// another one and log in. In a switch request the same kind of refusal ends the login.
TEST(HandleTest, GreetingNamingARefusedMethodIsAnsweredWithNativePassword) {
  Response response;
  {
    FakeServer server([&](FakeClient& c, int) {
      c.send(greeting("dialog"));
      response = parseResponse(*c.read());
      c.send(okPacket());
      serveCommands(c);
    });
    testing::internal::CaptureStderr();
    auto db = connectDB(fakeConfig(server.port()));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_NE(err.find("mysql: could not use requested auth plugin 'dialog'"), std::string::npos)
        << err;
    db->close();
  }
  EXPECT_EQ(response.method, "mysql_native_password");
  // The fallback answer is computed over the scramble from the greeting that named the refused
  // method.
  EXPECT_EQ(response.answer, expectedNativeAnswer(kPassword, kScramble));
}

// The client must answer a file request with an empty packet and then read the server's closing
// OK. Skipping either step would leave the two sides out of step and spoil the connection for the
// second query.
TEST(HandleTest, LocalInfileRequestGetsNoFile) {
  std::optional<std::string> answer;
  std::string commands;
  {
    FakeServer server([&](FakeClient& c, int) {
      acceptLogin(c);
      answerPing(c);
      c.resetSequence();
      c.read();  // the query
      // 0xfb in place of a column count asks the client to upload the named file.
      c.send("\xfb/etc/passwd");
      answer = c.read();
      c.send(okPacket());
      serveCommands(c, &commands);
    });
    auto db = connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    auto cursor = db->query("SELECT 1");
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error().message,
              "the server asked for the local file '/etc/passwd': it was not sent");
    // The connection is still good and is used again.
    auto next = db->query("SELECT 2");
    ASSERT_TRUE(next) << next.error().message;
    next->close();
    db->close();
  }
  // Equality needs a packet that was received and is empty; an optional without a value, meaning a
  // lost connection, would not match.
  EXPECT_EQ(answer, std::string());
  // Recording starts after the first query: 0x03 is the second query on the same connection, 0x01
  // the quit from close().
  EXPECT_EQ(commands, "\x03\x01");
}

// Connection 0 goes bad while it lies idle after connectDB. The next query must notice this before
// using it, log why, and run on connection 1 without the caller seeing an error.
TEST(HandleTest, BadIdleConnectionIsReplacedByTheRetryRule) {
  struct Case {
    const char* name;
    bool unasked;  // the server sends a packet instead of closing
    const char* diagnostic;
  } cases[] = {
      {"closed by the server", false,
       "mysql: closing bad idle connection: the server closed the connection"},
      {"sent something unasked", true,
       "mysql: closing bad idle connection: the server sent data nobody asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> firstDone{false};
    FakeServer server([&](FakeClient& client, int index) {
      acceptLogin(client);
      if (index == 0) {
        answerPing(client);
        if (c.unasked) {
          client.send(errPacket(1927, "70100", "Connection was killed"));
          firstDone = true;
          // Keeps the socket open until the client closes it, so the client finds the unasked
          // packet and not a closed connection.
          client.readAll();
        } else {
          firstDone = true;
        }
        return;
      }
      serveCommands(client);
    });
    auto db = connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    while (!firstDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flag is set before the handler returns, so the close may still be on its way; the pause
    // lets it, or the unasked packet, reach the client's socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testing::internal::CaptureStderr();
    auto cursor = db->query("SELECT answer");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cursor) << cursor.error().message;
    ASSERT_TRUE(cursor->next());
    EXPECT_EQ(cursor->row()[0], "42");
    cursor->close();
    EXPECT_NE(err.find(c.diagnostic), std::string::npos) << err;
    db->close();
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(HandleTest, ThreeBadAttemptsGiveTheBadConnectionError) {
  // The idle connection turns out closed, and so do both new ones: three attempts in all.
  std::atomic<bool> firstDone{false};
  FakeServer server([&](FakeClient& c, int index) {
    // Later connections end before a greeting, the failure that may be retried.
    if (index > 0) return;
    acceptLogin(c);
    answerPing(c);
    firstDone = true;
  });
  auto db = connectDB(fakeConfig(server.port()));
  ASSERT_TRUE(db) << db.error().message;
  while (!firstDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  testing::internal::CaptureStderr();
  auto cursor = db->query("SELECT 1");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().message, "bad connection");
  // One connection from connectDB plus two new ones; the idle one counts as the first attempt.
  EXPECT_EQ(server.connections(), 3);
}

// Once a row has been delivered the query can't be repeated unnoticed, so the loss is reported
// through endError() and not retried. The broken connection must also stay out of the idle ones.
TEST(HandleTest, ConnectionBrokenMidResultIsNotReused) {
  FakeServer server([&](FakeClient& c, int index) {
    acceptLogin(c);
    if (index == 0) {
      answerPing(c);
      c.resetSequence();
      c.read();
      c.send("\x01");
      c.send(columnDef("v"));
      c.send(eofPacket());
      c.send(textRow({"first"}));
      return;  // the connection ends in the middle of the rows
    }
    serveCommands(c);
  });
  auto db = connectDB(fakeConfig(server.port()));
  ASSERT_TRUE(db) << db.error().message;
  testing::internal::CaptureStderr();
  auto cursor = db->query("SELECT v FROM t");
  ASSERT_TRUE(cursor) << cursor.error().message;
  ASSERT_TRUE(cursor->next());
  EXPECT_EQ(cursor->row()[0], "first");
  // next() returns false both at the normal end and on failure; endError() tells the two apart.
  EXPECT_FALSE(cursor->next());
  ASSERT_TRUE(cursor->endError());
  EXPECT_EQ(cursor->endError()->message, "invalid connection");
  cursor->close();
  auto again = db->query("SELECT answer");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error().message;
  again->close();
  // A line about a bad idle connection would mean the broken one had been given back and was found
  // out only by the second query.
  EXPECT_EQ(err.find("idle"), std::string::npos) << err;
  EXPECT_EQ(server.connections(), 2);
  db->close();
}

TEST(HandleTest, CursorThatOutlivesItsHandle) {
  FakeServer server([](FakeClient& c, int) {
    acceptLogin(c);
    serveCommands(c);
  });
  // Declared outside the block so that it survives both the moved-from handle and the one that
  // took over.
  std::optional<Cursor> cursor;
  {
    auto db = connectDB(fakeConfig(server.port()));
    ASSERT_TRUE(db) << db.error().message;
    auto opened = db->query("SELECT answer");
    ASSERT_TRUE(opened) << opened.error().message;
    cursor.emplace(std::move(*opened));
    // The new owner is destroyed at the end of the block, while the cursor still has its row
    // unread.
    Db moved = std::move(*db);
    auto gone = db->query("SELECT 1");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "the database handle was moved away");
  }
  // The rows can still be read; closing drops the connection instead of giving it back.
  ASSERT_TRUE(cursor->next());
  EXPECT_EQ(cursor->row()[0], "42");
  cursor->close();
}

// A loopback port that nothing listens on.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname then reads back
  // the choice. The socket never listens, so a connection to that port is refused.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Four of the cases fail on the address alone, before any connection is tried, and read "dial tcp:
// address ...". The refused one did try, so its message carries the address right after "dial
// tcp".
TEST(HandleTest, NetworkErrors) {
  int port = closedPort();
  struct Case {
    std::string host;
    int64_t port;
    std::string error;
  } cases[] = {
      {"127.0.0.1", 70000, "dial tcp: address 127.0.0.1:70000: invalid port"},
      {"127.0.0.1", -1, "dial tcp: address 127.0.0.1:-1: invalid port"},
      {"127.0.0.1", port,
       "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused"},
      {"::1", 3306, "dial tcp: address ::1:3306: too many colons in address"},
      {"[::1", 3306, "dial tcp: address [::1:3306: missing ']' in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Config config = fakeConfig(0, c.host);
    // Set separately because fakeConfig takes an int while the cases hold the 64-bit value.
    config.Port = c.port;
    auto db = connectDB(config);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, c.error);
  }
}

TEST(HandleTest, Ipv6LiteralInBrackets) {
  FakeServer server(
      [](FakeClient& c, int) {
        acceptLogin(c);
        serveCommands(c);
      },
      "::1");
  // A machine without IPv6 can't run the server at all, which says nothing about the handle, so
  // the test is skipped.
  if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback";
  auto db = connectDB(fakeConfig(server.port(), "[::1]"));
  ASSERT_TRUE(db) << db.error().message;
  db->close();
}

}  // namespace
}  // namespace sqlsift::db
