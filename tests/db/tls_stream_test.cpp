// TLS against small fake servers on loopback: the switch after the greeting for each mode, an
// SSL request that the server does not answer, a session cut mid-row (read as over plain TCP),
// and the passwords that travel inside the session.

#include "db/tls_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/handle.h"
#include "db/handshake.h"
#include "fakes/fake_server.h"
#include "fakes/server_bytes.h"
#include "fakes/tls_identity.h"

namespace sqlsift::db {
namespace {

using namespace fakes;
using namespace std::chrono_literals;

constexpr std::string_view kPassword = "secret pw";
constexpr uint32_t kTlsCaps = kServerCaps | kClientSsl;

Config fakeConfig(int port, std::string mode) {
  Config c;
  c.Host = "127.0.0.1";
  c.Port = port;
  c.User = "fake";
  c.Password = std::string(kPassword);
  c.Database = "shop";
  c.Transport.SslMode = std::move(mode);
  return c;
}

uint32_t capsOf(std::string_view response) {
  uint32_t caps = 0;
  for (int i = 0; i < 4 && i < static_cast<int>(response.size()); ++i) {
    caps |= static_cast<uint32_t>(static_cast<uint8_t>(response[i])) << (8 * i);
  }
  return caps;
}

// The answer field of a HandshakeResponse41.
std::string answerOf(std::string_view p) {
  size_t at = p.find('\0', 32) + 1;  // after the user
  return std::string(p.substr(at + 1, static_cast<uint8_t>(p[at])));
}

// What the client did on one connection.
struct Seen {
  bool tls = false;
  std::string response;  // the HandshakeResponse41
  std::string sslRequest;
};

// The greeting (offering TLS or not), then TLS if the client asks for it; returns the login
// answer, or nothing when the client gave up.
std::optional<std::string> greetAndMaybeTls(FakeClient& c, bool offerTls, Seen& seen,
                                            std::string_view method = "mysql_native_password") {
  c.send(greeting(method, kScramble, 10, offerTls ? kTlsCaps : kServerCaps));
  auto first = c.read();
  if (!first) return std::nullopt;
  if (first->size() == 32 && (capsOf(*first) & kClientSsl)) {
    seen.sslRequest = *first;
    if (!c.startTls(tlsServerContext())) return std::nullopt;
    seen.tls = true;
    first = c.read();
    if (!first) return std::nullopt;
  }
  seen.response = *first;
  return first;
}

// Answers ping with OK until quit or the end of the connection.
void servePings(FakeClient& c) {
  for (;;) {
    c.resetSequence();
    auto p = c.read();
    if (!p || p->empty() || (*p)[0] == 0x01) return;
    c.send(okPacket());
  }
}

TEST(TlsLoginTest, EachModeAgainstAServerWithAndWithoutTls) {
  struct Case {
    std::string mode;
    bool offerTls;
    bool usesTls;
    std::string error;  // empty: the login succeeds
  } cases[] = {
      {"", false, false, ""},
      {"", true, false, ""},
      {"disabled", true, false, ""},
      {"preferred", false, false, ""},
      {"PREFERRED", true, true, ""},
      {"required", true, true, ""},
      {"required", false, false, "the server does not offer TLS, which SSL mode required requires"},
      {"verify-ca", false, false,
       "the server does not offer TLS, which SSL mode verify-ca requires"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.mode + (tc.offerTls ? ", server with TLS" : ", server without TLS"));
    Seen seen;
    std::expected<Db, Error> db = std::unexpected(Error{});
    {
      FakeServer server([&](FakeClient& c, int) {
        if (!greetAndMaybeTls(c, tc.offerTls, seen)) return;
        c.send(okPacket());
        servePings(c);
      });
      db = connectDB(fakeConfig(server.port(), tc.mode));
      if (db) db->close();
    }  // the server's thread has ended: what it saw can be read
    if (!tc.error.empty()) {
      ASSERT_FALSE(db);
      EXPECT_EQ(db.error().message, tc.error);
      continue;
    }
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(seen.tls, tc.usesTls);
    EXPECT_EQ((capsOf(seen.response) & kClientSsl) != 0, tc.usesTls);
    if (tc.usesTls) {
      // The SSL request is the response's first 32 bytes, and only it differs in the flag.
      EXPECT_EQ(seen.sslRequest, seen.response.substr(0, 32));
    }
    // The answer and the rest are as without TLS.
    EXPECT_EQ(answerOf(seen.response), expectedNativeAnswer(kPassword, kScramble));
  }
}

// With no setting the client writes exactly the bytes of a plain login, a ping and a quit.
TEST(TlsLoginTest, WithoutSettingsTheBytesSentAreThePlainLogin) {
  std::string written;
  {
    FakeServer server([&](FakeClient& c, int) {
      c.send(greeting("mysql_native_password", kScramble, 10, kTlsCaps));
      auto response = c.read();
      if (!response) return;
      c.send(okPacket());
      c.resetSequence();
      auto ping = c.read();
      c.send(okPacket());
      std::string rest = c.readAll();
      written = frame(1, *response) + frame(0, ping.value_or("?")) + rest;
    });
    auto db = connectDB(fakeConfig(server.port(), ""));
    ASSERT_TRUE(db) << db.error().message;
    db->close();
  }
  std::string expected;
  putInt(expected, 0x000AA289, 4);  // no CLIENT_SSL
  putInt(expected, 0, 4);
  expected.push_back(45);
  expected.append(23, '\0');
  expected += "fake";
  expected.push_back('\0');
  expected.push_back(20);
  expected += expectedNativeAnswer(kPassword, kScramble);
  expected += "shop";
  expected.push_back('\0');
  expected += "mysql_native_password";
  expected.push_back('\0');
  EXPECT_EQ(written, frame(1, expected) + frame(0, "\x0e") + frame(0, "\x01"));
}

// The server reads the SSL request and the client's first TLS bytes, and then does not speak
// TLS.
TEST(TlsLoginTest, SslRequestThatTheServerDoesNotAnswer) {
  struct Case {
    const char* name;
    std::function<void(FakeClient&)> afterRequest;
    std::string error;
  } cases[] = {
      {"closes", [](FakeClient&) {},
       "TLS handshake failed: handshake: the server closed the connection"},
      {"resets", [](FakeClient& c) { c.reset(); },
       "TLS handshake failed: read: Connection reset by peer"},
      {"answers in plain with an error",
       [](FakeClient& c) {
         c.send(errPacket(1043, "08S01", "Bad handshake"));
         c.waitForClose(2s);
       },
       "TLS handshake failed: handshake: TLS: wrong version number"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeServer server([&](FakeClient& c, int) {
      c.send(greeting("mysql_native_password", kScramble, 10, kTlsCaps));
      if (!c.read()) return;
      c.waitForClose(300ms);  // the ClientHello, read so that a close is not a reset
      tc.afterRequest(c);
    });
    auto db = connectDB(fakeConfig(server.port(), "required"));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, tc.error);
    EXPECT_EQ(server.connections(), 1);
  }
}

// A row cut off by the server's end or by a reset ends the rows with the same error and the
// same diagnostic over TLS as over plain TCP.
TEST(TlsSessionTest, CutMidRowReadsAsOverPlainTcp) {
  for (bool reset : {false, true}) {
    std::string seenOver[2];
    std::string errorOver[2];
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (reset ? ", reset" : ", end"));
      FakeServer server([&](FakeClient& c, int) {
        Seen seen;
        if (!greetAndMaybeTls(c, true, seen)) return;
        c.send(okPacket());
        for (;;) {
          c.resetSequence();
          auto p = c.read();
          if (!p || p->empty()) return;
          if ((*p)[0] == 0x0e) {
            c.send(okPacket());
            continue;
          }
          c.send(std::string(1, '\x01'));
          c.send(columnDef("body"));
          c.send(eofPacket());
          c.send(textRow({"first row"}));
          // A frame that promises 100 bytes and brings 10.
          c.sendRaw(std::string("\x64\x00\x00", 3) + '\x05' + "0123456789");
          std::this_thread::sleep_for(100ms);
          if (reset) c.reset();
          return;
        }
      });
      auto db = connectDB(fakeConfig(server.port(), tls ? "required" : "disabled"));
      ASSERT_TRUE(db) << db.error().message;
      ::testing::internal::CaptureStderr();
      auto cursor = db->query("SELECT body FROM posts");
      ASSERT_TRUE(cursor) << cursor.error().message;
      ASSERT_TRUE(cursor->next());
      EXPECT_EQ(cursor->row()[0], "first row");
      EXPECT_FALSE(cursor->next());
      ASSERT_TRUE(cursor->endError());
      errorOver[tls] = cursor->endError()->message;
      cursor->close();
      std::string log = ::testing::internal::GetCapturedStderr();
      seenOver[tls] = log.substr(log.find("mysql:"));
    }
    EXPECT_EQ(errorOver[1], "invalid connection");
    EXPECT_EQ(errorOver[1], errorOver[0]);
    EXPECT_EQ(seenOver[1], reset ? "mysql: connection lost: read: Connection reset by peer\n"
                                 : "mysql: connection lost: unexpected end of stream\n");
    EXPECT_EQ(seenOver[1], seenOver[0]);
  }
}

// Inside the session, caching_sha2_password's full authentication and sha256_password send the
// password itself, zero-terminated, where without TLS it goes RSA-encrypted.
TEST(TlsSessionTest, PasswordsTravelInsideTheSessionInsteadOfUnderRsa) {
  struct Case {
    const char* method;
    std::string firstAnswer;
  } cases[] = {
      {"caching_sha2_password", expectedCachingSha2Answer(kPassword, kScramble)},
      {"sha256_password", std::string(kPassword) + '\0'},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.method);
    Seen seen;
    std::string fullAuth;
    {
      FakeServer server([&](FakeClient& c, int) {
        auto response = greetAndMaybeTls(c, true, seen, tc.method);
        if (!response) return;
        if (std::string_view(tc.method) == "caching_sha2_password") {
          c.send("\x01\x04");  // full authentication
          fullAuth = c.read().value_or("");
        }
        c.send(okPacket());
        servePings(c);
      });
      auto db = connectDB(fakeConfig(server.port(), "required"));
      ASSERT_TRUE(db) << db.error().message;
      db->close();
    }
    EXPECT_TRUE(seen.tls);
    EXPECT_EQ(answerOf(seen.response), tc.firstAnswer);
    if (std::string_view(tc.method) == "caching_sha2_password") {
      EXPECT_EQ(fullAuth, std::string(kPassword) + '\0');
    }
  }
}

}  // namespace
}  // namespace sqlsift::db
