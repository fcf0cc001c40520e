/*
 * Tests how command-line arguments and environment variables become a Config, and the exact text
 * and status when they do not. Most tests are tables: a case's arguments get a program name in
 * front, its variables go through a lookup built from a map, and parseArgs returns either a Config
 * or an error with Stderr and Status. The usage listing is checked against text from a separate
 * helper. The later tests call the smaller functions directly: parseFlags, getEnvInt, getEnv and
 * splitPatterns.
 */
#include "options/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/usage_listing.h"

namespace sqlsift {

// Shown by GoogleTest when two records differ; internal, so other test files may define theirs.
static void PrintTo(const Config& c, std::ostream* os) {
  *os << "{Host=\"" << c.Host << "\" Port=" << c.Port << " User=\"" << c.User << "\" Password=\""
      << c.Password << "\" Database=\"" << c.Database << "\" Patterns=[";
  // Items are parted by a bar, so an empty pattern stays visible: a, b, an empty one and c print
  // as a|b||c.
  for (size_t i = 0; i < c.Patterns.size(); ++i) *os << (i ? "|" : "") << c.Patterns[i];
  *os << "] JSON=" << c.JSON << " Output=\"" << c.Output << "\"}";
}

namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by copy, because callers pass temporaries such as lookupIn({}). A variable
// set to the empty text is returned as present, which leaves it to the code under test to treat it
// as unset.
EnvLookup lookupIn(const Env& env) {
  return [env](const std::string& key) -> std::optional<std::string> {
    auto it = env.find(key);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Compares field by field. A field added to Config has to be added here and to PrintTo, or a
// difference in it goes unnoticed.
bool sameConfig(const Config& a, const Config& b) {
  return a.Host == b.Host && a.Port == b.Port && a.User == b.User && a.Password == b.Password &&
         a.Database == b.Database && a.Patterns == b.Patterns && a.JSON == b.JSON &&
         a.Output == b.Output;
}

// Puts the program name at index 0, so a case's first argument is number 1. The recorded password
// positions below count this way.
std::vector<std::string> withProgram(std::vector<std::string> args) {
  args.insert(args.begin(), "./sqlsift");
  return args;
}

// What parseArgs gives with no arguments and no variables. The remaining fields keep the values
// Config starts with.
Config defaults() {
  Config c;
  c.Host = "localhost";
  c.Port = 3306;
  return c;
}

using ::sqlsift::testing::usageListing;

// An option beats its variable, and a variable beats the built-in default. The first argument that
// is not an option ends the processing: in "-json false -user u" the word false is left over, so
// -user is not read and the user still comes from DB_USER.
TEST(ParseArgs, BuildsTheConfig) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    // Changes to the built-in defaults; nullptr for none.
    void (*edit)(Config&);
  } cases[] = {
      {"nothing at all", {}, {}, nullptr},
      {"environment gives the defaults",
       {},
       {{"DB_HOST", "db.internal"},
        {"DB_PORT", "3307"},
        {"DB_USER", "alice"},
        {"DB_PASSWORD", "s3cret"},
        {"DB_NAME", "shop"}},
       [](Config& c) {
         // Each variable fills one field, and the text of DB_PORT arrives as a number.
         c.Host = "db.internal", c.Port = 3307, c.User = "alice", c.Password = "s3cret";
         c.Database = "shop";
       }},
      {"variables set to the empty text count as unset",
       {},
       {{"DB_HOST", ""}, {"DB_PORT", ""}, {"DB_USER", ""}, {"DB_PASSWORD", ""}, {"DB_NAME", ""}},
       nullptr},
      {"other variables are not read", {}, {{"USER", "root"}, {"MYSQL_PWD", "x"}}, nullptr},
      {"options replace the environment",
       {"-host", "10.0.0.1", "--port=1", "-user=bob", "-password", "pw", "--db", "crm"},
       {{"DB_HOST", "h"},
        {"DB_PORT", "9"},
        {"DB_USER", "u"},
        {"DB_PASSWORD", "p"},
        {"DB_NAME", "n"}},
       [](Config& c) {
         // One dash or two, and a value after = or in the next argument, all work alike, and none
         // of the five variables shows through.
         c.Host = "10.0.0.1", c.Port = 1, c.User = "bob", c.Password = "pw", c.Database = "crm";
       }},
      {"an empty value replaces the default too",
       {"-user=", "-host="},
       {{"DB_USER", "alice"}},
       [](Config& c) { c.Host = ""; }},
      {"texts are taken unchanged",
       {"-host", " h ", "-db", "a=b", "-output", "-"},
       {},
       [](Config& c) { c.Host = " h ", c.Database = "a=b", c.Output = "-"; }},
      {"the value after = may hold another =",
       {"--user=a=b"},
       {},
       [](Config& c) { c.User = "a=b"; }},
      {"a text option takes the next argument even with a dash",
       {"-user", "-db"},
       {},
       [](Config& c) { c.User = "-db"; }},
      {"two dashes", {"--db=shop"}, {}, [](Config& c) { c.Database = "shop"; }},
      {"the last value counts",
       {"-db", "shop", "-db", "other"},
       {},
       [](Config& c) { c.Database = "other"; }},
      {"-json=false then an option",
       {"-json=false", "-user", "u"},
       {},
       [](Config& c) { c.User = "u"; }},
      {"-json never takes the next argument; false is left over",
       {"-json", "false", "-user", "u"},
       {{"DB_USER", "envuser"}},
       [](Config& c) { c.JSON = true, c.User = "envuser"; }},
      {"-json then -json=0", {"--json", "-json=0"}, {}, nullptr},
      {"output is kept without json",
       {"-output", "/tmp/r.json"},
       {},
       [](Config& c) { c.Output = "/tmp/r.json"; }},
      {"-- ends option processing",
       {"-db", "x", "--", "-user", "u", "-nope"},
       {},
       [](Config& c) { c.Database = "x"; }},
      {"a lone - is left over", {"-", "-user", "u"}, {}, nullptr},
      {"an empty argument is left over", {"", "-user", "u"}, {}, nullptr},
      {"a word is left over with all after it", {"scan", "-x", "-help"}, {}, nullptr},
      {"-port overrides a DB_PORT without a number",
       {"-port", "3306"},
       {{"DB_PORT", "abc"}},
       nullptr},
      {"DB_PORT without a number leaves port 0",
       {},
       {{"DB_PORT", "abc"}},
       [](Config& c) { c.Port = 0; }},
      {"patterns split and trimmed",
       {"-patterns", " a , b ,,c"},
       {},
       [](Config& c) {
         // The text is cut at the commas first and each piece trimmed afterwards. The empty piece
         // between the two commas keeps its place, so there are four items.
         c.Patterns = {"a", "b", "", "c"};
       }},
      {"patterns of a single comma",
       {"-patterns=,"},
       {},
       [](Config& c) {
         // One comma parts two empty pieces, so this is not the same as an empty text, which gives
         // no patterns at all.
         c.Patterns = {"", ""};
       }},
      {"patterns of a single blank", {"-patterns", " "}, {}, [](Config& c) { c.Patterns = {""}; }},
      {"empty patterns mean every pattern", {"-patterns="}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseArgs(withProgram(c.args), lookupIn(c.env));
    // An assertion, because the Config is read below; its failure prints the error text and ends
    // the test without trying the later cases.
    ASSERT_TRUE(got.has_value()) << got.error().Stderr;
    Config want = defaults();
    // The edit starts from the built-in defaults and not from the case's variables, so a case must
    // also name the values it expects from the environment.
    if (c.edit) c.edit(want);
    EXPECT_TRUE(sameConfig(*got, want))
        << ::testing::PrintToString(*got) << "\nwant " << ::testing::PrintToString(want);
  }
}

// Not even a program name is given here, so parseArgs may not count on index 0. The environment
// still applies.
TEST(ParseArgs, EmptyArgumentVectorGivesTheDefaults) {
  auto got = parseArgs({}, lookupIn({{"DB_USER", "u"}}));
  ASSERT_TRUE(got.has_value());
  Config want = defaults();
  want.User = "u";
  EXPECT_TRUE(sameConfig(*got, want)) << ::testing::PrintToString(*got);
}

// A prefix picks the base: 0x for 16, 0b for 2, 0o or a plain leading 0 for 8, so 010 is 8 and
// 06352 is 6*512 + 3*64 + 5*8 + 2 = 3306. Single underscores may stand between digits or right
// after the prefix. The bounds are those of int64 and not of a port number: 70000 and negative
// values pass.
TEST(ParseArgs, PortLiterals) {
  struct Case {
    std::string value;
    int64_t want;
  } cases[] = {
      {"3306", 3306},
      {"0xCEA", 3306},
      {"0Xcea", 3306},
      {"06352", 3306},
      {"0o6352", 3306},
      {"0O6352", 3306},
      {"0b110011101010", 3306},
      {"0B110011101010", 3306},
      {"3_306", 3306},
      {"0x_CEA", 3306},
      {"0x_c_e_a", 3306},
      {"0_6352", 3306},
      {"+3306", 3306},
      {"-3306", -3306},
      {"-0x10", -16},
      {"0", 0},
      {"-0", 0},
      {"00", 0},
      {"010", 8},
      {"70000", 70000},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
      {"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Given as a separate argument, -3306 must be taken as the value and not as another option.
    auto got = parseArgs(withProgram({"-port", c.value}), lookupIn({}));
    ASSERT_TRUE(got.has_value()) << got.error().Stderr;
    EXPECT_EQ(got->Port, c.want);
    // The same literal after = must give the same number.
    auto withEq = parseArgs(withProgram({"--port=" + c.value}), lookupIn({}));
    ASSERT_TRUE(withEq.has_value()) << withEq.error().Stderr;
    EXPECT_EQ(withEq->Port, c.want);
  }
}

TEST(ParseArgs, TheTwelveBooleanWords) {
  for (std::string word : {"1", "t", "T", "true", "TRUE", "True"}) {
    auto got = parseArgs(withProgram({"-json=" + word}), lookupIn({}));
    ASSERT_TRUE(got.has_value()) << word;
    EXPECT_TRUE(got->JSON) << word;
  }
  for (std::string word : {"0", "f", "F", "false", "FALSE", "False"}) {
    // The plain -json first turns the field on, since false is also the default: a word that was
    // accepted but had no effect would otherwise pass.
    auto got = parseArgs(withProgram({"-json", "-json=" + word}), lookupIn({}));
    ASSERT_TRUE(got.has_value()) << word;
    EXPECT_FALSE(got->JSON) << word;
  }
}

// Every way option processing ends the process: the exact text for standard error and the
// status. Errors are followed by the listing of the same environment.
TEST(ParseArgs, ErrorsAndHelpEndTheProcess) {
  // The cases run with an empty environment, so one listing with the built-in defaults serves them
  // all. The name matches the one withProgram adds.
  const std::string listing = usageListing("./sqlsift");
  // Arguments are handled from left to right and the first one that ends the processing decides:
  // "-help -x" is help with status 0, while "-port 08 -help" is an error with status 2. An unknown
  // option is named with one dash even when given with two, but a syntax error repeats the
  // argument as it was. A number that is well formed but too large has its own ending, "value out
  // of range".
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the error line without its line feed; empty for help
    int status;
  } cases[] = {
      {{"-h"}, "", 0},
      {{"-help"}, "", 0},
      {{"--h"}, "", 0},
      {{"--help"}, "", 0},
      {{"-help=1"}, "", 0},
      {{"--h=whatever"}, "", 0},
      {{"-help", "-x"}, "", 0},
      {{"-port", "08", "-help"}, R"(invalid value "08" for flag -port: parse error)", 2},
      {{"---x"}, "bad flag syntax: ---x", 2},
      {{"-=1"}, "bad flag syntax: -=1", 2},
      {{"--=x"}, "bad flag syntax: --=x", 2},
      {{"-="}, "bad flag syntax: -=", 2},
      {{"---"}, "bad flag syntax: ---", 2},
      {{"-x"}, "flag provided but not defined: -x", 2},
      {{"--foo=1"}, "flag provided but not defined: -foo", 2},
      {{"-Host", "h"}, "flag provided but not defined: -Host", 2},
      {{"-hel"}, "flag provided but not defined: -hel", 2},
      {{"-HELP"}, "flag provided but not defined: -HELP", 2},
      {{"-x", "-y"}, "flag provided but not defined: -x", 2},
      {{"-db", "d", "-user"}, "flag needs an argument: -user", 2},
      {{"--port"}, "flag needs an argument: -port", 2},
      {{"-output"}, "flag needs an argument: -output", 2},
      {{"-json="}, R"(invalid boolean value "" for -json: parse error)", 2},
      {{"--json=yes"}, R"(invalid boolean value "yes" for -json: parse error)", 2},
      {{"-json=tRUE"}, R"(invalid boolean value "tRUE" for -json: parse error)", 2},
      {{"-json= 1"}, R"(invalid boolean value " 1" for -json: parse error)", 2},
      {{"-port", "08"}, R"(invalid value "08" for flag -port: parse error)", 2},
      {{"-port="}, R"(invalid value "" for flag -port: parse error)", 2},
      {{"-port", "abc"}, R"(invalid value "abc" for flag -port: parse error)", 2},
      {{"-port", "3306abc"}, R"(invalid value "3306abc" for flag -port: parse error)", 2},
      {{"-port", " 3306"}, R"(invalid value " 3306" for flag -port: parse error)", 2},
      {{"-port", "3306\t"}, R"(invalid value "3306\t" for flag -port: parse error)", 2},
      {{"-port", "+"}, R"(invalid value "+" for flag -port: parse error)", 2},
      {{"-port", "--1"}, R"(invalid value "--1" for flag -port: parse error)", 2},
      {{"-port", "0x"}, R"(invalid value "0x" for flag -port: parse error)", 2},
      {{"-port", "0x_"}, R"(invalid value "0x_" for flag -port: parse error)", 2},
      {{"-port", "0xg"}, R"(invalid value "0xg" for flag -port: parse error)", 2},
      {{"-port", "0b2"}, R"(invalid value "0b2" for flag -port: parse error)", 2},
      {{"-port", "0o8"}, R"(invalid value "0o8" for flag -port: parse error)", 2},
      {{"-port", "_1"}, R"(invalid value "_1" for flag -port: parse error)", 2},
      {{"-port", "1_"}, R"(invalid value "1_" for flag -port: parse error)", 2},
      {{"-port", "1__0"}, R"(invalid value "1__0" for flag -port: parse error)", 2},
      {{"-port", "0_x1"}, R"(invalid value "0_x1" for flag -port: parse error)", 2},
      {{"-port", "0x__1"}, R"(invalid value "0x__1" for flag -port: parse error)", 2},
      {{"-port", "1.5"}, R"(invalid value "1.5" for flag -port: parse error)", 2},
      {{"-port", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -port: value out of range)",
       2},
      {{"-port", "-9223372036854775809"},
       R"(invalid value "-9223372036854775809" for flag -port: value out of range)",
       2},
      {{"-port", "0x8000000000000000"},
       R"(invalid value "0x8000000000000000" for flag -port: value out of range)",
       2},
      {{"-port", "99_999_999_999_999_999_999"},
       R"(invalid value "99_999_999_999_999_999_999" for flag -port: value out of range)",
       2},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets show where each argument begins and ends, so blanks inside one stay visible.
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    auto got = parseArgs(withProgram(c.args), lookupIn({}));
    // The error is read next, which is valid only when there is no Config.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Status, c.status);
    // Help prints the listing alone; an error puts its line before it.
    EXPECT_EQ(got.error().Stderr, c.line.empty() ? listing : c.line + "\n" + listing);
  }
}

// Where the password values stood, as the parser walked the arguments: an argument that only
// looks like the option (the value of another option, or one after the end of the options) is
// not a password.
TEST(ParseArgs, RecordsWhereThePasswordValuesStand) {
  // A span holds the argument's index, the offset of the value in it, and its length. For
  // --password=p=w that is 1, 11 and 3: the value starts after the eleven characters of
  // "--password=" and runs to the end, with its own = included. A password that a later one
  // replaces is recorded too, and so is an empty one, with length 0.
  struct Case {
    std::vector<std::string> args;
    std::string password;
    std::vector<ArgumentSpan> spans;
  } const cases[] = {
      {{"-password", "pw"}, "pw", {{2, 0, 2}}},
      {{"-password=pw"}, "pw", {{1, 10, 2}}},
      {{"--password", "pw"}, "pw", {{2, 0, 2}}},
      {{"--password=p=w"}, "p=w", {{1, 11, 3}}},
      {{"-password=", "-user", "u"}, "", {{1, 10, 0}}},
      {{"-password", "-db"}, "-db", {{2, 0, 3}}},
      {{"-password", "a b", "-password", "cc"}, "cc", {{2, 0, 3}, {4, 0, 2}}},
      {{"-user", "-password", "-password", "pw"}, "pw", {{4, 0, 2}}},
      {{"-json", "-password", "pw", "--", "-password", "left"}, "pw", {{3, 0, 2}}},
      {{"-user", "u", "rest", "-password", "pw"}, "", {}},
      {{"-json", "false", "-password=pw"}, "", {}},
      {{"-passwordx=pw"}, "", {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    // Filled through the optional third argument, apart from the result.
    std::vector<ArgumentSpan> spans;
    auto got = parseArgs(withProgram(c.args), lookupIn({}), &spans);
    // The case with -passwordx is an unknown option and gives an error, so there is no Config to
    // look at; its spans must still be empty.
    if (got) {
      EXPECT_EQ(got->Password, c.password);
    }
    EXPECT_EQ(spans.size(), c.spans.size());
    // Bounded by the shorter list, because a wrong count is reported above without ending the
    // test.
    for (size_t i = 0; i < std::min(spans.size(), c.spans.size()); ++i) {
      EXPECT_EQ(spans[i], c.spans[i]) << "span " << i << ": " << spans[i].Index << ","
                                      << spans[i].Offset << "," << spans[i].Length;
    }
  }
}

// parseFlags hands out the real password and leaves only x's in the argument memory, where
// the process list reads it from; the other arguments keep their bytes.
TEST(ParseFlags, OverwritesThePasswordValuesInTheArguments) {
  // Two password options in both spellings, with a -user value between them that looks like a
  // third and must survive.
  std::vector<std::string> storage = {"./sqlsift", "-password", "s3cret pw", "-user",
                                      "-password=u", "--password=two", "-db", "d"};
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so what parseFlags overwrites shows up in
  // storage. The vector must not grow after this, or they would dangle.
  for (std::string& a : storage) argv.push_back(a.data());
  // The array ends with a null pointer, as the argv of main does; the count passed below leaves it
  // out.
  argv.push_back(nullptr);
  Config got = parseFlags(static_cast<int>(storage.size()), argv.data());
  // The last password counts, and it has to be copied out before its bytes are replaced.
  EXPECT_EQ(got.Password, "two");
  EXPECT_EQ(got.User, "-password=u");
  EXPECT_EQ(got.Database, "d");
  // The lengths stay the same: nine x's for "s3cret pw" and three for "two". The text
  // "--password=" before the second value is kept.
  EXPECT_EQ(storage, (std::vector<std::string>{"./sqlsift", "-password", "xxxxxxxxx", "-user",
                                               "-password=u", "--password=xxx", "-db", "d"}));
}

// The path is shown whole and without quotes, although it holds a blank.
TEST(UsageListing, NamesTheProgramAsReceived) {
  auto got = parseArgs({"/opt/my tools/sqlsift", "-h"}, lookupIn({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Stderr.starts_with("Usage of /opt/my tools/sqlsift:\n  -db string\n"))
      << got.error().Stderr;
}

TEST(UsageListing, DefaultNotesFollowTheEnvironment) {
  // Uses EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
  // returns a string. The empty text on the unexpected path then makes the comparison of the
  // caller fail.
  auto listingFor = [](const Env& env) {
    auto got = parseArgs({"sqlsift", "-help"}, lookupIn(env));
    EXPECT_FALSE(got.has_value());
    return got.has_value() ? std::string() : got.error().Stderr;
  };
  // Text defaults appear in quotes and the port as a bare number. DB_PASSWORD is set too, but the
  // expected listing has no note for it.
  EXPECT_EQ(listingFor({{"DB_HOST", "db.example"},
                        {"DB_PORT", "-7"},
                        {"DB_USER", "alice"},
                        {"DB_PASSWORD", "s3cret"},
                        {"DB_NAME", "shop"}}),
            usageListing("sqlsift", {.Database = " (default \"shop\")",
                                     .Host = " (default \"db.example\")",
                                     .Port = " (default -7)",
                                     .User = " (default \"alice\")"}));

  // Awkward defaults appear in quoted form: a double quote, a tab, a byte that begins no valid
  // sequence, a no-break space and an emoji; a backslash and a line feed.
  std::string awkward = listingFor({{"DB_NAME",
                                     "a\"b\tc\xff"
                                     "d\xc2\xa0"
                                     "e\xf0\x9f\x98\x80"},
                                    {"DB_USER", "x\\y\nz"},
                                    {"DB_HOST", "\xe6\x97\xa5.example"}});
  EXPECT_NE(awkward.find("  -db string\n    \tDatabase name (default \"a\\\"b\\tc\\xffd\\u00a0e"
                         "\xf0\x9f\x98\x80\")\n"),
            std::string::npos)
      << awkward;
  EXPECT_NE(awkward.find("  -user string\n    \tDatabase user (default \"x\\\\y\\nz\")\n"),
            std::string::npos)
      << awkward;
  // Printable characters beyond ASCII are not escaped.
  EXPECT_NE(
      awkward.find("  -host string\n    \tDatabase host (default \"\xe6\x97\xa5.example\")\n"),
      std::string::npos)
      << awkward;

  // A DB_PORT without a number makes the default 0, which has no note.
  for (std::string port : {"abc", " ", "+", "\n3306"}) {
    std::string listing = listingFor({{"DB_PORT", port}});
    // The text searched for runs on to the -user line, so a note such as "(default 0)" after
    // "Database port" would break the match.
    EXPECT_NE(listing.find("  -port int\n    \tDatabase port\n  -user"), std::string::npos)
        << "DB_PORT=[" << port << "]\n"
        << listing;
  }
  // The variable is read more loosely than the option: the blank is skipped and the number ends at
  // the x, where -port would report an error.
  EXPECT_NE(listingFor({{"DB_PORT", " 42x"}}).find("    \tDatabase port (default 42)\n"),
            std::string::npos);
  // Empty variables count as unset: the built-in defaults show.
  const std::string plain = usageListing("sqlsift");
  EXPECT_EQ(listingFor({{"DB_HOST", ""}, {"DB_PORT", ""}, {"DB_NAME", ""}}), plain);
  // The password never shows, also when it is the only variable set.
  EXPECT_EQ(listingFor({{"DB_PASSWORD", "s3cret"}}), plain);
}

// The listing shows the defaults from the environment and not the values read so far: after "-db
// other" the note for -db still says "shop".
TEST(UsageListing, ErrorsShowTheSameListingAsHelp) {
  Env env = {{"DB_NAME", "shop"}, {"DB_PORT", "x"}};
  auto help = parseArgs({"sqlsift", "--help"}, lookupIn(env));
  auto error = parseArgs({"sqlsift", "-db", "other", "-x"}, lookupIn(env));
  // Both results must be errors before their texts can be compared.
  ASSERT_FALSE(help.has_value());
  ASSERT_FALSE(error.has_value());
  EXPECT_NE(help.error().Stderr.find("(default \"shop\")"), std::string::npos);
  EXPECT_EQ(error.error().Stderr, "flag provided but not defined: -x\n" + help.error().Stderr);
}

// Skips white space, takes at most one sign and then decimal digits up to the first other
// character: "3_306" gives 3 and "0x1F" gives 0. Without digits, or beyond int64, the result is 0
// and not the fallback, which is kept for a variable that is unset or empty.
TEST(GetEnvInt, ReadsTheLeadingNumber) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Values with bytes in hex are written as two literals, because a hex escape takes in the digits
  // that follow it: \xff42 would be read as one escape.
  struct Case {
    std::string value;
    int64_t want;
  } cases[] = {
      {"", 3306},  // empty counts as unset: the fallback
      {"3307", 3307},
      {" 42x", 42},
      {"3306abc", 3306},
      {"0x1F", 0},
      {"3_306", 3},
      {"00042", 42},
      {"4 2", 4},
      {"42\n", 42},
      {"+7", 7},
      {"-5", -5},
      {"abc", 0},
      {" ", 0},
      {"+", 0},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"\xff"
       "42",
       0},
      // The white space that is skipped.
      {"\t\v\f\r 42", 42},
      {"\r42", 42},
      {"\xc2\x85"
       "42",
       42},
      {"\xc2\xa0"
       "42",
       42},
      {"\xe1\x9a\x80"
       "42",
       42},  // U+1680
      {"\xe2\x80\x80"
       "42",
       42},  // U+2000
      {"\xe2\x80\x8a"
       "42",
       42},  // U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9"
       "42",
       42},
      {"\xe2\x80\xaf"
       "42",
       42},  // U+202F
      {"\xe2\x81\x9f"
       "42",
       42},  // U+205F
      {"\xe3\x80\x80"
       "42",
       42},  // U+3000
      // Not white space here: a zero-width space, the Mongolian vowel separator, a lone C2.
      {"\xe2\x80\x8b"
       "42",
       0},
      {"\xe1\xa0\x8e"
       "42",
       0},
      {"\xc2"
       "42",
       0},
      // A line feed before the number is a failure, also as part of "\r\n".
      {"\n3306", 0},
      {" \n3306", 0},
      {"\r\n3306", 0},
      {" \r\n3306", 0},
      {"\r\r\n3306", 0},
      // The int64 range.
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"18446744073709551616", 0},
      {"99999999999999999999999x", 0},
  };
  for (const auto& c : cases) {
    // The fallback 3306 differs from the 0 of a failed read, so the two outcomes cannot be
    // mistaken for each other.
    EXPECT_EQ(getEnvInt("DB_PORT", 3306, lookupIn({{"DB_PORT", c.value}})), c.want)
        << "DB_PORT=[" << c.value << "]";
  }
  // A variable that is missing altogether, next to the empty one in the table.
  EXPECT_EQ(getEnvInt("DB_PORT", 3306, lookupIn({})), 3306);
}

TEST(GetEnv, EmptyCountsAsUnset) {
  EXPECT_EQ(getEnv("K", "fb", lookupIn({})), "fb");
  EXPECT_EQ(getEnv("K", "fb", lookupIn({{"K", ""}})), "fb");
  // A blank is a value like any other: it is neither trimmed nor replaced by the fallback.
  EXPECT_EQ(getEnv("K", "fb", lookupIn({{"K", " "}})), " ");
  EXPECT_EQ(getEnv("K", "fb", lookupIn({{"K", "v"}})), "v");
}

// The check for an empty text comes before the trimming: an empty text gives no items, while a
// single blank gives one item that is empty. White space inside an item stays, as in "in ner", and
// the white space at its ends includes line ends and Unicode blanks.
TEST(SplitPatterns, ItemsTrimmedAndKeptInPlace) {
  using List = std::vector<std::string>;
  struct Case {
    std::string value;
    List want;
  } cases[] = {
      {"", {}},
      {"eval", {"eval"}},
      {" a , b ,,c", {"a", "b", "", "c"}},
      {",", {"", ""}},
      {" ", {""}},
      {",a,", {"", "a", ""}},
      {"\ta\n,\r\n b \v\f", {"a", "b"}},
      {"\xc2\xa0x\xe3\x80\x80,\xc2\x85y\xe2\x80\xa9", {"x", "y"}},
      {"in ner", {"in ner"}},
      {"\xe2\x80\x8bz", {"\xe2\x80\x8bz"}},  // a zero-width space is no white space here
      {"\xff \xc2", {"\xff \xc2"}},          // nor is a byte that begins no valid sequence
  };
  // The value is printed in brackets so that blanks at its ends can be seen.
  for (const auto& c : cases) EXPECT_EQ(splitPatterns(c.value), c.want) << "[" << c.value << "]";
}

}  // namespace
}  // namespace sqlsift
