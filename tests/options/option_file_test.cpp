/*
 * Tests the reading of option files in three stages: parsing one text into entries, picking the
 * settings that win, and reading files from disk with their includes. The parser cases turn
 * entries into short strings, so a failure shows a readable difference. The disk tests write files
 * into a temporary directory made for each test and compare file, line, key and value in the order
 * they were read, together with the warnings or the error.
 */
#include "options/option_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "options/quote.h"

namespace sqlsift {
namespace {

// An entry as one line: "group:key=VALUE" (the value in its quoted form), "group:key" for a
// bare key, "!include PATH" or "!includedir PATH"; each with its line number.
std::string describe(const OptionEntry& entry) {
  if (const auto* s = std::get_if<OptionSetting>(&entry)) {
    std::string out = std::to_string(s->Line) + " " + s->Group + ":" + s->Key;
    // A key with an empty value and a bare key must stay apart: port= gives port="" while skip-ssl
    // gives the key alone.
    if (s->Value) out += "=" + quote(*s->Value);
    return out;
  }
  const auto& include = std::get<OptionInclude>(entry);
  return std::to_string(include.Line) + (include.Directory ? " !includedir " : " !include ") +
         include.Path;
}

// A failed parse becomes a list with the one item "error ...", so good and bad texts share one
// table. Entries parsed before the error do not show up.
std::vector<std::string> describeAll(std::string_view text) {
  auto entries = parseOptionText(text, "my.cnf");
  if (!entries) return {"error " + entries.error().message};
  std::vector<std::string> out;
  for (const OptionEntry& e : *entries) out.push_back(describe(e));
  return out;
}

TEST(ParseOptionText, LinesAsTheMysqlToolsReadThem) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"key=value in its spellings",
       "[client]\nuser=root\npassword = s3cret \n  host\t=\tdb.example\nport=\n",
       {"2 client:user=\"root\"", "3 client:password=\"s3cret\"", "4 client:host=\"db.example\"",
        "5 client:port=\"\""}},
      {"bare keys, and a comment right after one",
       "[client]\nskip-ssl\nuser # root=x\n", {"2 client:skip-ssl", "3 client:user"}},
      {"comments: whole lines, and # after white space only",
       "# top\n; semicolon\n   # indented\n[client] # the client\nuser=a #note\n"
       "password=a#b\nhost= # nothing\nsocket=/s;x\n[sqlsift];x\n",
       {"5 client:user=\"a\"", "6 client:password=\"a#b\"", "7 client:host=\"\"",
        "8 client:socket=\"/s;x\""}},
      {"quotes keep blanks and #, and may be followed by a comment",
       "[client]\npassword=\"a #b \"\nuser='x y'\nhost = \"q\" # c\nssl-ca=\"\"\n"
       "ssl-key=\"it's\"\nssl-cert='say \"hi\"'\n",
       {"2 client:password=\"a #b \"", "3 client:user=\"x y\"", "4 client:host=\"q\"",
        "5 client:ssl-ca=\"\"", "6 client:ssl-key=\"it's\"",
        "7 client:ssl-cert=\"say \\\"hi\\\"\""}},
      {"escapes, quoted or not; an unknown one keeps its backslash",
       "[client]\npassword=\"\\n\\t\\r\\b\\s\\\"\\'\\\\\\0\\q\"\nuser=a\\sb\\\nhost='\\''\n",
       {"2 client:password=\"\\n\\t\\r\\b \\\"'\\\\\\x00\\\\q\"",
        "3 client:user=\"a b\\\\\"", "4 client:host=\"'\""}},
      {"keys: _ as -, loose- dropped; group names in any case",
       "[CLIENT]\nssl_mode=required\nloose-ssl-ca=/ca.pem\n[ SQLSift ]\nSSL-key=/k\n",
       {"2 client:ssl-mode=\"required\"", "3 client:ssl-ca=\"/ca.pem\"",
        "5 sqlsift:SSL-key=\"/k\""}},
      {"a duplicate key is kept in its place (the later one wins when the files are applied)",
       "[client]\nuser=a\nuser=b\n", {"2 client:user=\"a\"", "3 client:user=\"b\""}},
      {"includes, with or without blanks around the path",
       "!include /etc/a.cnf\n  !includedir  conf.d/ \n[client]\n",
       {"1 !include /etc/a.cnf", "2 !includedir conf.d/"}},
      {"CR LF line ends, no final line feed", "[client]\r\nuser=a\r\nhost=b",
       {"2 client:user=\"a\"", "3 client:host=\"b\""}},
      {"an empty text", "", {}},
      // No error repeats the value: it may be a password.
      {"setting before any group", "\nuser=a\n",
       {"error my.cnf:2: setting before the first [group] header"}},
      {"header without ]", "[client\n", {"error my.cnf:1: group header without its closing ]"}},
      {"text after a header", "[client] user=a\n",
       {"error my.cnf:1: text after the group header"}},
      {"no key", "[client]\n\n = secret\n", {"error my.cnf:3: setting without a key"}},
      {"no key but loose-", "[client]\nloose-=x\n", {"error my.cnf:2: setting without a key"}},
      {"unclosed quote", "[client]\npassword=\"secret\n",
       {"error my.cnf:2: value without its closing quote"}},
      {"quote closed by an escaped quote only", "[client]\npassword='secret\\'\n",
       {"error my.cnf:2: value without its closing quote"}},
      {"text after the closing quote", "[client]\npassword='sec' ret\n",
       {"error my.cnf:2: text after the closing quote"}},
      {"include without a path", "!include  \n", {"error my.cnf:1: !include without a path"}},
      {"unknown directive", "[client]\n!inclde x\n",
       {"error my.cnf:2: unknown directive \"!inclde\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(describeAll(c.text), c.entries) << c.what;
}

// The settings are compared by position and not by the order of kGroups. The groups must match in
// full: port=2 under client-server comes last in the text, yet port=1 from client wins.
TEST(LastSettings, TheLastOfTheGroupsAskedForWinsWhateverItsGroup) {
  auto entries = parseOptionText(
      "[client]\nuser=c1\nhost=h\n[mysqld]\nuser=server\n[sqlsift]\nuser=s\n[client]\nport=1\n"
      "[client-server]\nport=2\n",
      "f");
  ASSERT_TRUE(entries);
  std::vector<OptionSetting> settings;
  // std::get throws on an include, so the text above must hold settings only.
  for (OptionEntry& e : *entries) settings.push_back(std::get<OptionSetting>(e));
  constexpr std::string_view kGroups[] = {"client", "sqlsift"};
  auto last = lastSettings(settings, kGroups);
  // The keys user, host and port; those of mysqld and client-server add nothing.
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last["user"].Value, "s");
  EXPECT_EQ(last["user"].Line, 7);
  EXPECT_EQ(last["host"].Value, "h");
  EXPECT_EQ(last["port"].Value, "1");
}

// Files in a directory of their own.
class ReadOptionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be an array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/sqlsift-option-file.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path. The name may hold a directory, as conf.d/a.cnf does, which is created
  // when needed.
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode changes and the test reads it.
    std::ofstream(path, std::ios::binary) << text;
    // Set explicitly because the umask limits the mode of a new file: with a umask of 022, a file
    // meant to be 0666 would start as 0644.
    chmod(path.c_str(), mode);
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // "FILE:LINE user=VALUE" for each setting read, FILE relative to the directory.
  std::vector<std::string> settingsOf(const OptionFileRead& read) const {
    std::vector<std::string> out;
    for (const OptionSetting& s : read.Settings) {
      // The directory has a random name, so paths are made relative to compare them with fixed
      // text.
      out.push_back(std::filesystem::relative(s.File, dir_).string() + ":" +
                    std::to_string(s.Line) + " " + s.Key + "=" + s.Value.value_or("(bare)"));
    }
    return out;
  }

  std::filesystem::path dir_;
};

// An included file's settings land between those before and after the directive, which matters
// because a later setting wins. The includes are relative names, found beside main.cnf and not in
// the working directory of the test.
TEST_F(ReadOptionFiles, IncludesAreReadWhereTheyStand) {
  write("main.cnf",
        "[client]\nuser=main\n!include extra.cnf\n!includedir conf.d\n!include missing.cnf\n"
        "!includedir no-such-dir\nhost=last\n");
  write("extra.cnf", "[client]\nuser=extra\n");
  // Written before a.cnf but expected after it: the files of a directory are read in the order of
  // their names.
  write("conf.d/b.cnf", "[client]\nuser=b\n");
  write("conf.d/a.cnf", "[client]\nuser=a\n");
  // Only names that end in .cnf count, so this file and d.cnf.bak are left out.
  write("conf.d/c.txt", "[client]\nuser=not-cnf\n");
  write("conf.d/d.cnf.bak", "[client]\nuser=not-cnf\n");
  write("home.cnf", "[sqlsift]\npassword\n");
  // nowhere.cnf does not exist. Like the missing include and the missing directory in main.cnf, it
  // is passed over without a warning.
  const OptionFileSource files[] = {{path("main.cnf")}, {path("nowhere.cnf")}, {path("home.cnf")}};
  auto read = readOptionFiles(files);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(settingsOf(*read),
            (std::vector<std::string>{"main.cnf:2 user=main", "extra.cnf:2 user=extra",
                                      "conf.d/a.cnf:2 user=a", "conf.d/b.cnf:2 user=b",
                                      "main.cnf:7 host=last", "home.cnf:2 password=(bare)"}));
  EXPECT_TRUE(read->Warnings.empty());
}

// A file that cannot be used costs a warning and the reading goes on, so main.cnf still gives its
// own setting.
TEST_F(ReadOptionFiles, FilesPassedOverWithAWarning) {
  // Listed directly and included by main.cnf as well, so its warning is expected twice.
  const std::string open = write("open.cnf", "[client]\nuser=anyone\n", 0666);
  const std::string main = write("main.cnf", "[client]\nuser=main\n!include open.cnf\n");
  std::filesystem::create_directory(path("dir.cnf"));
  // Two files that include each other: read down to the depth bound, then passed over.
  write("loop-a.cnf", "[client]\nport=1\n!include loop-b.cnf\n");
  write("loop-b.cnf", "[client]\nport=2\n!include loop-a.cnf\n");
  const OptionFileSource files[] = {{open}, {main}, {path("dir.cnf")}, {path("loop-a.cnf")}};
  auto read = readOptionFiles(files);
  ASSERT_TRUE(read) << read.error().message;
  std::vector<std::string> settings = settingsOf(*read);
  // One setting from main.cnf and one for each depth from 0 to the bound: 1 + 10 + 1 = 12. An
  // assertion, since the next lines need elements to look at.
  ASSERT_EQ(settings.size(), 1u + kMaxIncludeDepth + 1);
  EXPECT_EQ(settings[0], "main.cnf:2 user=main");
  EXPECT_EQ(settings.back(), "loop-a.cnf:2 port=1");  // depths 0 to 10: a, b, a, ..., a
  EXPECT_EQ(read->Warnings,
            (std::vector<std::string>{
                "option file " + open + " is writable by every user; ignored",
                "option file " + open + " is writable by every user; ignored",
                "cannot read option file " + path("dir.cnf") + ": Is a directory; ignored",
                path("loop-a.cnf") + ":3: !include passed over: includes nested more than 10 "
                                     "deep"}));
}

// Unlike an unusable file, a syntax error in an included file fails the whole read. The message
// gives the line inside bad.cnf, not that of the include in main.cnf.
TEST_F(ReadOptionFiles, ErrorsNameTheFileAndLine) {
  write("main.cnf", "[client]\nuser=a\n!include bad.cnf\n");
  write("bad.cnf", "# bad\n[client]\npassword=\"secret\n");
  const OptionFileSource withBadInclude[] = {{path("main.cnf")}};
  auto read = readOptionFiles(withBadInclude);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, path("bad.cnf") + ":3: value without its closing quote");

  // A file the user named must be there.
  const OptionFileSource required[] = {{path("none.cnf"), true}};
  read = readOptionFiles(required);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "cannot read option file " + path("none.cnf") + ": No such file or directory");
}

}  // namespace
}  // namespace sqlsift
