/*
 * Connects the detection tests to the test server and runs scans with their output captured. A
 * test builds the catalogue first, takes a Config from serverConfig and opens a handle with
 * connectTo. scanWith then scans with a sink, log and pool of its own inside captureStreams, and
 * moves the findings out once the streams are restored.
 */
#include "detect/scan_fixtures.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "detect/catalogue.h"
#include "detect/database_scan.h"
#include "detect/matcher_pool.h"
#include "detect/scan_log.h"
#include "support/test_server.h"

namespace sqlsift::testing {
namespace {

// Writing left the file offset at the end, hence the seek to the start.
std::string readAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

}  // namespace

void ensureCatalogue() {
  if (!patterns.empty()) return;
  std::expected<void, Error> built = buildCatalogue();
  ASSERT_TRUE(built) << built.error().message;
}

Config serverConfig(std::string_view database, std::string_view user, std::string_view password) {
  const TestServer& s = TestServer::get();
  Config config;
  config.Host = s.host;
  config.Port = s.port;
  config.User = user.empty() ? s.user : std::string(user);
  // The password goes with the user: one given without a user is ignored.
  config.Password = user.empty() ? s.password : std::string(password);
  config.Database = database;
  return config;
}

std::expected<db::Db, Error> connectTo(const Config& config) { return db::connectDB(config); }

Captured captureStreams(const std::function<void()>& fn, bool merged) {
  // Text buffered earlier would otherwise land in the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  int outFile = ::memfd_create("captured-out", MFD_CLOEXEC);
  // Sharing one descriptor means sharing one offset, so neither stream overwrites the other.
  int errFile = merged ? outFile : ::memfd_create("captured-err", MFD_CLOEXEC);
  int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(outFile, 1);
  ::dup2(errFile, 2);
  fn();
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  Captured captured;
  captured.out = merged ? stripLogTimes(readAll(outFile)) : readAll(outFile);
  if (!merged) captured.err = stripLogTimes(readAll(errFile));
  ::close(outFile);
  // When merged, errFile is outFile, already closed.
  if (!merged) ::close(errFile);
  return captured;
}

ScanRun scanWith(db::Db& db, const Config& config, size_t matcherThreads, bool merged) {
  ScanRun run;
  CollectingSink sink;
  ScanLog log;
  MatcherPool pool(matcherThreads);
  run.streams = captureStreams(
      [&] { run.result = scanDatabase(db, config, ScanContext{sink, log, pool}); }, merged);
  run.findings = std::move(sink.findings);
  return run;
}

}  // namespace sqlsift::testing
