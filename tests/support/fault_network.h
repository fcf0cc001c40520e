#pragma once

// A network of a test's own in which it can break the path between sqlsift and a server: a
// network namespace with a loopback interface only, so no packet can leave the machine, and
// one nftables table in it for the faults. The loopback is shaped like an Ethernet path
// (1500-byte packets and no larger segments), so that a dropped packet costs what it costs on
// a real network.
//
// Namespaces and files under /tmp are named sqlsift-nf-PID-... after the test process, which
// holds the lock /tmp/sqlsift-nf-PID.lock while it lives. What a process that is gone left
// behind (a test that crashed) is removed, with whatever still runs in its namespaces, when
// the next namespace is made.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqlsift::testing {

class FaultNetwork {
 public:
  // Makes the namespace and its table, with an empty chain `output` on the output hook and one
  // named `input` on the input hook. The error says why the machine does not allow it.
  static std::expected<std::unique_ptr<FaultNetwork>, std::string> create();
  // Deletes the table and the namespace. Processes started inside must have ended.
  ~FaultNetwork();
  FaultNetwork(const FaultNetwork&) = delete;
  FaultNetwork& operator=(const FaultNetwork&) = delete;

  const std::string& name() const { return name_; }
  const std::string& table() const { return table_; }

  // The command line that runs argv inside the namespace.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const;

  // Runs nft commands inside, one per line; "@T" stands for "inet <table>". Empty on success,
  // else nft's error text.
  std::optional<std::string> nft(std::string_view commands) const;

  // The packets a named counter of the table has counted.
  std::optional<uint64_t> counterPackets(std::string_view counter) const;

 private:
  FaultNetwork(std::string name, std::string table)
      : name_(std::move(name)), table_(std::move(table)) {}
  std::string name_;
  std::string table_;
};

// The environment for the helper commands the tests run: PATH only, with the system
// directories that hold ip and nft.
std::vector<std::string> commandEnv();

// Names of files and directories of this test process begin with this (sqlsift-nf-PID-), so
// that a later run can tell what a crashed run left behind.
std::string faultPrefix();

}  // namespace sqlsift::testing
