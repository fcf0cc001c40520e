// A faulty network between sqlsift and its server, made with nftables. Each case makes a
// network namespace of its own (tests/support/fault_network.h: loopback only, so no packet
// leaves the machine, shaped like an Ethernet path), starts a MariaDB server of its own in it
// and runs the real binary there, once on the clean path where it compares, then with the
// fault: a TCP reset once a connection has carried 40 MB, 3% packet loss in both directions,
// a ten-second outage in the middle of a table, and a host that is unreachable at connect.
// The rules live in a table of the case's own, which goes with the namespace; namespaces that
// a crashed run left behind are removed by the next run. The cases share one data directory,
// filled once per run: a schema of three tables, the first one the server lists holding about
// 99 MB, with findings spread over the rows. Every case runs twice: over plain TCP and over TLS
// (verify-identity, with the CA that scripts/db-server.sh made), where the faults must read the
// same. They need root and nft; elsewhere they are skipped, saying why.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fault_network.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::commandEnv;
using testing::FaultNetwork;
using testing::Finished;
using testing::runToEnd;
using testing::stripLogTimes;

constexpr std::string_view kSchema = "netfaults";
constexpr std::string_view kEmptySchema = "netfaults_empty";
constexpr std::string_view kPassword = "sift-test-pw";  // the account scripts/db-server.sh makes
// How far into the big table (of about 99 MB) the reset and the outage begin; every other table
// is far smaller, so a new connection never gets this far.
constexpr std::string_view kFaultAfterBytes = "40000000";

const std::string kServerScript = SQLSIFT_SOURCE_DIR "/scripts/db-server.sh";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A MariaDB server of its own inside a fault network, on a data directory that the cases use
// one after another. stop() keeps the data.
class NetServer {
 public:
  std::optional<std::string> start(const FaultNetwork& net, const std::string& dir) {
    dir_ = dir;
    // Temporary files of its own, so that they cannot meet another server's of the same name.
    std::error_code ec;
    std::filesystem::create_directories(tmpDir(), ec);
    std::vector<std::string> env = commandEnv();
    env.push_back("TMPDIR=" + tmpDir());
    Finished r = runToEnd(net.inside({kServerScript, "start", dir}), env, 120s);
    if (r.status != 0) return "the server did not start: " + r.err;
    started_ = true;
    std::string settings = readFile(dir + "/env");
    size_t at = settings.find("SQLSIFT_TEST_PORT=");
    if (at == std::string::npos) return "no port in " + dir + "/env";
    port_ = std::stoi(settings.substr(at + 18));
    return std::nullopt;
  }

  void stop() {
    if (!started_) return;
    std::vector<std::string> env = commandEnv();
    env.push_back("SQLSIFT_KEEP_DATA=1");
    Finished r = runToEnd({kServerScript, "stop", dir_}, env, 120s);
    EXPECT_EQ(r.status, 0) << r.err;
    started_ = false;
  }

  // Runs SQL as root over the server's socket; the rows tab-separated, without names.
  std::string admin(const std::string& sql) const {
    Finished r = runToEnd({"mariadb", "--no-defaults", "--socket=" + dir_ + "/mysqld.sock",
                           "-uroot", "--batch", "--skip-column-names", "-e", sql},
                          commandEnv(), 120s);
    EXPECT_EQ(r.status, 0) << sql << "\n" << r.err;
    return r.out;
  }

  long connections() const {
    std::string row = admin("SHOW GLOBAL STATUS LIKE 'Connections'");
    return std::stol(row.substr(row.find('\t') + 1));
  }

  int port() const { return port_; }

  std::string tmpDir() const { return dir_ + "-tmp"; }

 private:
  std::string dir_;
  bool started_ = false;
  int port_ = 0;
};

struct Scan {
  int status = -1;
  std::string out;
  std::string err;
  std::string json;  // the report file
  Clock::duration wall{};
};

std::vector<nlohmann::json> findingsOf(const std::string& json, std::string_view table) {
  std::vector<nlohmann::json> out;
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    ADD_FAILURE() << "not a JSON report: " << json.substr(0, 200);
    return out;
  }
  for (const nlohmann::json& f : doc["findings"]) {
    if (f["table"] == table) out.push_back(f);
  }
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The parameter: whether the run goes over TLS.
class NetworkFaults : public ::testing::TestWithParam<bool> {
 protected:
  // Why the cases cannot run on this machine (they are skipped), or why preparing them failed
  // (they fail); the data directory; the schema's tables in the order the server lists them.
  struct Shared {
    std::string skip;
    std::string broken;
    std::string dataDir;
    std::vector<std::string> tables;
  };
  static Shared* shared;

  static void SetUpTestSuite() {
    shared = new Shared;
    if (::geteuid() != 0) {
      shared->skip = "needs root for network namespaces and nftables rules";
      return;
    }
    if (runToEnd({"nft", "--version"}, commandEnv(), 30s).status != 0) {
      shared->skip = "nft is not installed (scripts/install-deps.sh installs nftables)";
      return;
    }
    auto net = FaultNetwork::create();
    if (!net) {
      shared->skip =
          "this machine does not allow a network namespace with nftables rules: " + net.error();
      return;
    }
    shared->dataDir = "/tmp/" + testing::faultPrefix() + "data";
    NetServer server;
    if (auto error = server.start(**net, shared->dataDir)) {
      shared->broken = *error;
      return;
    }
    server.admin(
        "CREATE DATABASE netfaults CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;"
        "CREATE DATABASE netfaults_empty; USE netfaults;"
        "CREATE TABLE posts (id VARCHAR(20), body TEXT);"
        "CREATE TABLE comments (id VARCHAR(20), body TEXT);"
        "CREATE TABLE options (id VARCHAR(20), body TEXT);");
    std::istringstream listed(server.admin(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = 'netfaults'"));
    for (std::string name; std::getline(listed, name);) shared->tables.push_back(name);
    if (shared->tables.size() != 3) {
      shared->broken = "the server lists " + std::to_string(shared->tables.size()) + " tables";
      server.stop();
      return;
    }
    // Values of about 1 KB, hexadecimal words between blanks (so that no run is long enough
    // for long_base64); the big table has 10 findings, one every 9973 rows, the others 3 and
    // 2. The first one listed is read first, so the tables after it show the run going on.
    const std::vector<std::string>& t = shared->tables;
    server.admin(
        "USE netfaults;"
        "INSERT INTO `" +
        t[0] +
        "` SELECT CONCAT('r', seq), CONCAT(REPEAT(CONCAT(MD5(seq), ' "
        "'), 30), IF(seq % 9973 = 0, CONCAT('eval(', seq, ')'), '')) FROM seq_1_to_100000;"
        "INSERT INTO `" +
        t[1] +
        "` SELECT CONCAT('r', seq), CONCAT(REPEAT(CONCAT(MD5(seq), ' "
        "'), 10), IF(seq % 997 = 0, CONCAT('<script>', seq, '</script>'), '')) "
        "FROM seq_1_to_3000;"
        "INSERT INTO `" +
        t[2] +
        "` SELECT CONCAT('r', seq), CONCAT(REPEAT(CONCAT(MD5(seq), ' "
        "'), 10), IF(seq % 1499 = 0, CONCAT('system(', seq, ')'), '')) FROM seq_1_to_3000;");
    server.stop();
  }

  static void TearDownTestSuite() {
    if (!shared->dataDir.empty()) {
      runToEnd({kServerScript, "stop", shared->dataDir}, commandEnv(), 120s);
      std::error_code ec;
      std::filesystem::remove_all(shared->dataDir + "-tmp", ec);
    }
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    if (!shared->skip.empty()) GTEST_SKIP() << shared->skip;
    ASSERT_EQ(shared->broken, "");
    auto made = FaultNetwork::create();
    ASSERT_TRUE(made) << made.error();
    net_ = std::move(*made);
    auto error = server_.start(*net_, shared->dataDir);
    ASSERT_FALSE(error) << *error;
    port_ = std::to_string(server_.port());
    report_ = "/tmp/" + testing::faultPrefix() + "report.json";
  }

  void TearDown() override {
    server_.stop();
    net_.reset();
    if (!report_.empty()) std::remove(report_.c_str());
  }

  const std::string& bigTable() const { return shared->tables[0]; }

  // The binary inside the namespace, with the JSON report in a file.
  std::vector<std::string> sqlsiftArgs(std::string_view schema) const {
    return net_->inside({SQLSIFT_BINARY, "-host", "127.0.0.1", "-port", port_, "-user", "sift",
                         "-db", std::string(schema), "-json", "-output", report_});
  }
  std::vector<std::string> sqlsiftEnv() const {
    std::vector<std::string> env = commandEnv();
    env.push_back("DB_PASSWORD=" + std::string(kPassword));
    env.push_back("TZ=UTC");
    if (GetParam()) {
      env.push_back("DB_SSL_MODE=verify-identity");
      env.push_back("DB_SSL_CA=" + shared->dataDir + "/tls/ca.pem");
    }
    return env;
  }

  Scan scan(std::string_view schema = kSchema) {
    std::remove(report_.c_str());
    auto start = Clock::now();
    Finished r = runToEnd(sqlsiftArgs(schema), sqlsiftEnv(), 120s);
    Scan s{r.status, r.out, r.err, readFile(report_), Clock::now() - start};
    EXPECT_NE(s.status, -1) << "the run did not end within two minutes";
    return s;
  }

  // The run on the clean path, which the faulty runs are compared with.
  Scan cleanScan() {
    Scan s = scan();
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(findingsOf(s.json, bigTable()).size(), 10u);
    return s;
  }

  void addRules(std::string_view rules) {
    auto error = net_->nft(rules);
    ASSERT_FALSE(error) << *error << "\n" << rules;
  }

  uint64_t counted(std::string_view counter) const {
    return net_->counterPackets(counter).value_or(0);
  }

  std::unique_ptr<FaultNetwork> net_;
  NetServer server_;
  std::string port_;
  std::string report_;
};

NetworkFaults::Shared* NetworkFaults::shared = nullptr;

// Once the server has sent 40 MB on a connection, the client's next packet to it is answered
// with a reset (resets themselves pass, so the server learns that the connection is gone). The
// big table's read ends with a warning and keeps the findings of the rows read before; the next
// table is read on a new connection, which starts counting from zero.
TEST_P(NetworkFaults, ResetMidTableEndsThatTableWithAWarningAndTheRunGoesOn) {
  Scan clean = cleanScan();
  addRules(
      "add counter @T resets\n"
      "add rule @T output tcp dport " +
      port_ + " tcp flags & rst == 0 ct reply bytes > " + std::string(kFaultAfterBytes) +
      " counter name resets reject with tcp reset\n");
  long before = server_.connections();
  Scan hit = scan();
  long after = server_.connections();
  std::cout << "reset: " << counted("resets") << " packets answered with a reset; run took "
            << seconds(hit.wall) << " s\n";

  EXPECT_GT(counted("resets"), 0u);
  EXPECT_EQ(hit.status, 0) << hit.err;
  EXPECT_EQ(stripLogTimes(hit.err),
            "mysql: connection lost: read: Connection reset by peer\n"
            "Warning: reading table " +
                bigTable() + " ended early: invalid connection\n");
  EXPECT_EQ(hit.out, clean.out);
  // The run's two connections, and the one that asks.
  EXPECT_EQ(after - before, 3);

  std::vector<nlohmann::json> all = findingsOf(clean.json, bigTable());
  std::vector<nlohmann::json> kept = findingsOf(hit.json, bigTable());
  EXPECT_GT(kept.size(), 0u) << "no finding of the rows before the reset";
  EXPECT_LT(kept.size(), all.size()) << "the reset came after the last finding";
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
  for (size_t i = 1; i < shared->tables.size(); ++i) {
    EXPECT_EQ(findingsOf(hit.json, shared->tables[i]), findingsOf(clean.json, shared->tables[i]))
        << shared->tables[i];
  }
  nlohmann::json doc = nlohmann::json::parse(hit.json);
  EXPECT_EQ(doc["tables_scanned"], 3);
  EXPECT_EQ(doc["rows_scanned"], doc["findings"].size());
}

// 3% of the packets in each direction are dropped during the whole run, the login included.
// TCP hides the losses: the report and the progress lines come out byte for byte as on the
// clean path, without a message.
TEST_P(NetworkFaults, PacketLossInBothDirectionsChangesNothing) {
  Scan clean = cleanScan();
  addRules(
      "add counter @T to_server\n"
      "add counter @T from_server\n"
      "add rule @T output tcp dport " +
      port_ +
      " numgen random mod 100 < 3 counter name to_server drop\n"
      "add rule @T output tcp sport " +
      port_ + " numgen random mod 100 < 3 counter name from_server drop\n");
  Scan lossy = scan();
  std::cout << "packet loss: dropped " << counted("to_server") << " packets to the server and "
            << counted("from_server") << " from it; run took " << seconds(lossy.wall)
            << " s (clean " << seconds(clean.wall) << " s)\n";

  EXPECT_GT(counted("to_server"), 0u);
  EXPECT_GT(counted("from_server"), 0u);
  EXPECT_EQ(lossy.status, 0) << lossy.err;
  EXPECT_EQ(lossy.err, "");
  EXPECT_EQ(lossy.out.substr(lossy.out.find('\n')), clean.out.substr(clean.out.find('\n')));
  EXPECT_TRUE(lossy.json == clean.json) << "the reports differ";
}

// Once the server has sent 40 MB, every packet of the server's port is dropped for ten seconds,
// then the path is restored. The run waits in the kernel without using the CPU, and TCP's
// retransmissions finish it as on the clean path.
TEST_P(NetworkFaults, TenSecondOutageMidTableIsWaitedOutWithoutSpinning) {
  Scan clean = cleanScan();
  addRules(
      "add counter @T outage\n"
      "add rule @T output tcp sport " +
      port_ + " ct reply bytes > " + std::string(kFaultAfterBytes) + " counter name outage drop\n");
  std::remove(report_.c_str());
  ChildProcess run(sqlsiftArgs(kSchema), sqlsiftEnv());
  auto started = Clock::now();
  while (counted("outage") == 0 && !run.wait(0ms) && Clock::now() - started < 60s) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(counted("outage"), 0u) << "the outage never began: " << run.err();
  addRules("add rule @T output tcp sport " + port_ +
           " drop\n"
           "add rule @T output tcp dport " +
           port_ + " drop\n");
  auto cpuBefore = testing::cpuTime(run.pid());
  auto outageStart = Clock::now();
  // The run is inside the big table: its progress lines are out, the next table's are not.
  std::string progress = run.out();
  std::string bigLines =
      "Scanning table: " + bigTable() + "\n  Scanning 2 text columns: [id body]\n";
  EXPECT_TRUE(progress.ends_with(bigLines)) << progress;

  std::this_thread::sleep_until(outageStart + 10s);
  auto cpuAfter = testing::cpuTime(run.pid());
  EXPECT_FALSE(run.wait(0ms)) << "the run gave up during the outage: " << run.err();
  addRules("flush chain @T output\n");
  auto restored = Clock::now();
  ASSERT_TRUE(run.wait(120s)) << "the run did not finish after the path was restored";
  auto finished = Clock::now();

  ASSERT_TRUE(cpuBefore && cpuAfter);
  auto cpu = *cpuAfter - *cpuBefore;
  std::cout << "outage: began " << seconds(outageStart - started) << " s into the run, lasted "
            << seconds(restored - outageStart) << " s; CPU time during it " << cpu.count()
            << " ms; finished " << seconds(finished - restored) << " s after the path came back\n";
  // A spinning client burns the whole 10 s. ThreadSanitizer's own background thread spends
  // about 25 ms a second of a waiting process, so its builds get room for that.
#ifdef __SANITIZE_THREAD__
  constexpr auto kSpinBound = 750ms;
#else
  constexpr auto kSpinBound = 250ms;
#endif
  EXPECT_LT(cpu, kSpinBound) << "the run spun during the outage";
  EXPECT_EQ(run.status(), 0) << run.err();
  EXPECT_EQ(run.err(), "");
  std::string out = run.out();
  EXPECT_EQ(out.substr(out.find('\n')), clean.out.substr(clean.out.find('\n')));
  EXPECT_TRUE(readFile(report_) == clean.json) << "the reports differ";
}

// The server's port answers a connection attempt with an ICMP host-unreachable error. The run
// ends on the fatal path with the system's reason, in about a second, not after the minutes the
// kernel spends retrying an unanswered connection: the answer to the first SYN comes while
// connect() still holds the socket, so the kernel only notes it, and the answer to the SYN
// retransmitted a second later ends the attempt.
TEST_P(NetworkFaults, HostUnreachableAtConnectIsFatalAtOnce) {
  Scan control = scan(kEmptySchema);
  EXPECT_EQ(control.status, 0) << "the server is not reachable on the clean path: " << control.err;
  addRules(
      "add counter @T unreachable\n"
      "add rule @T output tcp dport " +
      port_ + " counter name unreachable reject with icmpx type host-unreachable\n");
  Scan refused = scan(kEmptySchema);
  std::cout << "host unreachable: " << counted("unreachable") << " SYNs rejected; run took "
            << seconds(refused.wall) << " s\n";

  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(stripLogTimes(refused.err), "Failed to connect to database: dial tcp 127.0.0.1:" +
                                            port_ + ": connect: No route to host\n");
  EXPECT_LT(refused.wall, 10s);
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkFaults, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tls" : "Tcp";
                         });

}  // namespace
}  // namespace sqlsift
