#include "detect/base64_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sqlsift::base64_run {
namespace {

// Every path runEnd may take, each by name; a wide path where this CPU has it.
std::vector<std::pair<std::string, std::function<size_t(std::string_view, size_t)>>> paths() {
  std::vector<std::pair<std::string, std::function<size_t(std::string_view, size_t)>>> out;
  out.emplace_back("runEnd", runEnd);
#if defined(__SSE2__)
  out.emplace_back("sse2", runEndSse2);
#endif
#if defined(__x86_64__)
  if (hasAvx2()) out.emplace_back("avx2", runEndAvx2);
#endif
  return out;
}

bool inAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The scalar path against the alphabet itself, on every byte value.
TEST(Base64Run, ScalarPathIsTheAlphabet) {
  for (int c = 0; c < 256; ++c) {
    const std::string s(1, static_cast<char>(c));
    EXPECT_EQ(runEndScalar(s, 0), inAlphabet(static_cast<unsigned char>(c)) ? 1u : 0u) << c;
  }
}

// Runs that end on every side of the 16-, 32- and 64-byte edges, from starts at every
// alignment that matters, ended by every byte value (those at 0x80 and above included, and
// those next to the alphabet's ranges: "@[`{:.,*"), or by the end of the text.
TEST(Base64Run, WidePathsAgreeWithScalarOnBlockEdges) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (size_t n : {95, 96, 97, 127, 128, 129, 191, 192, 193, 199, 200, 201, 255, 256, 257}) {
    lengths.push_back(n);
  }
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const auto& [name, path] : paths()) {
    for (size_t start : {0, 1, 15, 16, 17, 31, 33, 63}) {
      for (size_t len : lengths) {
        std::string run;
        for (size_t k = 0; k < len; ++k) run += alphabet[(k * 7 + start) % alphabet.size()];
        for (int stop = -1; stop < 256; ++stop) {
          if (stop >= 0 && inAlphabet(static_cast<unsigned char>(stop))) continue;
          // A run of the alphabet after the stop too, so that a path that skips it is seen.
          std::string s = std::string(start, '!') + run;
          if (stop >= 0) s += static_cast<char>(stop) + alphabet;
          ASSERT_EQ(path(s, start), start + len)
              << name << " start " << start << " length " << len << " stop " << stop;
          ASSERT_EQ(path(s, start), runEndScalar(s, start)) << name;
        }
      }
    }
  }
}

TEST(Base64Run, Block16) {
  const std::string all16 = "AZaz09+/QRSTqrst";
  EXPECT_TRUE(block16(all16.data()));
  for (size_t k = 0; k < 16; ++k) {
    for (unsigned char stop : {'=', '-', '@', '[', '`', '{', ':', '\0', '\x80', '\xC1', '\xFF'}) {
      std::string s = all16;
      s[k] = static_cast<char>(stop);
      EXPECT_FALSE(block16(s.data())) << k << " " << int(stop);
    }
  }
}

}  // namespace
}  // namespace sqlsift::base64_run
