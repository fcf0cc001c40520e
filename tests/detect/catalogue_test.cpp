/*
 * Checks the compiled pattern catalogue and the matcher built on it. Each test that reads the
 * global patterns first calls buildCatalogue, which keeps entries already compiled, so the tests
 * can run alone or in any order. The entries are checked as a set, then one by one, with the
 * expression and the matcher run on the same text. The last test uses generated texts to compare
 * two compilations of each expression, one in UTF-8 mode and one in Latin-1 mode, by the byte
 * offsets of their successive matches.
 */
#include "detect/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "detect/matcher.h"

namespace sqlsift {
namespace {

TEST(Catalogue, SeventeenCompiledEntriesInOrder) {
  ASSERT_TRUE(buildCatalogue());
  ASSERT_EQ(patterns.size(), 17u);
  std::map<std::string, int> risks;
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.Name);
    // The pointer is tested before ok() is called on it, and a failure ends the test here, so the
    // option checks below never dereference a null entry.
    ASSERT_TRUE(p.Regex && p.Regex->ok());
    // The match rules depend on these: leftmost-first, \b accepted, UTF-8 text.
    EXPECT_FALSE(p.Regex->options().longest_match());
    EXPECT_FALSE(p.Regex->options().posix_syntax());
    EXPECT_EQ(p.Regex->options().encoding(), RE2::Options::EncodingUTF8);
    ++risks[p.Risk];
  }
  // Comparing whole maps also fails on a risk spelled any other way, since that would add a key.
  // The three counts add up to the 17 entries: 7 + 9 + 1.
  EXPECT_EQ(risks, (std::map<std::string, int>{{"high", 7}, {"medium", 9}, {"low", 1}}));

  // The address identifies the compiled object: had the second call compiled the entries anew and
  // replaced them, the pointer held here would differ from the new one.
  const RE2* first = patterns.front().Regex.get();
  ASSERT_TRUE(buildCatalogue());  // a second call keeps the compiled entries
  EXPECT_EQ(patterns.front().Regex.get(), first);
}

// Every entry by name: its index, which the matcher and the reports use, its risk, and what
// decides its matches; and one text it matches, where the matcher with that entry alone and the
// entry's expression find the same bytes.
TEST(Catalogue, EveryEntryPinnedByName) {
  ASSERT_TRUE(buildCatalogue());
  constexpr DecidedBy kHand = DecidedBy::kHandWritten, kRe2 = DecidedBy::kExpression;
  // The rows stand in catalogue order, because the loop below uses a row's position as the index
  // into kCatalogue, patterns and the Selection. Each text must hold exactly one match for its
  // entry; match is the exact bytes expected, such as two of the three "=" after the 210 letters
  // for long_base64.
  const struct Row {
    EntryIndex index;
    std::string_view name, risk;
    DecidedBy decider;
    std::string text, match;
  } rows[] = {
      {kEvalFunction, "eval_function", "high", kHand, "$x = eval ($y);", "eval ("},
      {kAssertFunction, "assert_function", "high", kHand, "@assert($a)", "assert("},
      {kCreateFunction, "create_function", "high", kHand, "create_function('', $c)",
       "create_function("},
      {kExecFunction, "exec_function", "high", kHand, "x(shell_exec($c))", "shell_exec("},
      {kBase64Decode, "base64_decode", "high", kHand, "base64_decode('eA==')", "base64_decode("},
      {kGzinflate, "gzinflate", "high", kHand, "gzinflate\n($d)", "gzinflate\n("},
      {kStrRot13, "str_rot13", "medium", kHand, "str_rot13 ($s)", "str_rot13 ("},
      {kLongBase64, "long_base64", "medium", kHand, "'" + std::string(210, 'Q') + "==='",
       std::string(210, 'Q') + "=="},
      {kScriptTag, "script_tag", "medium", kRe2, "<p><SCRIPT src=x>y</script>",
       "<SCRIPT src=x>y</script>"},
      {kIframeTag, "iframe_tag", "medium", kRe2, "<iframe src=x hidden></iframe>",
       "<iframe src=x hidden>"},
      {kJavascriptProtocol, "javascript_protocol", "medium", kRe2, "href='javascript:go()'",
       "javascript:go()"},
      {kEventHandler, "event_handler", "medium", kHand, "<img OnError =x>", "OnError ="},
      {kSuperglobalEval, "superglobal_eval", "high", kRe2, "$_POST['f']($_POST['a']);",
       "$_POST['f']($"},
      {kErrorReportingSuppress, "error_reporting_suppress", "medium", kHand,
       "@error_reporting( 0 );", "error_reporting( 0 )"},
      {kVariableFunction, "variable_function", "medium", kHand, "$f('id')", "$f("},
      {kMalwareComment, "malware_comment", "low", kRe2, "x /* c99 shell */ y", "/* c99 shell */"},
      {kHexEncode, "hex_encode", "medium", kHand, "\"\\x65\"", "\\x65"},
  };
  // Ends the test when a row is missing, before the loop reads rows up to kCatalogueSize.
  ASSERT_EQ(std::size(rows), kCatalogueSize);
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(kCatalogue[i].Name, row.name);
    EXPECT_EQ(kCatalogue[i].Risk, row.risk);
    EXPECT_EQ(kCatalogue[i].Decider, row.decider);
    EXPECT_EQ(patterns[i].Name, row.name);
    EXPECT_EQ(patterns[i].Risk, row.risk);

    re2::StringPiece byExpression;
    // Unanchored, so the match may start anywhere in the text; the single submatch asked for is
    // the whole match. It points into row.text and copies nothing.
    ASSERT_TRUE(
        patterns[i].Regex->Match(row.text, 0, row.text.size(), RE2::UNANCHORED, &byExpression, 1));
    EXPECT_EQ(byExpression, row.match);
    // Only entry i is selected, so a text that other entries would match too, such as the one for
    // superglobal_eval, still yields one match.
    Matcher matcher(Selection().set(i));
    std::vector<Match> found;
    matcher.find(row.text, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pattern, i);
    // begin and end are byte offsets with end exclusive: "$f('id')" gives 0 and 3, which is "$f(".
    EXPECT_EQ(row.text.substr(found[0].begin, found[0].end - found[0].begin), row.match);
  }
}

// The class opened by "[^>*" is never closed. The message must carry the entry's name, the whole
// expression in quotes, and RE2's own reason with the piece it stopped at.
TEST(Catalogue, CompileFailureQuotesTheExpression) {
  const auto bad = compilePattern("broken", "low", "(?i)<script[^>*");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "failed to compile pattern broken \"(?i)<script[^>*\": missing ]: [^>*");
  EXPECT_TRUE(compilePattern("fine", "low", "a+").has_value());
}

// Up to ten successive matches, each search on the whole text from the previous end.
std::vector<std::pair<size_t, size_t>> successive(const RE2& re, std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  const re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  // pos may equal the text's size, so an empty match at the very end is still tried.
  while (out.size() < 10 && pos <= text.size()) {
    re2::StringPiece m;
    // The whole text is passed with a start position, not a cut-off rest, so that \b at pos still
    // sees the byte before it.
    if (!re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    const size_t begin = m.data() - text.data();
    out.emplace_back(begin, begin + m.size());
    // An empty match moves on by one byte, or the same place would be found again: a match over 3
    // to 7 continues at 7, an empty one at 7 continues at 8.
    pos = begin + m.size() + (m.empty() ? 1 : 0);
  }
  return out;
}

// The matcher stands 0x01 in for every byte that begins no valid UTF-8 sequence. An invalid
// byte must be one character that `.` and negated classes match, neither \w nor \s nor any
// letter. RE2 in Latin-1 mode treats the bytes 0x80 to 0xFF exactly so for these expressions,
// so on ASCII texts it is the reference: 0x01 in UTF-8 mode must give the same matches.
TEST(Catalogue, StandInByteBehavesAsAnInvalidByte) {
  ASSERT_TRUE(buildCatalogue());
  const std::string fragments[] = {"eval",
                                   "assert",
                                   "create_function",
                                   "shell_exec",
                                   "system",
                                   "base64_decode",
                                   "gzinflate",
                                   "str_rot13",
                                   "(",
                                   ")",
                                   " ",
                                   "\t",
                                   "\n",
                                   "<script",
                                   "<SCRIPT",
                                   ">",
                                   "</script>",
                                   "<iframe",
                                   "hidden",
                                   "width=0",
                                   "height=0",
                                   "javascript:",
                                   "onerror",
                                   "onclick",
                                   "=",
                                   "$_GET[",
                                   "]",
                                   "$",
                                   "$x",
                                   "_",
                                   "error_reporting",
                                   "0",
                                   "/*",
                                   "*/",
                                   "shell",
                                   "c99",
                                   "\\x",
                                   "4f",
                                   "'",
                                   "\"",
                                   "ab",
                                   std::string(60, 'Q'),
                                   "\x01",
                                   "\x01",
                                   "\x01",
                                   "\x01\x01"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(1);
  std::vector<std::string> texts;
  for (int n = 0; n < 1500; ++n) {
    std::string t;
    const int parts = 1 + rng() % 14;
    for (int k = 0; k < parts; ++k) t += fragments[rng() % std::size(fragments)];
    texts.push_back(t);
  }
  // Each negated class and `.` must take the stand-in, \w, \s and letters must not.
  texts.push_back("<script \x01>\x01</script>");
  texts.push_back("javascript:\x01");
  texts.push_back("/*\x01shell\x01*/");
  texts.push_back("$_GET[\x01]($");
  texts.push_back("$a\x01(");
  texts.push_back("eval\x01(");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x01eval("
  // would begin with the byte 0x1E, followed by "val(".
  texts.push_back(
      "\x01"
      "eval(");
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.Name);
    // Starts from the catalogue's own options and changes the encoding alone, so a difference in
    // matches can only come from how bytes are read as characters.
    RE2::Options latin1 = catalogueOptions();
    latin1.set_encoding(RE2::Options::EncodingLatin1);
    const RE2 reference(p.Regex->pattern(), latin1);
    ASSERT_TRUE(reference.ok());
    for (const std::string& t : texts) {
      const auto got = successive(*p.Regex, t);
      for (char invalid : {'\x80', '\xC0', '\xFF'}) {
        std::string bytes = t;
        for (char& c : bytes) {
          if (c == '\x01') c = invalid;
        }
        ASSERT_EQ(got, successive(reference, bytes)) << testing::PrintToString(t);
      }
    }
  }
}

}  // namespace
}  // namespace sqlsift
