/*
 * Checks how the text of an SSL mode becomes an SslMode, and how transport settings reach the
 * config. The first test calls parseSslMode directly; the second gives parseArgs a lookup backed
 * by a map instead of the process environment.
 */
#include "options/transport.h"

#include <gtest/gtest.h>

#include <map>

#include "options/options.h"

namespace sqlsift {
namespace {

TEST(SslModeTest, NamesInEitherSpellingAndTheDefaultForNone) {
  struct Case {
    std::string_view text;
    SslMode mode;
  } cases[] = {
      {"", SslMode::kPreferred},  // the fallback given
      {"disabled", SslMode::kDisabled},
      {"Preferred", SslMode::kPreferred},
      {"REQUIRED", SslMode::kRequired},
      {"verify-ca", SslMode::kVerifyCa},
      {"VERIFY_IDENTITY", SslMode::kVerifyIdentity},
  };
  for (const Case& c : cases) {
    auto mode = parseSslMode(c.text, SslMode::kPreferred);
    // Stops the test on an error, since the next line dereferences the result.
    ASSERT_TRUE(mode) << c.text;
    EXPECT_EQ(*mode, c.mode) << c.text;
  }
  // The whole text has to match: a bare prefix, a leading space or one extra letter is an error,
  // and the fallback doesn't replace it.
  for (std::string_view bad : {"verify", "true", " required", "requiredx"}) {
    auto mode = parseSslMode(bad, SslMode::kDisabled);
    ASSERT_FALSE(mode) << bad;
    EXPECT_EQ(mode.error().message,
              "unknown SSL mode \"" + std::string(bad) +
                  "\": use disabled, preferred, required, verify-ca or verify-identity");
  }
}

// sqlsift takes the socket and TLS settings from the environment only; empty counts as unset.
TEST(SslModeTest, SqlsiftReadsTheTransportFromTheEnvironment) {
  std::map<std::string, std::string> vars = {
      {"DB_SOCKET", "/run/mysqld/mysqld.sock"}, {"DB_SSL_MODE", "verify-ca"},
      {"DB_SSL_CA", "/ca.pem"},                 {"DB_SSL_CERT", ""},
      {"DB_SSL_KEY", "/key.pem"},
  };
  // A name not in the map gives nullopt, while DB_SSL_CERT is found and gives an empty string.
  EnvLookup env = [&](const std::string& key) -> std::optional<std::string> {
    auto it = vars.find(key);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  auto config = parseArgs({"sqlsift"}, env, nullptr);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Transport.Socket, "/run/mysqld/mysqld.sock");
  EXPECT_EQ(config->Transport.SslMode, "verify-ca");
  EXPECT_EQ(config->Transport.SslCa, "/ca.pem");
  EXPECT_EQ(config->Transport.SslCert, "");
  EXPECT_EQ(config->Transport.SslKey, "/key.pem");
}

}  // namespace
}  // namespace sqlsift
