// The JSON report's temporary files and its -output file on one small file system: the spool
// gives its files' room back as it copies them into the document, so a report that fits beside
// its spool is written whole, and one that does not fit fails with the usual message. Each run
// is in a mount namespace of its own with a tmpfs of the test's size, which vanishes with the
// namespace; what was written is copied out before it does.

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "e2e/e2e_fixture.h"
#include "report/child.h"
#include "support/test_server.h"

namespace sqlsift {
namespace {

using e2e::progressLines;
using reporttest::readFile;
using reporttest::TempDir;
using testing::adminSql;
using testing::freshSchema;
using testing::runProgram;
using testing::RunResult;
using testing::runSqlsift;
using testing::serverEnv;
using testing::stripLogTimes;

constexpr std::string_view kSchema = "sqlsift_e2e_room";

// Run by sh inside the namespace. $1: the mount point; $2: the tmpfs's size in KiB; $3: the
// binary; $4: where the -output file is copied to. 125: no tmpfs could be mounted.
constexpr std::string_view kInside = R"sh(
mount -t tmpfs -o size="$2"k sqlsift-room "$1" || exit 125
[ "$3" = none ] && exit 0
TMPDIR="$1" "$3" -json -output "$1/report.json"
status=$?
if [ -e "$1/report.json" ]; then cp "$1/report.json" "$4" || exit 126; fi
exit $status
)sh";

std::map<std::string, std::string> runEnv() {
  std::map<std::string, std::string> env = serverEnv(kSchema);
  env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  return env;
}

// sqlsift with TMPDIR and -output on a tmpfs of `kib` KiB mounted at `mount`; the -output file,
// if any, is copied to `copy`.
RunResult runOnTmpfs(const std::string& mount, size_t kib, const std::string& binary,
                     const std::string& copy) {
  RunResult r = runProgram(
      "unshare",
      {"-m", "sh", "-c", std::string(kInside), "sh", mount, std::to_string(kib), binary, copy},
      runEnv());
  r.err = stripLogTimes(r.err);
  return r;
}

std::string memoryWarning(const std::string& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0 || (fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC)) {
    return "";
  }
  return "Warning: temporary directory " + dir +
         " is on a memory file system; findings spooled there take memory\n";
}

// 24 rows of a 1 MB run of base64 letters each, every one a long_base64 finding whose match is
// the whole value: a document of about 24 MB.
void createRoomSchema() {
  freshSchema(kSchema);
  adminSql(std::string("USE ") + std::string(kSchema) +
           "; CREATE TABLE big (id INT PRIMARY KEY, body MEDIUMTEXT);"
           "INSERT INTO big SELECT seq, CONCAT(seq, REPEAT('A', 1000000)) FROM seq_1_to_24;");
}

TEST(SpoolRoom, AReportThatFitsBesideItsSpoolIsWrittenAndOneThatDoesNotFails) {
  TempDir dir;
  const std::string mount = dir.path() + "/tmpfs";
  std::filesystem::create_directory(mount);
  RunResult probe = runOnTmpfs(mount, 64, "none", "");
  if (probe.status != 0) {
    GTEST_SKIP() << "no tmpfs in a mount namespace of its own here (status " << probe.status
                 << "): " << probe.err;
  }
  createRoomSchema();
  const std::string progress = progressLines(kSchema, {{"big", "[body]"}});

  // The same run with its temporary files and its document on the disk.
  const std::string diskTmp = dir.path() + "/tmp";
  std::filesystem::create_directory(diskTmp);
  const std::string diskReport = dir.path() + "/disk.json";
  std::map<std::string, std::string> env = runEnv();
  env["TMPDIR"] = diskTmp;
  RunResult disk = runSqlsift({"-json", "-output", diskReport}, env);
  ASSERT_EQ(disk.status, 0) << disk.err;
  EXPECT_EQ(disk.out, progress + "Results written to " + diskReport + "\n");
  EXPECT_EQ(stripLogTimes(disk.err), memoryWarning(diskTmp));
  const std::string document = readFile(diskReport);
  ASSERT_GT(document.size(), size_t{24000000}) << "the findings are not as large as meant";

  // The spool and the document together take twice the document: 1.6 times it fits only if
  // the spool gives its room back as it goes, 0.8 times does not fit even so.
  const std::string report = mount + "/report.json";
  const std::string warning = "Warning: temporary directory " + mount +
                              " is on a memory file system; findings spooled there take memory\n";
  const std::string copy = dir.path() + "/copy.json";
  {
    SCOPED_TRACE("tmpfs of 1.6 times the document");
    RunResult r = runOnTmpfs(mount, document.size() * 16 / 10 / 1024, SQLSIFT_BINARY, copy);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, progress + "Results written to " + report + "\n");
    EXPECT_EQ(r.err, warning);
    EXPECT_TRUE(readFile(copy) == document) << "the document differs from the one on disk";
    std::filesystem::remove(copy);
  }
  {
    SCOPED_TRACE("tmpfs of 0.8 times the document");
    RunResult r = runOnTmpfs(mount, document.size() * 8 / 10 / 1024, SQLSIFT_BINARY, copy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, progress);
    EXPECT_EQ(r.err, warning + "Warning: keeping findings in memory: No space left on device\n" +
                         "Failed to write output file: write " + report +
                         ": No space left on device\n");
    // What was written is the document's start, with no hole left where a part failed.
    const std::string written = readFile(copy);
    EXPECT_EQ(written.find(std::string(4096, '\0')), std::string::npos);
    EXPECT_LT(written.size(), document.size());
    EXPECT_TRUE(document.starts_with(written)) << written.size() << " bytes written";
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace sqlsift
