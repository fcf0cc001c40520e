#include "all/all_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace sqlsift::all {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookupIn(const Env& env) {
  return [env](const std::string& key) -> std::optional<std::string> {
    auto it = env.find(key);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

std::expected<AllConfig, FlagExit> parse(std::vector<std::string> args, const Env& env = {}) {
  args.insert(args.begin(), "sqlsift-all");
  return parseAllArgs(args, lookupIn(env), 4);
}

TEST(ParseAllArgs, ConnectionSettingsAsSqlsiftTakesThem) {
  Env env = {{"DB_HOST", "db.internal"}, {"DB_PORT", " 3307x"}, {"DB_USER", "scan"},
             {"DB_PASSWORD", "pw"},      {"DB_NAME", "ignored"}};
  auto c = parse({}, env);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Connection.Host, "db.internal");
  EXPECT_EQ(c->Connection.Port, 3307);
  EXPECT_EQ(c->Connection.User, "scan");
  EXPECT_EQ(c->Connection.Password, "pw");
  EXPECT_EQ(c->Connection.Database, "");
  EXPECT_EQ(c->Jobs, 4);
  EXPECT_TRUE(c->Exclude.empty());

  c = parse({"--host=h", "-port", "0xCEA", "-user=", "-password", "-x-", "-jobs", "3_0",
             "-output-dir", "out", "-exclude", " a , b ,,c", "-patterns", "eval_function, x"},
            env);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Connection.Host, "h");
  EXPECT_EQ(c->Connection.Port, 3306);
  EXPECT_EQ(c->Connection.User, "");
  EXPECT_EQ(c->Connection.Password, "-x-");
  EXPECT_EQ(c->Jobs, 30);
  EXPECT_EQ(c->OutputDir, "out");
  EXPECT_EQ(c->Exclude, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c->Connection.Patterns, (std::vector<std::string>{"eval_function", "x"}));
}

TEST(ParseAllArgs, HelpAndOptionErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // empty: the listing comes first
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-db", "x"}, 2, "flag provided but not defined: -db"},
      {{"-json"}, 2, "flag provided but not defined: -json"},
      {{"-jobs", "0"}, 2, "invalid value \"0\" for flag -jobs: must be at least 1"},
      {{"-jobs", "-3"}, 2, "invalid value \"-3\" for flag -jobs: must be at least 1"},
      {{"-jobs", "four"}, 2, "invalid value \"four\" for flag -jobs: parse error"},
      {{"-port", "08"}, 2, "invalid value \"08\" for flag -port: parse error"},
      {{"-output-dir"}, 2, "flag needs an argument: -output-dir"},
      {{"---user=x"}, 2, "bad flag syntax: ---user=x"},
  };
  for (const Case& c : cases) {
    auto got = parse(c.args, {{"DB_PASSWORD", "secret"}});
    ASSERT_FALSE(got.has_value()) << c.args[0];
    EXPECT_EQ(got.error().Status, c.status) << c.args[0];
    const std::string& err = got.error().Stderr;
    std::string listing = c.firstLine.empty() ? err : err.substr(c.firstLine.size() + 1);
    if (!c.firstLine.empty()) {
      EXPECT_EQ(err.substr(0, c.firstLine.size() + 1), c.firstLine + "\n");
    }
    EXPECT_TRUE(listing.starts_with("Usage of sqlsift-all:\n  -exclude string\n")) << err;
    EXPECT_NE(listing.find("  -jobs int\n    \tSchemas scanned at once, each on its own connection "
                           "(default 4)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(listing.find("secret"), std::string::npos) << "the password shows";
  }
}

// The password's places in the argument vector, for hiding it from the process list as sqlsift
// does.
TEST(ParseAllArgs, ReportsWhereThePasswordStands) {
  std::vector<std::string> args = {"sqlsift-all", "-password", "pw1", "--password=pw22",
                                   "-output-dir", "d"};
  std::vector<ArgumentSpan> spans;
  ASSERT_TRUE(parseAllArgs(args, lookupIn({}), 4, &spans));
  EXPECT_EQ(spans, (std::vector<ArgumentSpan>{{2, 0, 3}, {3, 11, 4}}));
}

}  // namespace
}  // namespace sqlsift::all
