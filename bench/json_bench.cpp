// Micro-benchmark of the JSON string writer on the texts a report is made of: HTML posts with
// tags and entities, prose in several scripts, long base64 runs, and text with invalid bytes.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "report/json_string.h"

namespace {

// Builds deterministic sample markup: the fixed seed yields the same text on every run, so timings
// stay comparable. Size is checked only between paragraphs, so the result ends on a complete
// paragraph and usually runs somewhat past the requested bytes.
std::string html(size_t bytes, bool multilingual) {
  std::mt19937 rng(11);
  static const std::vector<std::string> words = {
      "the", "site", "update", "plugin", "theme", "page", "settings", "with", "and", "for"};
  // UTF-8 is spelled as hex escapes, which keeps the source ASCII. The split literal before the
  // final e is needed because a hex escape takes every hex digit that follows, and e is one.
  static const std::vector<std::string> foreign = {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                                   "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",
                                                   "Stra\xC3\x9F" "e", "caf\xC3\xA9"};
  std::string s;
  while (s.size() < bytes) {
    s += "<p class=\"wp-block-paragraph\">";
    for (int w = 0; w < 40; ++w) {
      // Without multilingual the && short-circuits and skips a draw, so the two modes follow
      // different random sequences, not the same text with words swapped.
      s += multilingual && rng() % 4 == 0 ? foreign[rng() % foreign.size()]
                                          : words[rng() % words.size()];
      s += rng() % 12 == 0 ? ", " : " ";
      if (rng() % 25 == 0) s += "<a href=\"https://example.com/?p=1&amp;q=2\">link</a> ";
    }
    s += "</p>\n<!-- /wp:paragraph -->\n";
  }
  return s;
}

std::string base64(size_t bytes) {
  std::mt19937 rng(3);
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  // The modulus 64 leaves out the array's terminating null at index 64.
  for (size_t i = 0; i < bytes; ++i) s += kAlphabet[rng() % 64];
  return s;
}

void run(benchmark::State& state, const std::string& text) {
  std::string out;
  for (auto _ : state) {
    // Clearing normally keeps the capacity, so later iterations measure writing rather than buffer
    // growth.
    out.clear();
    sqlsift::appendJsonString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts input bytes, not the escaped output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JsonString_Html(benchmark::State& s) {
  // Static, so the text is built once, outside the timed loop, even if the library calls the
  // function repeatedly.
  static const std::string text = html(8 << 20, false);
  run(s, text);
}
void BM_JsonString_HtmlMultilingual(benchmark::State& s) {
  static const std::string text = html(8 << 20, true);
  run(s, text);
}
void BM_JsonString_Base64(benchmark::State& s) {
  static const std::string text = base64(8 << 20);
  run(s, text);
}
void BM_JsonString_InvalidBytes(benchmark::State& s) {
  static const std::string text = [] {
    std::string t = html(8 << 20, true);
    // 0xFF never occurs in valid UTF-8. A hit inside a multibyte character also leaves its
    // remaining bytes broken.
    for (size_t i = 997; i < t.size(); i += 1000) t[i] = '\xFF';
    return t;
  }();
  run(s, text);
}
// Many short strings, as the members of a finding are.
void BM_JsonString_ShortMembers(benchmark::State& s) {
  static const std::vector<std::string> members = {"wp_posts", "post_content", "4711", "medium",
                                                   "script_tag",
                                                   "<script src=\"https://cdn.example/x.js\"></script>",
                                                   html(200, false)};
  std::string out;
  size_t bytes = 0;
  for (const std::string& m : members) bytes += m.size();
  for (auto _ : s) {
    out.clear();
    // All 7000 appends go into one string, cleared once per iteration. The 1000 must match the
    // factor in SetBytesProcessed.
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& m : members) sqlsift::appendJsonString(out, m);
    }
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * 1000 * bytes));
}

BENCHMARK(BM_JsonString_Html)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonString_HtmlMultilingual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonString_Base64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonString_InvalidBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonString_ShortMembers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
