/*
 * Checks how command-line arguments, environment variables and option files are merged into an
 * AllConfig, and which kind of stop comes back when they are not. The tests hand parseAllArgs a
 * Surroundings value they fill themselves, so the variables, job count, system user, file list and
 * socket paths are plain inputs. Tests without option files go through parse, which unwraps a
 * FlagExit; the ConnectionSettings fixture goes through run, which first writes the option file
 * and returns the full AllStop. The last two tests call defaultOptionFiles and serverName
 * directly.
 */
#include "all/all_options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace sqlsift::all {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup outlives the temporary that callers
// often pass. A missing key gives nullopt while a key set to "" gives an empty string; the tests
// need both, since an empty variable is a case of its own.
EnvLookup lookupIn(const Env& env) {
  return [env](const std::string& key) -> std::optional<std::string> {
    auto it = env.find(key);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Surroundings without option files or sockets, so that the machine's own do not count.
Surroundings plain(const Env& env) {
  // Jobs and SystemUser are the values the tests expect back as defaults, both in the
  // configuration and in the help listing ("default 4", "default \"sysuser\"").
  Surroundings s;
  s.Env = lookupIn(env);
  s.Jobs = 4;
  s.SystemUser = "sysuser";
  return s;
}

// Puts the program name in front, so callers list options alone. The error must be a FlagExit: for
// a VersionExit or an Error std::get throws, so tests that expect those call parseAllArgs or run
// instead.
std::expected<AllConfig, FlagExit> parse(std::vector<std::string> args, const Env& env = {}) {
  args.insert(args.begin(), "sqlsift-all");
  std::expected<AllConfig, AllStop> got = parseAllArgs(args, plain(env));
  if (!got) return std::unexpected(std::get<FlagExit>(got.error()));
  return std::move(*got);
}

TEST(ParseAllArgs, ConnectionSettingsAsSqlsiftTakesThem) {
  // The variable's port is read leniently: " 3307x" gives 3307, past the leading blank and up to
  // the letter. The -port option is strict, as "08" further down is a parse error. DB_NAME is set
  // to show that it has no effect on Database.
  Env env = {{"DB_HOST", "db.internal"}, {"DB_PORT", " 3307x"}, {"DB_USER", "scan"},
             {"DB_PASSWORD", "pw"},      {"DB_NAME", "ignored"}};
  auto c = parse({}, env);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Connection.Host, "db.internal");
  EXPECT_EQ(c->Connection.Port, 3307);
  EXPECT_EQ(c->Connection.User, "scan");
  EXPECT_EQ(c->Connection.Password, "pw");
  EXPECT_EQ(c->Connection.Database, "");
  EXPECT_EQ(c->Connection.Transport.SslMode, "preferred");
  EXPECT_EQ(c->Jobs, 4);
  EXPECT_TRUE(c->Exclude.empty());
  EXPECT_EQ(c->BaselineDir, "");
  EXPECT_EQ(c->MetricsFile, "");

  // Mixes one dash with two, and "=value" with a value in the next argument. Numbers take prefixes
  // and underscores: 0xCEA is 12*256 + 14*16 + 10 = 3306, and 3_0 is 30. "-x-" is taken as the
  // password although it begins with a dash.
  c = parse({"-baseline", "base", "--host=h", "-port", "0xCEA", "-user=", "-password", "-x-", "-jobs", "3_0",
             "-output-dir", "out", "-exclude", " a , b ,,c", "-patterns", "eval_function, x",
             "--metrics=m/sqlsift.prom"},
            env);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Connection.Host, "h");
  EXPECT_EQ(c->Connection.Port, 3306);
  // An option given as empty still counts as given: it beats DB_USER "scan" and the system user.
  // An empty variable, by contrast, is treated as unset.
  EXPECT_EQ(c->Connection.User, "");
  EXPECT_EQ(c->Connection.Password, "-x-");
  EXPECT_EQ(c->Jobs, 30);
  EXPECT_EQ(c->OutputDir, "out");
  EXPECT_EQ(c->BaselineDir, "base");
  EXPECT_EQ(c->MetricsFile, "m/sqlsift.prom");
  // Lists are split at commas, items are trimmed and empty items dropped, so " a , b ,,c" yields
  // three names.
  EXPECT_EQ(c->Exclude, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c->Connection.Patterns, (std::vector<std::string>{"eval_function", "x"}));
}

// -include gives the only schemas to scan; -version is answered before any option file is read.
TEST(ParseAllArgs, IncludeAndVersion) {
  auto c = parse({"-include", " shop , ,blog,shop"});
  ASSERT_TRUE(c.has_value());
  // Order and duplicates are kept: "shop" stays in the list twice, while the blank item between
  // the commas goes.
  EXPECT_EQ(c->Include, (std::vector<std::string>{"shop", "blog", "shop"}));
  c = parse({});
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->Include.empty());

  Surroundings s = plain({});
  s.OptionFiles = {"/no/such/file"};
  // A -defaults-file that cannot be opened is otherwise an Error, so getting a VersionExit here
  // shows that the version is answered first.
  auto version = parseAllArgs({"sqlsift-all", "-version", "-defaults-file", "/no/such/file"}, s);
  ASSERT_FALSE(version);
  ASSERT_TRUE(std::holds_alternative<VersionExit>(version.error()));
  EXPECT_EQ(std::get<VersionExit>(version.error()).Stdout, "sqlsift-all 0.1.0\n");
}

// Help and option errors come back the same way, as a FlagExit whose Stderr carries the option
// listing. They differ in the status, 0 against 2, and in the message line that precedes the
// listing for an error.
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
      {{"-include", ","}, 2, "invalid value \",\" for flag -include: names no schema"},
      {{"-include"}, 2, "flag needs an argument: -include"},
      {{"-jobs", "-3"}, 2, "invalid value \"-3\" for flag -jobs: must be at least 1"},
      {{"-jobs", "four"}, 2, "invalid value \"four\" for flag -jobs: parse error"},
      {{"-port", "08"}, 2, "invalid value \"08\" for flag -port: parse error"},
      {{"-output-dir"}, 2, "flag needs an argument: -output-dir"},
      {{"-output-dir", "o", "-baseline"}, 2, "flag needs an argument: -baseline"},
      {{"-output-dir", "o", "-metrics"}, 2, "flag needs an argument: -metrics"},
      {{"---user=x"}, 2, "bad flag syntax: ---user=x"},
      {{"-max-load"}, 2, "flag needs an argument: -max-load"},
  };
  for (const Case& c : cases) {
    // The password is set so that the listing, which prints defaults taken from the surroundings,
    // has something it could reveal; the last check of the loop looks for it.
    auto got = parse(c.args, {{"DB_PASSWORD", "secret"}});
    ASSERT_FALSE(got.has_value()) << c.args[0];
    EXPECT_EQ(got.error().Status, c.status) << c.args[0];
    const std::string& err = got.error().Stderr;
    // Skips the message and its newline. "bad flag syntax: ---user=x" has 26 characters, so the
    // listing starts at offset 27. For help there is no message and the text is used from its
    // start.
    std::string listing = c.firstLine.empty() ? err : err.substr(c.firstLine.size() + 1);
    if (!c.firstLine.empty()) {
      EXPECT_EQ(err.substr(0, c.firstLine.size() + 1), c.firstLine + "\n");
    }
    EXPECT_TRUE(listing.starts_with("Usage of sqlsift-all:\n  -baseline string\n")) << err;
    EXPECT_NE(listing.find("\n  -defaults-file string\n"), std::string::npos) << err;
    // Matching two neighbouring entries in one string pins their order as well as their text. A
    // switch such as -no-defaults has no type word after its name, unlike "-output-dir string".
    EXPECT_NE(listing.find("  -no-defaults\n    \tRead no option file\n  -output-dir string\n"),
              std::string::npos)
        << err;
    EXPECT_NE(listing.find("  -user string\n    \tDatabase user (default \"sysuser\")\n"),
              std::string::npos)
        << err;
    EXPECT_NE(listing.find("  -jobs int\n    \tSchemas scanned at once, each on its own connection "
                           "(default 4)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(listing.find("\n  -metrics string\n    \tFile for the run's metrics in the "
                           "Prometheus text format (for node_exporter's textfile collector), "
                           "written last\n  -no-defaults\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(listing.find("secret"), std::string::npos) << "the password shows";
  }
}

// -max-load takes Threads_running=N, N in the syntax of the integer options and at least 1;
// empty, as when it is not given, is off. Any other value is an option error.
TEST(ParseAllArgs, MaxLoad) {
  // A limit of 0 means the check is off. The last case gives the option twice: the later, empty
  // value replaces the 2. In the hexadecimal case 0x10 is 16.
  struct Accepted {
    std::vector<std::string> args;
    int64_t limit;
  } accepted[] = {
      {{}, 0},
      {{"-max-load", "Threads_running=25"}, 25},
      {{"--max-load=Threads_running=1"}, 1},
      {{"-max-load", "Threads_running=0x10"}, 16},
      {{"-max-load", "Threads_running=2", "-max-load="}, 0},
  };
  for (const Accepted& a : accepted) {
    auto c = parse(a.args);
    ASSERT_TRUE(c.has_value()) << c.error().Stderr;
    EXPECT_EQ(c->MaxLoad, a.limit) << (a.args.empty() ? "" : a.args.back());
  }
  // The list holds string literals, and the std::string loop variable converts each one, which the
  // concatenation below needs. The values cover a number below 1, a missing or malformed number,
  // blanks around it, another spelling or variable, a second condition and a bare number. The last
  // is one more than the largest int64_t, 9223372036854775807, so overflow has to be refused
  // rather than wrapped or clamped.
  for (const std::string value :
       {"Threads_running=0", "Threads_running=-2", "Threads_running=", "Threads_running=two",
        "Threads_running=2 ", "Threads_running= 2", "threads_running=2", "Threads_connected=2",
        "Threads_running:2", "Threads_running=2,Threads_connected=3", "25",
        "Threads_running=9223372036854775808"}) {
    auto got = parse({"-output-dir", "o", "-max-load", value});
    ASSERT_FALSE(got.has_value()) << value;
    EXPECT_EQ(got.error().Status, 2) << value;
    // Every rejected value gets this same message, whether the name or the number is at fault,
    // with the value quoted as it was given.
    const std::string first = "invalid value \"" + value +
                              "\" for flag -max-load: must be Threads_running=N with N at least "
                              "1\nUsage of sqlsift-all:\n";
    EXPECT_TRUE(got.error().Stderr.starts_with(first)) << got.error().Stderr;
    EXPECT_NE(got.error().Stderr.find("\n  -max-load string\n    \tThreads_running=N: before "
                                      "each table, wait while the server runs at least N "
                                      "threads besides the scan's own (default: never)\n"),
              std::string::npos)
        << got.error().Stderr;
  }
}

// The password's places in the argument vector, for hiding it from the process list as sqlsift
// does.
TEST(ParseAllArgs, ReportsWhereThePasswordStands) {
  std::vector<std::string> args = {"sqlsift-all", "-password", "pw1", "--password=pw22",
                                   "-output-dir", "d"};
  std::vector<ArgumentSpan> spans;
  ASSERT_TRUE(parseAllArgs(args, plain({}), &spans));
  // A span is argument index, offset and length, with the program name as index 0. "pw1" is the
  // whole of argument 2, hence {2, 0, 3}; in argument 3 "--password=" takes 11 characters, so
  // "pw22" is {3, 11, 4}. Both places are reported, not just one of them.
  EXPECT_EQ(spans, (std::vector<ArgumentSpan>{{2, 0, 3}, {3, 11, 4}}));
}

// Option files and sockets in a directory of their own: "my.cnf" holds each case's text and is
// the one default file; "other.cnf" is there for -defaults-file; of the two usual socket paths,
// only "present.sock" exists. "@" in a case stands for the directory.
class ConnectionSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/sqlsift-all-options.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/other.cnf") << "[client]\nuser=other\n";
    // An ordinary empty file can play the socket, because the tests look at the path that is
    // chosen and do not connect to it.
    std::ofstream(dir_ + "/present.sock") << "";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces each "@", searching from the start again every time. The loop ends because dir_
  // itself holds no "@"; a case cannot use that character for anything else.
  std::string here(std::string text) const {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir_);
    return text;
  }
  // Takes the arguments and variables by value because it expands "@" inside them. my.cnf is
  // written anew on each call, so cases run in a loop do not inherit text from the one before.
  std::expected<AllConfig, AllStop> run(std::vector<std::string> args, Env env,
                                        const std::string& file, bool socketThere = true) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before parseAllArgs reads it.
    std::ofstream(dir_ + "/my.cnf") << here(file);
    for (std::string& a : args) a = here(a);
    for (auto& [key, value] : env) value = here(value);
    args.insert(args.begin(), "sqlsift-all");
    Surroundings s = plain(env);
    s.OptionFiles = {dir_ + "/my.cnf"};
    // The missing path comes first, so choosing "present.sock" shows that absent paths are
    // skipped. With socketThere false neither path exists.
    s.SocketPaths = {dir_ + "/absent.sock", dir_ + (socketThere ? "/present.sock" : "/gone.sock")};
    return parseAllArgs(args, s);
  }

  std::string dir_;
};

TEST_F(ConnectionSettings, OptionThenVariableThenFileThenDefault) {
  // Sets each of the settings that the variables and options below override. The values tell their
  // source: f or 3310 for the file, e or 3311 for a variable, o or 3312 for an option.
  const std::string full =
      "[client]\nhost=file.example\nport=3310\nuser=fu\npassword=fp\nssl-mode=verify-ca\n"
      "ssl-ca=/f/ca.pem\nssl-cert=/f/c.pem\nssl-key=/f/k.pem\n";
  // In these cases a connection through a socket leaves sslMode empty, while one over TCP without
  // a chosen mode gets "preferred".
  struct Want {
    std::string host;
    int64_t port;
    std::string user, password, socket, sslMode, sslCa, sslCert, sslKey;
  };
  // In the case with empty variables, DB_PASSWORD="" lets the file's "fp" through. In the case
  // with several groups, port 1 from [client] stands because the 9 belongs to [mysqld].
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    std::string file;
    bool socketThere;
    Want want;
  } cases[] = {
      {"built-in defaults: localhost through the first socket there, the system user", {}, {}, "",
       true, {"localhost", 3306, "sysuser", "", "@/present.sock", "", "", "", ""}},
      {"localhost without a socket anywhere: TCP, TLS preferred", {}, {}, "", false,
       {"localhost", 3306, "sysuser", "", "", "preferred", "", "", ""}},
      {"the file", {}, {}, full, true,
       {"file.example", 3310, "fu", "fp", "", "verify-ca", "/f/ca.pem", "/f/c.pem", "/f/k.pem"}},
      {"variables over the file; an empty one counts as unset", {},
       {{"DB_HOST", "env.example"}, {"DB_PORT", "3311"}, {"DB_USER", "eu"}, {"DB_PASSWORD", ""},
        {"DB_SSL_MODE", "required"}, {"DB_SSL_CA", "/e/ca.pem"}, {"DB_SSL_CERT", "/e/c.pem"},
        {"DB_SSL_KEY", "/e/k.pem"}},
       full, true,
       {"env.example", 3311, "eu", "fp", "", "required", "/e/ca.pem", "/e/c.pem", "/e/k.pem"}},
      {"options over the variables",
       {"-host", "opt.example", "-port=3312", "-user", "ou", "-password=op", "-ssl-mode",
        "disabled", "-ssl-ca", "/o/ca.pem", "-ssl-cert=/o/c.pem", "-ssl-key=/o/k.pem"},
       {{"DB_HOST", "env.example"}, {"DB_PORT", "3311"}, {"DB_USER", "eu"},
        {"DB_PASSWORD", "ep"}, {"DB_SSL_MODE", "required"}},
       full, true,
       {"opt.example", 3312, "ou", "op", "", "disabled", "/o/ca.pem", "/o/c.pem", "/o/k.pem"}},
      {"[sqlsift] after [client] wins; other groups, bare keys and empty values give nothing",
       {}, {},
       "[client]\nuser=c\nport=1\n[sqlsift]\nuser=s\n[mysqld]\nport=9\n[client]\nhost\n"
       "password=\n", true,
       {"localhost", 1, "s", "", "@/present.sock", "", "", "", ""}},
      {"a socket for localhost from the file is used whether it exists or not", {}, {},
       "[client]\nsocket=/file.sock\n", true,
       {"localhost", 3306, "sysuser", "", "/file.sock", "", "", "", ""}},
      {"DB_SOCKET over the file, -socket over DB_SOCKET", {"-socket", "/opt.sock"},
       {{"DB_SOCKET", "/env.sock"}}, "[client]\nsocket=/file.sock\n", true,
       {"localhost", 3306, "sysuser", "", "/opt.sock", "", "", "", ""}},
      {"a socket with another host: TCP, as for the MySQL client", {"-host", "127.0.0.1"},
       {{"DB_SOCKET", "/env.sock"}}, "", true,
       {"127.0.0.1", 3306, "sysuser", "", "", "preferred", "", "", ""}},
      {"-no-defaults reads no file", {"-no-defaults"}, {}, full, true,
       {"localhost", 3306, "sysuser", "", "@/present.sock", "", "", "", ""}},
      {"-defaults-file reads that file only", {"-defaults-file", "@/other.cnf"}, {}, full, true,
       {"localhost", 3306, "other", "", "@/present.sock", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    auto got = run(c.args, c.env, c.file, c.socketThere);
    ASSERT_TRUE(got.has_value()) << c.what;
    const Config& k = got->Connection;
    const TransportSettings& t = k.Transport;
    EXPECT_EQ(k.Host, c.want.host) << c.what;
    EXPECT_EQ(k.Port, c.want.port) << c.what;
    EXPECT_EQ(k.User, c.want.user) << c.what;
    EXPECT_EQ(k.Password, c.want.password) << c.what;
    // The socket is the one expected value that may contain "@", so it alone is expanded.
    EXPECT_EQ(t.Socket, here(c.want.socket)) << c.what;
    EXPECT_EQ(t.SslMode, c.want.sslMode) << c.what;
    EXPECT_EQ(t.SslCa, c.want.sslCa) << c.what;
    EXPECT_EQ(t.SslCert, c.want.sslCert) << c.what;
    EXPECT_EQ(t.SslKey, c.want.sslKey) << c.what;
    EXPECT_TRUE(got->Warnings.empty()) << c.what;
  }
}

TEST_F(ConnectionSettings, OptionFileFailuresAreFatalAndNameTheFileAndLine) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string error;
  } cases[] = {
      {{}, "[client]\nuser=a\npassword=\"secret\n", "@/my.cnf:3: value without its closing quote"},
      {{}, "[client]\nport=33o6\n", "@/my.cnf:2: invalid value \"33o6\" for port: parse error"},
      {{"-defaults-file=@/none.cnf"}, "",
       "cannot read option file @/none.cnf: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto got = run(c.args, {}, c.file);
    ASSERT_FALSE(got.has_value()) << c.error;
    ASSERT_TRUE(std::holds_alternative<Error>(got.error())) << c.error;
    EXPECT_EQ(std::get<Error>(got.error()).message, here(c.error));
  }
  // A port the variable gives keeps its own reading; the file's bad port is then not read.
  EXPECT_TRUE(run({}, {{"DB_PORT", "3306"}}, "[client]\nport=33o6\n").has_value());
}

TEST_F(ConnectionSettings, WorldWritableFileIsPassedOverWithAWarning) {
  std::ofstream(dir_ + "/open.cnf") << "[client]\nuser=anyone\n";
  // Permissions are set after the file is written, since the process's umask normally keeps a new
  // file from being writable by others.
  std::filesystem::permissions(dir_ + "/open.cnf", std::filesystem::perms::all);
  auto got = run({"-defaults-file", "@/open.cnf"}, {}, "");
  ASSERT_TRUE(got.has_value());
  // Parsing goes on without the file, so the user is the system's and not "anyone".
  EXPECT_EQ(got->Connection.User, "sysuser");
  EXPECT_EQ(got->Warnings,
            std::vector<std::string>{"option file " + dir_ +
                                     "/open.cnf is writable by every user; ignored"});
}

TEST(DefaultOptionFiles, SystemFileThenHomeFile) {
  EXPECT_EQ(defaultOptionFiles(lookupIn({{"HOME", "/home/a"}})),
            (std::vector<std::string>{"/etc/mysql/my.cnf", "/home/a/.my.cnf"}));
  // An empty HOME drops the home entry; it does not produce "/.my.cnf".
  EXPECT_EQ(defaultOptionFiles(lookupIn({{"HOME", ""}})),
            std::vector<std::string>{"/etc/mysql/my.cnf"});
}

TEST(ServerName, SocketOrHostAndPort) {
  Config c;
  c.User = "root";
  c.Host = "localhost";
  c.Port = 3306;
  EXPECT_EQ(serverName(c), "root@localhost:3306");
  c.Transport.Socket = "/run/mysqld/mysqld.sock";
  // A socket takes the port's place in the text even though Port still holds 3306.
  EXPECT_EQ(serverName(c), "root@localhost via /run/mysqld/mysqld.sock");
}

}  // namespace
}  // namespace sqlsift::all
