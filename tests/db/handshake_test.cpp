/*
 * Runs the login exchange and the greeting parser against server bytes prepared in advance,
 * without a socket. A Script holds the input and collects what the client writes; ScriptedStream
 * and PacketIO sit between it and logIn. Since the server side can't react, its frames must
 * already carry the sequence numbers that fit the client's turns: 0, 2, 4 and 6 around the
 * client's 1, 3 and 5. The tests then compare the written packets, the returned error and the log
 * lines on stderr.
 */
#include "db/handshake.h"

#include <gtest/gtest.h>

#include "fakes/refused_greetings.h"
#include "fakes/server_bytes.h"

namespace sqlsift::db {
namespace {

using namespace fakes;

constexpr std::string_view kUser = "sift user";
constexpr std::string_view kPassword = "p@ss:w/o?r(d";
constexpr std::string_view kDatabase = "shop db";
// Twenty bytes, sent with the switch request. The answer after a switch is checked against this
// one, not against the greeting's kScramble.
constexpr std::string_view kNewScramble = "ZYXWVUTSRQponmlkjih9";

// Built on first use and then shared: the public half goes into the scripted server bytes, and
// only the same key can decrypt what the client sends back.
const RsaKey& testKey() {
  static const RsaKey key;
  return key;
}

// HandshakeResponse41 laid out field by field.
std::string response(std::string_view answer, std::string_view method,
                     std::string_view user = kUser, std::string_view database = kDatabase) {
  // Built independently of the client's own code, so a changed flag, filler length or field order
  // shows up as a byte difference.
  std::string p;
  // The flags add up as 0x1 + 0x8 + 0x80 + 0x200 + 0x2000 + 0x8000 + 0x20000 + 0x80000.
  putInt(p, 0x000AA289, 4);  // 4.1, long password, secure, plugin auth, transactions,
                             // multi results, local files, connect with db
  putInt(p, 0, 4);
  p.push_back(45);
  p.append(23, '\0');
  p.append(user);
  p.push_back('\0');
  // The length is a single byte, enough for the answers used here: 0, 1, 20 or 32 bytes.
  p.push_back(static_cast<char>(answer.size()));
  p.append(answer);
  p.append(database);
  p.push_back('\0');
  p.append(method);
  p.push_back('\0');
  return p;
}

// Cuts the client's output into payloads. A header is three length bytes, lowest first, and a
// sequence byte that is skipped here: 03 00 00 01 followed by "abc" gives "abc" and moves on by 7
// bytes. An empty payload still yields an entry, so the packet count stays right.
std::vector<std::string> splitFrames(std::string_view bytes) {
  std::vector<std::string> out;
  while (bytes.size() >= 4) {
    size_t n = static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8) |
               (static_cast<uint8_t>(bytes[2]) << 16);
    out.emplace_back(bytes.substr(4, n));
    bytes.remove_prefix(4 + n);
  }
  return out;
}

struct LoginRun {
  std::expected<void, Error> result;
  std::vector<std::string> written;
  std::string err;
};

// Runs one login over the given server bytes. The script is shared with the stream, so the written
// bytes can still be read here after logIn returns, whether it succeeded or failed.
LoginRun runLogin(const std::string& serverBytes, std::string_view password = kPassword) {
  auto script = std::make_shared<Script>();
  script->input = serverBytes;
  ScriptedStream stream(script);
  PacketIO io(stream);
  // Capture starts just before the login and ends right after it, so that err holds only what this
  // login logged.
  testing::internal::CaptureStderr();
  LoginRun run{logIn(io, {kUser, password, kDatabase}), {}, {}};
  run.err = testing::internal::GetCapturedStderr();
  run.written = splitFrames(script->written);
  return run;
}

// Stands for the RSA-encrypted password, which differs on every run.
const std::string kEncrypted = "<password encrypted under the test key>";

TEST(LoginTest, EachExchangeWritesExactlyTheseBytes) {
  // The leading 0x01 marks the packet as authentication data, as opposed to an OK, an error or a
  // switch request.
  const std::string pem = "\x01" + testKey().publicPem();
  // The marker is a literal of its own because a hex escape takes in every hex digit that follows:
  // the "ca" of the method name would become part of it. The name and the new scramble each end
  // with a zero byte.
  const std::string switchToSha2 =
      "\xfe"
      "caching_sha2_password" +
      std::string(1, '\0') + std::string(kNewScramble) + '\0';
  // One scripted exchange and its expected outcome. The packets in written are listed in order and
  // must be complete, also when the login fails: "switch to clear text" lists only the first
  // response, which proves that no password followed. For "caching_sha2 full through the public
  // key" there are three: the hashed answer, the one-byte key request and the encrypted password.
  struct Case {
    const char* name;
    std::string server;
    std::string_view password;
    std::vector<std::string> written;
    const char* error;  // nullptr for success
    const char* diagnostic = nullptr;
  } cases[] = {
      {"native",
       frame(0, greeting()) + frame(2, okPacket()),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       nullptr},
      {"native, empty password",
       frame(0, greeting()) + frame(2, okPacket()),
       "",
       {response("", "mysql_native_password")},
       nullptr},
      {"no method named",
       frame(0, greeting("")) + frame(2, okPacket()),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       nullptr},
      {"caching_sha2 fast",
       frame(0, greeting("caching_sha2_password")) + frames(2, {"\x01\x03", okPacket()}),
       kPassword,
       {response(expectedCachingSha2Answer(kPassword, kScramble), "caching_sha2_password")},
       nullptr},
      {"caching_sha2 full through the public key",
       frames(0, {greeting("caching_sha2_password")}) + frame(2, "\x01\x04") + frame(4, pem) +
           frame(6, okPacket()),
       kPassword,
       {response(expectedCachingSha2Answer(kPassword, kScramble), "caching_sha2_password"), "\x02",
        kEncrypted},
       nullptr},
      {"caching_sha2, empty password",
       frames(0, {greeting("caching_sha2_password")}) + frame(2, okPacket()),
       "",
       {response("", "caching_sha2_password")},
       nullptr},
      {"sha256 through the public key",
       frame(0, greeting("sha256_password")) + frame(2, pem) + frame(4, okPacket()),
       kPassword,
       {response("\x01", "sha256_password"), kEncrypted},
       nullptr},
      {"sha256, empty password is one zero byte",
       frame(0, greeting("sha256_password")) + frame(2, okPacket()),
       "",
       {response(std::string(1, '\0'), "sha256_password")},
       nullptr},
      {"switch to caching_sha2 with a new scramble",
       frame(0, greeting()) + frame(2, switchToSha2) + frame(4, okPacket()),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password"),
        expectedCachingSha2Answer(kPassword, kNewScramble)},
       nullptr},
      {"greeting names a refused method",
       frame(0, greeting("dialog")) + frame(2, okPacket()),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       nullptr,
       "mysql: could not use requested auth plugin 'dialog': this authentication plugin is not "
       "supported; answering mysql_native_password"},
      {"switch to clear text",
       frame(0, greeting()) + frame(2,
                                    "\xfe"
                                    "mysql_clear_password" +
                                        std::string(1, '\0')),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       "this user requires clear text authentication"},
      {"switch to an unknown method",
       frame(0, greeting()) + frame(2,
                                    "\xfe"
                                    "dialog" +
                                        std::string(1, '\0') + "x"),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       "this authentication plugin is not supported"},
      {"old auth switch",
       frame(0, greeting()) + frame(2, "\xfe"),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       "this user requires old password authentication"},
      {"second switch",
       frame(0, greeting()) + frame(2, switchToSha2) + frame(4, switchToSha2),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password"),
        expectedCachingSha2Answer(kPassword, kNewScramble)},
       "this authentication plugin is not supported"},
      {"switch without a terminated method name",
       frame(0, greeting()) + frame(2,
                                    "\xfe"
                                    "caching_sha2_password"),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       "malformed packet"},
      {"login refused",
       frame(0, greeting()) +
           frame(2, errPacket(1045, "28000", "Access denied for user 'sift user'@'h'")),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       "Error 1045 (28000): Access denied for user 'sift user'@'h'"},
      {"more data for native",
       frame(0, greeting()) + frame(2, "\x01\x03"),
       kPassword,
       {response(expectedNativeAnswer(kPassword, kScramble), "mysql_native_password")},
       "malformed packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRun run = runLogin(c.server, c.password);
    if (c.error) {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error().message, c.error);
    } else {
      EXPECT_TRUE(run.result) << run.result.error().message;
    }
    // Stops the test on a different count, since the loop below indexes both lists. It also
    // catches an extra packet sent after a refusal.
    ASSERT_EQ(run.written.size(), c.written.size());
    for (size_t i = 0; i < c.written.size(); ++i) {
      // The encryption is randomised, so these packets can't be compared byte by byte. They are
      // decrypted instead and must give the password with its terminating zero byte. The
      // greeting's scramble is the right one, because neither case with an encrypted password
      // switches methods.
      if (c.written[i] == kEncrypted) {
        std::string_view scramble = kScramble;
        EXPECT_EQ(testKey().decryptPassword(run.written[i], scramble),
                  std::string(c.password) + '\0');
      } else {
        EXPECT_EQ(run.written[i], c.written[i]) << "packet " << i;
      }
    }
    // Cases without a diagnostic leave stderr unchecked, so an unexpected log line does not fail
    // them.
    if (c.diagnostic) {
      EXPECT_NE(run.err.find(c.diagnostic), std::string::npos) << run.err;
    }
  }
}

// Client and server share one counter within an exchange, and splitFrames drops it, so it is
// checked here. The greeting is 0, the client's response 1, the demand for full authentication 2,
// the key request 3, the key 4, the encrypted password 5 and the OK 6.
TEST(LoginTest, SequenceIdsOfTheClientsPackets) {
  auto script = std::make_shared<Script>();
  script->input = frame(0, greeting("caching_sha2_password")) + frame(2, "\x01\x04") +
                  frame(4, "\x01" + testKey().publicPem()) + frame(6, okPacket());
  ScriptedStream stream(script);
  PacketIO io(stream);
  ASSERT_TRUE(logIn(io, {kUser, kPassword, kDatabase}));
  std::string_view w = script->written;
  std::vector<int> seqs;
  while (w.size() >= 4) {
    seqs.push_back(static_cast<uint8_t>(w[3]));
    // The two low length bytes are enough, because these packets are far shorter than 65536 bytes.
    w.remove_prefix(4 + (static_cast<uint8_t>(w[0]) | (static_cast<uint8_t>(w[1]) << 8)));
  }
  EXPECT_EQ(seqs, (std::vector<int>{1, 3, 5}));
}

// Calls the parser directly on the table that the handle's tests send over a real connection, so a
// failure here points to the parsing and not to the retry rule.
TEST(GreetingTest, RefusedGreetings) {
  for (const RefusedGreeting& c : refusedGreetings()) {
    SCOPED_TRACE(c.Name);
    // Captured and dropped: only the returned error matters here.
    testing::internal::CaptureStderr();
    auto g = parseGreeting(c.Payload);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message, c.Error);
  }
}

TEST(GreetingTest, FieldsOfAVersion10Greeting) {
  auto g = parseGreeting(greeting("caching_sha2_password"));
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->protocol, 10);
  EXPECT_EQ(g->serverVersion, "10.11.99-Fake");
  EXPECT_EQ(g->scramble, kScramble);
  EXPECT_EQ(g->authMethod, "caching_sha2_password");
  // Some servers end the method name with the packet.
  std::string unterminated = greeting("mysql_native_password");
  // Removes the zero byte after the method name, so the name must be taken up to the end of the
  // packet.
  unterminated.pop_back();
  EXPECT_EQ(parseGreeting(unterminated)->authMethod, "mysql_native_password");
}

// Cuts the server's bytes after every possible length short of the whole. What counts is whether
// the greeting was complete: before that the loss is "bad connection", which the handle may retry;
// from then on the client has sent its response and the loss is "invalid connection".
TEST(LoginTest, ConnectionLostInTheGreetingIsABadConnection) {
  std::string input = frame(0, greeting()) + frame(2, okPacket());
  // The 4 bytes are the frame header. A cut exactly at this offset leaves the greeting whole and
  // only the OK missing, so it belongs to the second group.
  size_t greetingEnd = 4 + greeting().size();
  for (size_t cut = 0; cut < input.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto script = std::make_shared<Script>();
    script->input = input;
    script->cutAt = cut;
    ScriptedStream stream(script);
    PacketIO io(stream);
    testing::internal::CaptureStderr();
    auto ok = logIn(io, {kUser, kPassword, kDatabase});
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ok);
    // Nothing was sent before the greeting was whole, so another connection may be tried.
    EXPECT_EQ(ok.error().message, cut < greetingEnd ? "bad connection" : "invalid connection");
    // Ties the message to its reason: the retryable error appears exactly when the client has
    // written nothing.
    EXPECT_EQ(script->written.empty(), cut < greetingEnd);
  }
}

}  // namespace
}  // namespace sqlsift::db
