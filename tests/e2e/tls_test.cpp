// The binary against the throwaway server over TLS and through its Unix socket: every SSL mode
// against a server with TLS and one without, the certificate checks with the certificates that
// scripts/db-server.sh made (the server's one swapped in turn by FLUSH SSL), files that cannot
// be used, accounts that REQUIRE SSL or X509, require_secure_transport, and root's unix_socket
// login. A scan over TLS gives the same bytes as over plain TCP.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace sqlsift {
namespace {

using testing::adminSql;
using testing::RunResult;
using testing::runSqlsift;
using testing::stripLogTimes;
using testing::TestServer;
using Env = std::map<std::string, std::string>;

constexpr std::string_view kSchema = "tls_e2e";
constexpr std::string_view kAccountPassword = "tls-account-pw";

const std::string kServerScript = SQLSIFT_SOURCE_DIR "/scripts/db-server.sh";

std::string failed(std::string_view why) {
  return "Failed to connect to database: " + std::string(why) + "\n";
}

class TlsE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TestServer::get().tlsDir.empty()) return;
    testing::freshSchema(kSchema);
    adminSql(
        "USE tls_e2e;"
        "CREATE TABLE posts (id INT, body MEDIUMTEXT);"
        "INSERT INTO posts VALUES (1, 'hello'), (2, '<script>eval(atob(x))</script>'),"
        " (3, REPEAT('long value ', 20000));"
        "CREATE TABLE options (name VARCHAR(64), value LONGTEXT);"
        "INSERT INTO options VALUES ('siteurl', 'https://example.com'),"
        " ('bad', 'system($_GET[1])');"
        "DROP USER IF EXISTS tls_ssl, tls_x509, tls_socket@localhost;"
        "CREATE USER tls_ssl IDENTIFIED BY 'tls-account-pw' REQUIRE SSL;"
        "CREATE USER tls_x509 IDENTIFIED BY 'tls-account-pw' REQUIRE X509;"
        "CREATE USER tls_socket@localhost IDENTIFIED VIA unix_socket;"
        "GRANT SELECT ON tls_e2e.* TO tls_ssl, tls_x509, tls_socket@localhost;");
  }

  void SetUp() override {
    if (TestServer::get().tlsDir.empty()) {
      GTEST_FAIL() << "the test server has no TLS files: start it with scripts/db-server.sh";
    }
  }

  // The test account's environment with these settings added (an empty value removes one).
  static Env env(const Env& extra = {}) {
    Env e = testing::serverEnv(kSchema);
    for (const auto& [k, v] : extra) {
      if (v.empty()) {
        e.erase(k);
      } else {
        e[k] = v;
      }
    }
    return e;
  }

  static std::string tlsFile(std::string_view name) {
    return TestServer::get().tlsDir + "/" + std::string(name);
  }

  // Puts one of the server certificates that db-server.sh made in place of the server's own
  // and has the server load it; the destructor puts the good one back.
  class ServerCertificate {
   public:
    explicit ServerCertificate(std::string_view name) { use(name); }
    ~ServerCertificate() { use("server-good.pem"); }

   private:
    static void use(std::string_view name) {
      std::filesystem::copy_file(tlsFile(name), tlsFile("server.pem"),
                                 std::filesystem::copy_options::overwrite_existing);
      adminSql("FLUSH SSL");
    }
  };
};

// The same scan over TLS as over plain TCP: standard output, standard error and the exit status
// are the same bytes, in both report forms.
TEST_F(TlsE2e, TheSameScanOverTlsAndPlainTcpGivesTheSameBytes) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-json"}}) {
    RunResult plain = runSqlsift(args, env());
    RunResult tls = runSqlsift(args, env({{"DB_SSL_MODE", "verify-identity"},
                                          {"DB_SSL_CA", TestServer::get().tlsCa}}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.out.find("eval_function"), std::string::npos) << plain.out;
    EXPECT_EQ(tls.status, plain.status);
    EXPECT_EQ(tls.out, plain.out);
    EXPECT_EQ(tls.err, plain.err);
  }
}

// Every mode against the server with TLS, as an account that REQUIRE SSL: the modes that use
// TLS log in, the one that does not is refused by the server; the certificate checks pass.
TEST_F(TlsE2e, EveryModeAgainstTheServerWithTls) {
  const std::string ca = TestServer::get().tlsCa;
  struct Case {
    std::string mode;
    std::string ca;
    std::string host;
    std::string err;  // empty: the scan runs
  } cases[] = {
      {"", "", "127.0.0.1",
       failed("Error 1045 (28000): Access denied for user 'tls_ssl'@'127.0.0.1' (using password: "
              "YES)")},
      {"disabled", "", "127.0.0.1",
       failed("Error 1045 (28000): Access denied for user 'tls_ssl'@'127.0.0.1' (using password: "
              "YES)")},
      {"preferred", "", "127.0.0.1", ""},
      {"required", "", "127.0.0.1", ""},
      {"verify-ca", ca, "127.0.0.1", ""},
      {"verify-identity", ca, "127.0.0.1", ""},
      // The certificate names the address only.
      {"verify-ca", ca, "localhost", ""},
      {"verify-identity", ca, "localhost",
       failed("TLS: the server's certificate does not match the host localhost")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.host);
    RunResult r = runSqlsift({}, env({{"DB_USER", "tls_ssl"},
                                      {"DB_PASSWORD", std::string(kAccountPassword)},
                                      {"DB_HOST", c.host},
                                      {"DB_SSL_MODE", c.mode},
                                      {"DB_SSL_CA", c.ca}}));
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.starts_with("Connected to tls_ssl@" + c.host + ":")) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(stripLogTimes(r.err), c.err);
    }
  }
}

// Every mode against a server started without TLS: the modes that require TLS say so, the
// others log in over plain TCP.
TEST_F(TlsE2e, EveryModeAgainstAServerWithoutTls) {
  char made[] = "/tmp/sqlsift-notls.XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string dir = made;
  const Env scriptEnv = {{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
                         {"SQLSIFT_SERVER_OPTS", "--skip-ssl"}};
  RunResult started = testing::runProgram(kServerScript, {"start", dir}, scriptEnv);
  struct Stop {
    const std::string& dir;
    const Env& env;
    ~Stop() { testing::runProgram(kServerScript, {"stop", dir}, env); }
  } stop{dir, scriptEnv};
  ASSERT_EQ(started.status, 0) << started.err;
  RunResult schema = testing::runProgram(
      "mariadb", {"--no-defaults", "--socket=" + dir + "/mysqld.sock", "-uroot", "-e",
                  "CREATE DATABASE tls_e2e"},
      scriptEnv);
  ASSERT_EQ(schema.status, 0) << schema.err;
  RunResult settings = testing::runProgram("sed", {"-n", "s/^SQLSIFT_TEST_PORT=//p", dir + "/env"},
                                           scriptEnv);
  std::string port = settings.out.substr(0, settings.out.find('\n'));
  ASSERT_FALSE(port.empty()) << "no port in " << dir << "/env";
  for (std::string mode : {"", "disabled", "preferred", "required", "verify-ca",
                           "verify-identity"}) {
    SCOPED_TRACE(mode);
    RunResult r = runSqlsift({}, env({{"DB_PORT", port},
                                      {"DB_SSL_MODE", mode},
                                      {"DB_SSL_CA", TestServer::get().tlsCa}}));
    bool needsTls = mode != "" && mode != "disabled" && mode != "preferred";
    if (needsTls) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(stripLogTimes(r.err),
                failed("the server does not offer TLS, which SSL mode " + mode + " requires"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;  // the schema is empty
      EXPECT_EQ(r.err, "");
    }
  }
}

// The server presents, in turn, certificates that must not pass the checks; the reason is
// OpenSSL's. Without verification (required) each of them is taken.
TEST_F(TlsE2e, CertificatesThatFailTheChecks) {
  const std::string ca = TestServer::get().tlsCa;
  struct Case {
    std::string serverCert;
    std::string mode;
    std::string ca;
    std::string err;  // empty: the scan runs
  } cases[] = {
      {"server-good.pem", "verify-ca", tlsFile("other-ca.pem"),
       failed("TLS: the server's certificate does not verify: self-signed certificate in "
              "certificate chain")},
      {"server-other-ca.pem", "verify-ca", ca,
       failed("TLS: the server's certificate does not verify: unable to get local issuer "
              "certificate")},
      {"server-expired.pem", "verify-ca", ca,
       failed("TLS: the server's certificate does not verify: certificate has expired")},
      {"server-not-yet-valid.pem", "verify-identity", ca,
       failed("TLS: the server's certificate does not verify: certificate is not yet valid")},
      {"server-wrong-name.pem", "verify-identity", ca,
       failed("TLS: the server's certificate does not match the host 127.0.0.1")},
      {"server-wrong-name.pem", "verify-ca", ca, ""},
      {"server-expired.pem", "required", "", ""},
      {"server-other-ca.pem", "required", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverCert + " " + c.mode);
    ServerCertificate presented(c.serverCert);
    RunResult r = runSqlsift({}, env({{"DB_SSL_MODE", c.mode}, {"DB_SSL_CA", c.ca}}));
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(stripLogTimes(r.err), c.err);
    }
  }
}

// Files that cannot be used are refused before anything is dialled, naming the file and why;
// no key material is shown.
TEST_F(TlsE2e, FilesThatCannotBeUsed) {
  const TestServer& s = TestServer::get();
  const std::string missing = tlsFile("missing.pem");
  const std::string notPem = tlsFile("ca.cnf");
  struct Case {
    Env settings;
    std::string err;
  } cases[] = {
      {{{"DB_SSL_MODE", "verify-ca"}, {"DB_SSL_CA", missing}},
       "TLS: cannot use the CA file " + missing + ": No such file or directory"},
      {{{"DB_SSL_MODE", "verify-ca"}, {"DB_SSL_CA", notPem}},
       "TLS: cannot use the CA file " + notPem +
           ": not a certificate bundle in PEM form (no certificate or crl found)"},
      {{{"DB_SSL_MODE", "required"}, {"DB_SSL_CERT", missing}, {"DB_SSL_KEY", s.clientKey}},
       "TLS: cannot use the certificate file " + missing + ": No such file or directory"},
      {{{"DB_SSL_MODE", "required"}, {"DB_SSL_CERT", notPem}, {"DB_SSL_KEY", s.clientKey}},
       "TLS: cannot use the certificate file " + notPem +
           ": not a certificate in PEM form (no start line)"},
      {{{"DB_SSL_MODE", "required"}, {"DB_SSL_CERT", s.clientCert}, {"DB_SSL_KEY", notPem}},
       "TLS: cannot use the key file " + notPem +
           ": not a private key in PEM form (unsupported)"},
      {{{"DB_SSL_MODE", "required"},
        {"DB_SSL_CERT", s.clientCert},
        {"DB_SSL_KEY", tlsFile("server.key")}},
       "TLS: cannot use the key file " + tlsFile("server.key") +
           ": the key does not belong to the certificate"},
      {{{"DB_SSL_MODE", "required"}, {"DB_SSL_CERT", s.clientCert}},
       "TLS: a client certificate needs its key"},
      {{{"DB_SSL_MODE", "required"}, {"DB_SSL_KEY", s.clientKey}},
       "TLS: a client key needs its certificate"},
      {{{"DB_SSL_MODE", "on"}}, "unknown SSL mode \"on\": use disabled, preferred, required, "
                                "verify-ca or verify-identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Env e = env(c.settings);
    e["DB_PORT"] = "1";  // nothing listens there: the refusal comes before any dial
    RunResult r = runSqlsift({}, e);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stripLogTimes(r.err), failed(c.err));
    EXPECT_EQ(r.err.find("PRIVATE KEY"), std::string::npos);
  }
}

// An account that REQUIRE X509 logs in with the client certificate, and only with it.
TEST_F(TlsE2e, ClientCertificateForAnAccountThatRequiresX509) {
  const TestServer& s = TestServer::get();
  Env account = {{"DB_USER", "tls_x509"},
                 {"DB_PASSWORD", std::string(kAccountPassword)},
                 {"DB_SSL_MODE", "verify-identity"},
                 {"DB_SSL_CA", s.tlsCa}};
  RunResult without = runSqlsift({}, env(account));
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(stripLogTimes(without.err),
            failed("Error 1045 (28000): Access denied for user 'tls_x509'@'127.0.0.1' (using "
                   "password: YES)"));
  account["DB_SSL_CERT"] = s.clientCert;
  account["DB_SSL_KEY"] = s.clientKey;
  RunResult with = runSqlsift({}, env(account));
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.err, "");
}

// With require_secure_transport on, a plain login is refused by the server and a TLS one runs.
TEST_F(TlsE2e, RequireSecureTransport) {
  adminSql("SET GLOBAL require_secure_transport = ON");
  RunResult plain = runSqlsift({}, env());
  RunResult tls = runSqlsift({}, env({{"DB_SSL_MODE", "required"}}));
  adminSql("SET GLOBAL require_secure_transport = OFF");
  EXPECT_EQ(plain.status, 1);
  // MariaDB refuses it as it refuses a wrong password.
  EXPECT_EQ(stripLogTimes(plain.err),
            failed("Error 1045 (28000): Access denied for user '" + TestServer::get().user +
                   "'@'127.0.0.1' (using password: YES)"));
  EXPECT_EQ(tls.status, 0) << tls.err;
  EXPECT_EQ(tls.err, "");
}

// Through the server's Unix socket, root logs in by unix_socket without a password (the test
// runs as root); TLS settings do not apply there. A socket account whose name is not the
// system user is refused by the server, and a path without a socket is named.
TEST_F(TlsE2e, UnixSocketLogin) {
  if (::geteuid() != 0) GTEST_SKIP() << "unix_socket logs in root only when the test runs as root";
  const TestServer& s = TestServer::get();
  Env socket = {{"DB_SOCKET", s.socket}, {"DB_USER", "root"}, {"DB_HOST", ""}, {"DB_PORT", ""},
                {"DB_PASSWORD", ""}};
  RunResult root = runSqlsift({}, env(socket));
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.err, "");
  // The connected line keeps its form: the host and port that were given, or their defaults.
  EXPECT_TRUE(root.out.starts_with("Connected to root@localhost:3306/tls_e2e\n")) << root.out;
  // The same report as over TCP, but for the connected line.
  RunResult tcp = runSqlsift({}, env());
  EXPECT_EQ(root.out.substr(root.out.find('\n')), tcp.out.substr(tcp.out.find('\n')));

  socket["DB_SSL_MODE"] = "verify-identity";
  RunResult tlsIgnored = runSqlsift({}, env(socket));
  EXPECT_EQ(tlsIgnored.status, 0) << tlsIgnored.err;
  EXPECT_EQ(tlsIgnored.out, root.out);

  socket["DB_USER"] = "tls_socket";
  RunResult refused = runSqlsift({}, env(socket));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(stripLogTimes(refused.err),
            failed("Error 1698 (28000): Access denied for user 'tls_socket'@'localhost'"));

  socket["DB_SOCKET"] = tlsFile("no-such.sock");
  RunResult missing = runSqlsift({}, env(socket));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(stripLogTimes(missing.err),
            failed("dial unix " + tlsFile("no-such.sock") + ": connect: No such file or directory"));
}

}  // namespace
}  // namespace sqlsift
