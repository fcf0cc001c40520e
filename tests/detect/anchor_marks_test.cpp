#include "detect/anchor_marks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sqlsift::anchor_marks {
namespace {

#if defined(__x86_64__)
// A text that holds every sequence of three bytes exactly once (a de Bruijn sequence of order
// 3 over the 256 byte values), so that every byte is seen with every byte before and after it.
std::string everyThreeBytes() {
  constexpr int k = 256, n = 3;
  std::string out;
  int a[2 * n + 1] = {};
  // The FKM algorithm: the Lyndon words whose length divides n, in order.
  auto db = [&](auto&& self, int t, int p) -> void {
    if (t > n) {
      if (n % p == 0) {
        for (int j = 1; j <= p; ++j) out += static_cast<char>(a[j]);
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < k; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  db(db, 1, 1);
  out += out.substr(0, n - 1);  // the sequence is cyclic: its last triples wrap around
  return out;
}

__attribute__((target("avx2"))) uint32_t lookupMarks(const char* p) { return marks32(p); }

// The look-up path against the definition. Its blocks start at every position of the text, 32
// apart, from each of two offsets, so that each triple falls on an edge of a block too.
TEST(AnchorMarks, LookupAgreesWithTheDefinitionOnEveryThreeBytes) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this CPU";
  const std::string text = everyThreeBytes();
  ASSERT_EQ(text.size(), (size_t{1} << 24) + 2);
  using V32 = unsigned char __attribute__((vector_size(32)));
  size_t marked = 0;
  for (size_t start : {1, 17}) {
    for (size_t i = start; i + 33 <= text.size(); i += 32) {
      V32 want;
      markAnchors(text.data() + i, want);
      uint32_t wantBits = 0;
      for (int b = 0; b < 32; ++b) wantBits |= uint32_t{want[b] != 0} << b;
      ASSERT_EQ(lookupMarks(text.data() + i), wantBits) << "at " << i;
      marked += static_cast<size_t>(__builtin_popcount(wantBits));
    }
  }
  EXPECT_GT(marked, 0u);
}
#endif

}  // namespace
}  // namespace sqlsift::anchor_marks
