/*
 * Checks that log lines carry the local time in front and end in exactly one line feed, and that
 * control bytes and invalid UTF-8 become visible escapes while tabs, line feeds and printable
 * UTF-8 text stay as they are.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sqlsift::console {
namespace {

TEST(LogLine, LocalTimePrefixAndOneLineFeed) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatLogLine("hello", 0), "1970/01/01 00:00:00 hello\n");
  EXPECT_EQ(formatLogLine("ends\n", 0), "1970/01/01 00:00:00 ends\n");
  setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30, no daylight saving
  tzset();
  // 1700000000 is 2023-11-14 22:13:20 in UTC, so the zone's five and a half hours also move the
  // date.
  EXPECT_EQ(formatLogLine("x", 1700000000), "2023/11/15 03:43:20 x\n");
  unsetenv("TZ");
  tzset();
}

TEST(MakeVisible, EscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text\twith tab\n", "plain text\twith tab\n"},
      {"\x1b[2K\rhidden", "\\x1b[2K\\x0dhidden"},
      {"a\x7f" "b", "a\\x7fb"},
      {"\xc2\x9b" "31m", "\\u009b31m"},        // C1 CSI as UTF-8
      {"\x9b" "31m", "\\x9b31m"},              // C1 CSI as a bare byte
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\xb4", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\xb4"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"\xff\xc0\xaf", "\\xff\\xc0\\xaf"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(makeVisible(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace sqlsift::console
