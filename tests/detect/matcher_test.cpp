#include "detect/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "detect/catalogue.h"
#include "text/utf8.h"

namespace sqlsift {
namespace {

size_t indexOf(std::string_view name) {
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].Name == name) return i;
  }
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

Selection all() { return Selection().set(); }

class MatcherTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(buildCatalogue()); }

  // The bytes of every match of the named entry, in order.
  std::vector<std::string> matchesOf(std::string_view text, std::string_view entry,
                                     Selection selection = all()) {
    Matcher matcher(selection);
    std::vector<Match> found;
    matcher.find(text, found);
    std::vector<std::string> out;
    for (const Match& m : found) {
      EXPECT_LT(m.begin, m.end);
      EXPECT_LE(m.end, text.size());
      if (m.pattern == indexOf(entry)) out.emplace_back(text.substr(m.begin, m.end - m.begin));
    }
    return out;
  }

  std::vector<std::pair<size_t, size_t>> rangesOf(std::string_view text, std::string_view entry) {
    Matcher matcher(all());
    std::vector<Match> found;
    matcher.find(text, found);
    std::vector<std::pair<size_t, size_t>> out;
    for (const Match& m : found) {
      if (m.pattern == indexOf(entry)) out.emplace_back(m.begin, m.end);
    }
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(MatcherTest, CharacterAndMatchRules) {
  const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto run = [&](size_t n) {
    std::string s;
    while (s.size() < n) s += b64;
    s.resize(n);
    return s;
  };
  struct Case {
    std::string text, entry;
    Strings want;
  } cases[] = {
      // Word boundaries, ASCII only.
      {"eval (1)", "eval_function", {"eval ("}},
      {"doubleval(1)", "eval_function", {}},
      {"_eval(", "eval_function", {}},
      {"$eval(1)", "eval_function", {"eval("}},
      {"$eval(1)", "variable_function", {"$eval("}},
      {"eval(eval(", "eval_function", {"eval(", "eval("}},
      {"EVAL(", "eval_function", {}},
      {"\xC3\xA9"
       "eval(",
       "eval_function",
       {"eval("}},  // a non-ASCII letter is no word char
      {"shell_exec($x)", "exec_function", {"shell_exec("}},
      {"filesystem(1)", "exec_function", {}},
      {"system (1); passthru(2)", "exec_function", {"system (", "passthru("}},
      {"assert ($a)", "assert_function", {"assert ("}},
      {"create_function('', $c)", "create_function", {"create_function("}},
      {"base64_decode('x')", "base64_decode", {"base64_decode("}},
      {"gzinflate(", "gzinflate", {"gzinflate("}},
      {"str_rot13 (", "str_rot13", {"str_rot13 ("}},
      // White space is exactly tab, line feed, form feed, carriage return and space.
      {"eval\v(", "eval_function", {}},
      {"eval\t(", "eval_function", {"eval\t("}},
      {"eval\n(", "eval_function", {"eval\n("}},
      {"eval\f(", "eval_function", {"eval\f("}},
      {"eval\r(", "eval_function", {"eval\r("}},
      {"eval\xC2\xA0(", "eval_function", {}},      // NO-BREAK SPACE
      {"eval\xE3\x80\x80(", "eval_function", {}},  // IDEOGRAPHIC SPACE
      // Counted repetition.
      {run(199), "long_base64", {}},
      {run(200), "long_base64", {run(200)}},
      {run(450) + "===", "long_base64", {run(450) + "=="}},
      {"-" + run(199) + "-" + run(200) + "=", "long_base64", {run(200) + "="}},
      // Lazy repetition, `.` without line feed, negated classes with it.
      {"<script>a</script><script>b</script>",
       "script_tag",
       {"<script>a</script>", "<script>b</script>"}},
      {"<SCRIPT src=x>y</SCRIPT>", "script_tag", {"<SCRIPT src=x>y</SCRIPT>"}},
      {"<script>a\nb</script>", "script_tag", {}},
      {"<script\nsrc=x>y</script>", "script_tag", {"<script\nsrc=x>y</script>"}},
      {"<script>a\rb</script>", "script_tag", {"<script>a\rb</script>"}},
      {"<script>a\n<script>b</script>", "script_tag", {"<script>b</script>"}},
      // The close as the expression has it: the first whole "</script>" on the tag's line.
      {"<script>a</scrip><</script></script>", "script_tag", {"<script>a</scrip><</script>"}},
      {"<script>a</script ></script\n</script>", "script_tag", {}},
      {"<script>a<\x0Fscript>\x1E</script\x1E", "script_tag", {}},
      {"<script><script>1</script><script>2</script>",
       "script_tag",
       {"<script><script>1</script>", "<script>2</script>"}},
      {"<script src='a>b'>c</script>", "script_tag", {"<script src='a>b'>c</script>"}},
      {"<script>x</", "script_tag", {}},
      // The ends of the other tags', superglobals' and comments' matches: non-letters are never
      // folded ("\x10" is no "0"), `.` stops at a line feed and \s does not.
      {"<iframe width=\x10"
       "0>",
       "iframe_tag",
       {}},
      {"<IFRAME HIDDEN\n>", "iframe_tag", {"<IFRAME HIDDEN\n>"}},
      {"<iframe hid>den>", "iframe_tag", {}},
      {"<iframe a=1 height=0 b>x>", "iframe_tag", {"<iframe a=1 height=0 b>"}},
      {"$_GET[a](\n$x", "superglobal_eval", {"$_GET[a](\n$"}},
      {"$_GET[a]\n]($", "superglobal_eval", {}},
      {"$_POST[x] ( $y] ($z\n]($", "superglobal_eval", {"$_POST[x] ( $y] ($"}},
      {"/* shell */ x */", "malware_comment", {"/* shell */ x */"}},
      {"/* x */ shell */", "malware_comment", {"/* x */ shell */"}},
      {"/* she\nll */", "malware_comment", {}},
      {"/* c\x19"
       "9 */",
       "malware_comment",
       {}},
      {"/*hac\xE2\x84\xAA*/", "malware_comment", {"/*hac\xE2\x84\xAA*/"}},
      {"/*/shell*/", "malware_comment", {"/*/shell*/"}},
      {"/* r57 *", "malware_comment", {}},
      {"<iframe width=0>", "iframe_tag", {"<iframe width=0>"}},
      {"<iframe width=\"0\" src=x>", "iframe_tag", {}},
      {"<IFRAME style=\"visibility:hidden\" src=x>",
       "iframe_tag",
       {"<IFRAME style=\"visibility:hidden\" src=x>"}},
      {"<iframe src=x>hidden", "iframe_tag", {}},
      {"<iframe\nheight=0\n>", "iframe_tag", {"<iframe\nheight=0\n>"}},
      {"javascript:alert(1) x", "javascript_protocol", {"javascript:alert(1)"}},
      {"JavaScript: void(0)", "javascript_protocol", {"JavaScript: void(0)"}},
      {"href='javascript:go()'", "javascript_protocol", {"javascript:go()"}},
      {"javascript:\nalert", "javascript_protocol", {"javascript:\nalert"}},
      {"javascript:>", "javascript_protocol", {}},
      {"data-onload=x", "event_handler", {"onload="}},
      {"ONCLICK =", "event_handler", {"ONCLICK ="}},
      {"xonerror=", "event_handler", {}},
      {"onmouseover\t=", "event_handler", {"onmouseover\t="}},
      {"$_GET['a']($_POST['b'])", "superglobal_eval", {"$_GET['a']($"}},
      {"$_get['a']($x)", "superglobal_eval", {}},
      {"$_COOKIE[a]\n($x)", "superglobal_eval", {"$_COOKIE[a]\n($"}},
      {"$_POST[a\n]($x)", "superglobal_eval", {}},
      {"error_reporting( 0 )", "error_reporting_suppress", {"error_reporting( 0 )"}},
      {"error_reporting(E_ALL)", "error_reporting_suppress", {}},
      {"$foo (1)", "variable_function", {"$foo ("}},
      {"$(document)", "variable_function", {}},
      {"$1x(", "variable_function", {}},
      {"$a\xC3\xA9(", "variable_function", {}},
      {"/* hacked */", "malware_comment", {"/* hacked */"}},
      {"/* a */ b /* shell */", "malware_comment", {"/* a */ b /* shell */"}},
      {"/* R57 */", "malware_comment", {"/* R57 */"}},
      {"/* shell\n */", "malware_comment", {}},
      {"\\x41", "hex_encode", {"\\x41"}},
      {"\\x4g", "hex_encode", {}},
      {"\\X41", "hex_encode", {}},
      {"\\x41\\x4A\\xff", "hex_encode", {"\\x41", "\\x4A", "\\xff"}},
      // Simple case folding: LONG S and KELVIN SIGN, nothing else.
      {"<\xC5\xBF"
       "cript>x</script>",
       "script_tag",
       {"<\xC5\xBF"
        "cript>x</script>"}},
      {"onclic\xE2\x84\xAA=", "event_handler", {"onclic\xE2\x84\xAA="}},
      {"onmou\xC5\xBF"
       "eover =",
       "event_handler",
       {"onmou\xC5\xBF"
        "eover ="}},
      {"java\xC5\xBF"
       "cript:x",
       "javascript_protocol",
       {"java\xC5\xBF"
        "cript:x"}},
      {"/* \xC5\xBF"
       "hell */",
       "malware_comment",
       {"/* \xC5\xBF"
        "hell */"}},
      {"<scr\xC4\xB0pt>x</script>", "script_tag", {}},  // U+0130 is no simple fold of i
      {"\xC5\xBF"
       "ystem(",
       "exec_function",
       {}},  // case-sensitive entries do not fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " " + c.entry);
    EXPECT_EQ(matchesOf(c.text, c.entry), c.want);
    Selection only;
    only.set(indexOf(c.entry));
    EXPECT_EQ(matchesOf(c.text, c.entry, only), c.want);
  }
}

// Bytes that begin no valid UTF-8 sequence are characters of their own.
TEST_F(MatcherTest, InvalidBytesAndNul) {
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    std::string text, entry;
    Ranges want;
  } cases[] = {
      // Inside `.*?` and `.*`.
      {"<script>a\x80"
       "b</script>",
       "script_tag",
       {{0, 20}}},
      {"<script>\xFF</script>", "script_tag", {{0, 18}}},
      {"<script>\xF0\x9F\x98</script>", "script_tag", {{0, 20}}},  // truncated
      {"<script>\xC0\xAF</script>", "script_tag", {{0, 19}}},      // overlong
      {"<script>\xED\xA0\x80</script>", "script_tag", {{0, 20}}},  // surrogate
      {"/* \xC0\xAF shell */", "malware_comment", {{0, 14}}},
      {"$_GET[\xFF]($x", "superglobal_eval", {{0, 10}}},
      // Inside `[^>]*` and `[^\s"'>]+`.
      {"<script \x80>x</script>", "script_tag", {{0, 20}}},
      {"<iframe \xF0\x9F\x98 hidden>", "iframe_tag", {{0, 19}}},
      {"javascript:\xFF\xFE x", "javascript_protocol", {{0, 13}}},
      {"javascript:\xC0\xAF", "javascript_protocol", {{0, 13}}},
      // Next to \b: never a word character, never white space, never a letter.
      {"\x80"
       "eval(",
       "eval_function",
       {{1, 6}}},
      {"\xFF"
       "assert (",
       "assert_function",
       {{1, 9}}},
      {"\xC3"
       "eval(",
       "eval_function",
       {{1, 6}}},  // a lead byte without its continuation
      {"\xF0\x9F\x98"
       "onload=",
       "event_handler",
       {{3, 10}}},
      {"\xE2\x84"
       "onclick=",
       "event_handler",
       {{2, 10}}},  // a cut KELVIN SIGN
      {"onclic\xE2\x84=", "event_handler", {}},
      {"eval\x80(", "eval_function", {}},
      {"ev\xE1l(", "eval_function", {}},
      {"$a\xFF(", "variable_function", {}},
      {"\\x4\xFF", "hex_encode", {}},
      // Invalid and multi-byte characters before the first place an entry can match.
      {"\xC3\xA9<script>\x80</script>", "script_tag", {{2, 20}}},
      {"x\xFFy\xC3\xA9"
       "eval(\xFF",
       "eval_function",
       {{5, 10}}},
      {"\xF0\x9F\x98\x80$_GET[\xFF]($", "superglobal_eval", {{4, 14}}},
      // NUL is an ordinary character.
      {std::string("<script>\0</script>", 18), "script_tag", {{0, 18}}},
      {std::string("eval\0(", 6), "eval_function", {}},
      {std::string("\0eval(", 6), "eval_function", {{1, 6}}},
      {std::string("$_GET[\0]($", 10), "superglobal_eval", {{0, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " " + c.entry);
    EXPECT_EQ(rangesOf(c.text, c.entry), c.want);
  }
}

TEST_F(MatcherTest, AtMostTenMatchesPerEntryAndValue) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "eval(\\x41 ";
  text += "\xFF";  // the cleaned copy takes the same path
  Matcher matcher(all());
  std::vector<Match> found;
  matcher.find(text, found);
  ASSERT_EQ(found.size(), 20u);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(found[k].pattern, indexOf("eval_function"));
    EXPECT_EQ(found[k].begin, k * 10);
    EXPECT_EQ(found[10 + k].pattern, indexOf("hex_encode"));
    EXPECT_EQ(found[10 + k].begin, k * 10 + 5);
  }
}

TEST_F(MatcherTest, EntriesInCatalogueOrderAndOnlySelected) {
  const std::string text = "/* shell */ $f(1); eval(2)";
  Matcher matcher(all());
  std::vector<Match> found;
  matcher.find(text, found);
  std::vector<size_t> order;
  for (const Match& m : found) order.push_back(m.pattern);
  EXPECT_EQ(order, (std::vector<size_t>{indexOf("eval_function"), indexOf("variable_function"),
                                        indexOf("malware_comment")}));

  Selection some;
  some.set(indexOf("malware_comment")).set(indexOf("long_base64"));
  Matcher subset(some);
  subset.find(text, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pattern, indexOf("malware_comment"));

  Matcher none{Selection()};
  none.find(text, found);
  EXPECT_TRUE(found.empty());
  matcher.find("", found);
  EXPECT_TRUE(found.empty());
}

TEST_F(MatcherTest, Base64RunsAtEveryOffset) {
  Matcher matcher(all());
  std::vector<Match> found;
  for (size_t offset = 0; offset < 450; ++offset) {
    for (size_t len : {199, 200, 201}) {
      // A shorter run just before must not hide the long one.
      const std::string text = std::string(offset, '.') + std::string(offset % 190, 'a') + "-" +
                               std::string(len, 'B') + "=";
      matcher.find(text, found);
      SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(len));
      if (len < 200) {
        EXPECT_TRUE(found.empty());
        continue;
      }
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].begin, offset + offset % 190 + 1);
      EXPECT_EQ(found[0].end, text.size());
    }
  }
}

TEST_F(MatcherTest, TenMegabyteBase64Run) {
  std::string text(10 << 20, 'A');
  text += "==";
  Matcher matcher(all());
  std::vector<Match> found;
  matcher.find(text, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pattern, indexOf("long_base64"));
  EXPECT_EQ(found[0].begin, 0u);
  EXPECT_EQ(found[0].end, text.size());
}

// Runs every selected entry on the whole value, with no prefilter.
std::vector<Match> everyEntry(std::string_view text, Selection selection) {
  std::string cleaned;
  replaceInvalidUtf8(text, '\x01', cleaned);
  std::vector<Match> out;
  const re2::StringPiece whole(cleaned);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (!selection[i]) continue;
    size_t pos = 0;
    for (int n = 0; n < 10; ++n) {
      re2::StringPiece m;
      if (!patterns[i].Regex->Match(whole, pos, cleaned.size(), RE2::UNANCHORED, &m, 1)) break;
      const size_t begin = m.data() - cleaned.data();
      out.push_back(Match{i, begin, begin + m.size()});
      pos = begin + m.size();
    }
  }
  return out;
}

// Values built from pieces of every entry, whole and cut short, mixed with invalid bytes,
// folding letters, line feeds and long runs.
std::string generatedValue(std::mt19937& rng) {
  static const std::string pieces[] = {
      "eval", "assert", "create_function", "exec", "shell_", "system", "passthru", "base64_decode",
      "gzinflate", "str_rot13", "(", ")", " ", "\t", "\n", "\v", "\r", "\f", "<script", "<SCRIPT",
      "<\xC5\xBF"
      "cript",
      ">", "</script>",
      "</\xC5\xBF"
      "CRIPT>",
      "<iframe", "<IFRAME ", "hidden", "width=0", "height=0", "width=\"0\"", "javascript:",
      "JAVA\xC5\xBF"
      "CRIPT:",
      "onerror", "onload", "onclick", "onclic\xE2\x84\xAA", "onmouseover",
      "ONMOU\xC5\xBF"
      "EOVER",
      "=", "$_GET[", "$_POST[", "$_REQUEST[", "$_COOKIE[", "]", "$", "$x", "$_", "error_reporting",
      "0", "/*", "*/", "shell", "hack", "c99", "r57", "backdoor", "WEBSHELL", "\\x", "4f", "g", "'",
      "\"", "\x80", "\xFF", "\xC0\xAF", "\xF0\x9F\x98", "\xED\xA0\x80", "\xE2\x84", "\xC3\xA9",
      "\xE2\x82\xAC", "\xF0\x9F\x98\x80", std::string(1, '\0'), "a", "_", "Q", "9", "+/", "==", "-",
      ".", ";",
      // Whole matches, so that every entry is reached often.
      "eval(", "assert (", "create_function(", "exec(", "shell_exec(", "system(", "passthru (",
      "base64_decode(", "gzinflate(", "str_rot13(", "<script>", "<iframe hidden>", "javascript:x",
      "onload=", "$_GET[1]($", "error_reporting(0)", "$f(", "/* c99 */", "\\x41"};
  std::string s;
  const int parts = rng() % 40;
  for (int k = 0; k < parts; ++k) {
    if (rng() % 25 == 0) {
      const size_t len = 150 + rng() % 300;
      for (size_t i = 0; i < len; ++i) s += "aZ09+/"[rng() % 6];
    } else {
      const std::string& piece = pieces[rng() % std::size(pieces)];
      if (rng() % 3) {
        s += piece;
        continue;
      }
      // Every letter in either case, and s and k also as U+017F and U+212A, which (?i) folds.
      for (char c : piece) {
        const char lower = static_cast<char>(c | 0x20);
        if (lower == 's' && rng() % 3 == 0) {
          s += "\xC5\xBF";
        } else if (lower == 'k' && rng() % 3 == 0) {
          s += "\xE2\x84\xAA";
        } else if (lower >= 'a' && lower <= 'z') {
          s += rng() % 2 ? static_cast<char>(c & ~0x20) : lower;
        } else {
          s += c;
        }
      }
    }
  }
  return s;
}

// Several runs a value, of lengths about the threshold, ending and starting about the 16-,
// 32- and 64-byte edges, between "=" and bytes at 0x80 and above: each match as RE2 has it,
// the first one measured by the prefilter, the others by the successive search.
TEST_F(MatcherTest, LongBase64RunsAgreeWithTheExpression) {
  Selection longBase64;
  longBase64.set(indexOf("long_base64"));
  Matcher matcher(longBase64);
  std::vector<Match> found;
  const std::string gaps[] = {"=", "==", "===", "\x80", "\xFF", "\xC3\xA9", "=\xE2\x82\xAC", "-"};
  for (size_t lead = 0; lead < 70; ++lead) {
    for (size_t len : {199, 200, 201, 207, 208, 216, 223, 224, 255, 256, 263, 264}) {
      std::string text(lead, '\xA0');
      for (size_t k = 0; k < 4; ++k) {
        text += std::string(len + (k * lead) % 33, "Aa0+/"[k]) + gaps[(lead + k) % std::size(gaps)];
      }
      matcher.find(text, found);
      const std::vector<Match> want = everyEntry(text, longBase64);
      SCOPED_TRACE(std::to_string(lead) + " " + std::to_string(len));
      ASSERT_EQ(found.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(found[k].begin, want[k].begin);
        EXPECT_EQ(found[k].end, want[k].end);
      }
    }
  }
}

TEST_F(MatcherTest, PrefilterGivesTheFindingsOfEveryEntry) {
  std::mt19937 rng(42);
  std::vector<Match> found;
  std::vector<size_t> perEntry(kCatalogueSize);
  size_t withInvalidBytes = 0;
  for (int n = 0; n < 6000; ++n) {
    const std::string text = generatedValue(rng);
    Selection selection = all();
    if (n % 4 == 3) selection = Selection(rng());  // some subsets too
    Matcher matcher(selection);
    matcher.find(text, found);
    const std::vector<Match> want = everyEntry(text, selection);
    ASSERT_EQ(found.size(), want.size()) << testing::PrintToString(text);
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(found[k].pattern, want[k].pattern) << testing::PrintToString(text);
      ASSERT_EQ(found[k].begin, want[k].begin) << testing::PrintToString(text);
      ASSERT_EQ(found[k].end, want[k].end) << testing::PrintToString(text);
    }
    for (const Match& m : want) ++perEntry[m.pattern];
    withInvalidBytes += !want.empty() && !isValidUtf8(text);
  }
  // The generator does reach every entry, also in values with invalid bytes.
  for (size_t i = 0; i < kCatalogueSize; ++i) EXPECT_GT(perEntry[i], 100u) << patterns[i].Name;
  EXPECT_GT(withInvalidBytes, 1000u);
}

// The matches of the matcher and of the plain search in one value are the same.
void expectSameAsPlainSearch(const std::string& text) {
  std::vector<Match> found;
  Matcher matcher(all());
  matcher.find(text, found);
  const std::vector<Match> want = everyEntry(text, all());
  ASSERT_EQ(found.size(), want.size()) << testing::PrintToString(text);
  for (size_t k = 0; k < want.size(); ++k) {
    ASSERT_EQ(found[k].pattern, want[k].pattern) << testing::PrintToString(text);
    ASSERT_EQ(found[k].begin, want[k].begin) << testing::PrintToString(text);
    ASSERT_EQ(found[k].end, want[k].end) << testing::PrintToString(text);
  }
}

// Only the first places where an entry can match are kept one by one; past them the search goes
// on from the last. Values with more such places than are kept, most of them no match, give the
// matches of the plain search.
TEST_F(MatcherTest, MorePlacesThanKeptGiveTheSameMatches) {
  std::mt19937 rng(5);
  const std::string misses[] = {"error_reporting(1) ", "error_reporting ( E_ALL)", "<script>",
                                "$_GET[1] ", "/* x"};
  const std::string hits[] = {
      "error_reporting(0)", "error_reporting ( 0 )", "onload=", "\\x4F", "$f (", "eval(",
      "<script>a</script>"};
  constexpr int kept = kKeptCandidates;
  const std::pair<int, int> counts[] = {{0, kept + 8}, {kept - 1, 12}, {kept, 12}, {kept + 1, 12},
                                        {kept + 8, 3}, {3 * kept, 0},  {5, 5},     {2 * kept, 20}};
  for (auto [missCount, hitCount] : counts) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> parts;
      for (int i = 0; i < missCount; ++i) parts.push_back(misses[rng() % std::size(misses)]);
      for (int i = 0; i < hitCount; ++i) parts.push_back(hits[rng() % std::size(hits)]);
      std::shuffle(parts.begin(), parts.end(), rng);
      std::string text;
      for (const std::string& part : parts) text += part + (rng() % 4 ? " " : "\xFF");
      expectSameAsPlainSearch(text);
    }
  }
  // Past the places kept of one entry, another's first place, with invalid bytes after it.
  std::string text;
  for (int i = 0; i < kept + 8; ++i) text += "eval( ";
  expectSameAsPlainSearch(text + "<script>a</script> \xFF eval(");
  expectSameAsPlainSearch(text + "\xFF $_GET[1]($x) \xFF eval(");
}

// Code dense with "(" and "=" that hold no match, as most of a plugin's are, with a few matches
// of the calls and handlers among them, anywhere: the look that lets most of those places go
// (wherever a value is that dense) keeps every match.
TEST_F(MatcherTest, CodeDenseWithPlacesKeepsEveryMatch) {
  std::mt19937 rng(11);
  const std::string code[] = {
      "if ($a == foo($b)) { $c = bar(1); }\n", "foreach ($x as $k => $v) {",
      "$this->run($q, array(1, 2));",          "elseif(!isset($m['k'])) return;",
      "$total += count($rows) * 2;\n",         "echo esc_html( $t ) ;"};
  const std::string hits[] = {
      "eval(",   "$fn(",      "system (",   "str_rot13(", "error_reporting(0)",
      "onload=", "onclick =", "ONERROR\t=", "$cb_2  (",   "create_function("};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t size = 2000 + rng() % 12000;
    while (text.size() < size) {
      text += rng() % 40 ? code[rng() % std::size(code)] : hits[rng() % std::size(hits)];
      if (rng() % 5 == 0) text += std::string(rng() % 40, rng() % 2 ? 'w' : ' ');
    }
    expectSameAsPlainSearch(text);
  }
}

// A place that fails rules out the places after it on its line or in its tag; values where the
// places that follow a failed one match after all, just past that point, give the matches of the
// plain search.
TEST_F(MatcherTest, FailedPlacesRuleOutOnlyWhatCannotMatch) {
  const std::string cases[] = {
      // Places on the line of a failed one, then on the next line.
      "$_GET[a] $_GET[b] x\n$_GET[c]($x) $_POST[d]] ( $y",
      "$_GET[a] (\n $x $_GET[b]\n]($z",
      "/* a */ /* b */\n/* shell */ /* c99 */ x /* hack",
      "/*/* shell */\n/*r57*/",
      // A tag without its word or without ">", then one with it.
      "<iframe a><iframe b hidden><iframe width=0",
      "<iframe <iframe hidden\n x>",
      "<iframe width=1>\n<iframe\nhidden>",
      // "<script" whose "</script>" is on a later line, or whose own ">" is on a later line.
      "<script>a\n</script><script>b</script>",
      "<script><script><script>\n<script\n>x</script>",
      "<script a><script\nb>c</script>",
      "<script x=1 <script>y</script>",
      "<SCRIPT>\n<\xC5\xBF"
      "cript>\xFF</script>\n<script\xFF>",
      "<script",
      "javascript: \n javascript:\"x javascript:y",
  };
  for (const std::string& base : cases) {
    expectSameAsPlainSearch(base);
    // Also with far more places than are kept one by one.
    std::string many = base + std::string(40, ' ');
    for (size_t i = 0; i < kKeptCandidates + 8; ++i) many += base + (i % 3 ? " " : "\n");
    expectSameAsPlainSearch(many);
  }
}

}  // namespace
}  // namespace sqlsift
