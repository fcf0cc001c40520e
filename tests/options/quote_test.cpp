#include "options/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace sqlsift {
namespace {

TEST(QuotedForm, EscapesAsTheListingShowsTexts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Letters, marks, numbers, punctuation and symbols of any script stand unchanged.
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xe2\x82\xac \xc2\xbd \xe2\x80\x94",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xe2\x82\xac \xc2\xbd \xe2\x80\x94\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600, a symbol
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself, well formed
      // White space other than the ASCII space, controls, format characters, private use,
      // unassigned and noncharacters are escaped with \u or \U.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\x85\xc2\x9b", R"("\u0085\u009b")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80", R"("\u200b\u2028\u3000")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Every byte that begins no valid sequence is escaped on its own.
      {"\xff", R"("\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},  // overlong, four bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short at the end
      {"\xe2\x82z\xc3", R"("\xe2\x82z\xc3")"},        // cut short before an ASCII byte
      {"\x80\xc3\xa9", "\"\\x80\xc3\xa9\""},          // a stray continuation, then é
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << "input: " << c.in;
}

}  // namespace
}  // namespace sqlsift
