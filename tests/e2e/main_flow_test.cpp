// The binary as a user runs it, for the paths that end before any server is needed.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.h"
#include "support/usage_listing.h"

namespace sqlsift {
namespace {

using ::sqlsift::testing::RunResult;
using ::sqlsift::testing::runSqlsift;
using ::sqlsift::testing::usageListing;

std::string plainListing() { return usageListing(SQLSIFT_BINARY); }

// The whole of a standard error that holds exactly one log line: "YYYY/MM/DD HH:MM:SS ", the
// message, one line feed.
struct LogLine {
  std::tm Stamp{};
  std::string Message;
};

std::optional<LogLine> parseOnlyLogLine(const std::string& err) {
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (err.size() <= kShape.size() || err.back() != '\n') return std::nullopt;
  if (err.find('\n') != err.size() - 1) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = err[i] >= '0' && err[i] <= '9';
    if (kShape[i] == 'd' ? !digit : err[i] != kShape[i]) return std::nullopt;
  }
  auto field = [&](size_t at, size_t len) { return std::stoi(err.substr(at, len)); };
  LogLine line;
  line.Stamp.tm_year = field(0, 4) - 1900;
  line.Stamp.tm_mon = field(5, 2) - 1;
  line.Stamp.tm_mday = field(8, 2);
  line.Stamp.tm_hour = field(11, 2);
  line.Stamp.tm_min = field(14, 2);
  line.Stamp.tm_sec = field(17, 2);
  line.Message = err.substr(kShape.size(), err.size() - kShape.size() - 1);
  return line;
}

TEST(MainFlow, HelpWritesOnlyTheListing) {
  for (std::string arg : {"-help", "-h", "--help", "--h=1"}) {
    RunResult r = runSqlsift({arg, "-user", "u", "-db", "d"});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, "") << arg;
    EXPECT_EQ(r.err, plainListing()) << arg;
  }
}

TEST(MainFlow, HelpShowsTheEnvironmentDefaultsButNeverThePassword) {
  RunResult r = runSqlsift({"-h"}, {{"DB_NAME", "shop"}, {"DB_PASSWORD", "p4ssw0rd"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  ::sqlsift::testing::ListingNotes notes;
  notes.Database = " (default \"shop\")";
  EXPECT_EQ(r.err, usageListing(SQLSIFT_BINARY, notes));
}

TEST(MainFlow, OptionErrorEndsWithStatus2BeforeTheRequiredCheck) {
  RunResult r = runSqlsift({"-port", "08"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "invalid value \"08\" for flag -port: parse error\n" + plainListing());

  r = runSqlsift({"--foo=1"}, {{"DB_USER", "u"}, {"DB_NAME", "d"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -foo\nUsage of ")) << r.err;
}

TEST(MainFlow, UserAndDatabaseAreRequired) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"no environment at all", {}, {}},
      {"only DB_USER", {}, {{"DB_USER", "alice"}}},
      {"only DB_NAME", {}, {{"DB_NAME", "shop"}}},
      {"both set but empty", {}, {{"DB_USER", ""}, {"DB_NAME", ""}}},
      {"the options empty the environment",
       {"-user=", "-db", ""},
       {{"DB_USER", "alice"}, {"DB_NAME", "shop"}}},
      {"only -user", {"-user", "alice", "-password", "pw"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runSqlsift(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::optional<LogLine> line = parseOnlyLogLine(r.err);
    ASSERT_TRUE(line) << r.err;
    EXPECT_EQ(line->Message, "Error: --user and --db are required");
  }
}

TEST(MainFlow, RefusedConnectionIsFatalWithoutTheConnectedLine) {
  // Nothing listens on port 1 of the loopback address, so no server is needed.
  RunResult r = runSqlsift({"-host", "127.0.0.1", "-port", "1", "-user", "u", "-db", "d",
                            "-password", "p4ssw0rd-never-shown"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::optional<LogLine> line = parseOnlyLogLine(r.err);
  ASSERT_TRUE(line) << r.err;
  EXPECT_TRUE(line->Message.starts_with("Failed to connect to database: ")) << r.err;
  EXPECT_EQ(r.err.find("p4ssw0rd-never-shown"), std::string::npos) << r.err;
}

// The prefix of the single log line of a run that stops at the required check, read as if its
// fields were UTC, so that two zones can be compared in seconds.
std::time_t logStamp(const std::string& tz) {
  RunResult r = runSqlsift({}, {{"TZ", tz}});
  std::optional<LogLine> line = parseOnlyLogLine(r.err);
  EXPECT_TRUE(line) << r.err;
  if (!line) return 0;
  return timegm(&line->Stamp);
}

TEST(MainFlow, LogLineCarriesTheLocalTimeOfTheProcess) {
  std::time_t before = std::time(nullptr);
  std::time_t utc = logStamp("UTC");
  std::time_t kolkata = logStamp("Asia/Kolkata");  // UTC+05:30 all year
  std::time_t after = std::time(nullptr);
  EXPECT_GE(utc, before);
  EXPECT_LE(utc, after);
  // The second run is a little later than the first; its clock reads 5 h 30 min ahead.
  EXPECT_GE(kolkata - utc, 5 * 3600 + 30 * 60);
  EXPECT_LE(kolkata - utc, 5 * 3600 + 30 * 60 + (after - before));
}

}  // namespace
}  // namespace sqlsift
