#include "detect/anchor_marks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "detect/every_three_bytes.h"

namespace sqlsift::anchor_marks {
namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t lookupMarks(const char* p) { return marks32(p); }

// The look-up path against the definition. Its blocks start at every position of the text, 32
// apart, from each of two offsets, so that each triple falls on an edge of a block too.
TEST(AnchorMarks, LookupAgreesWithTheDefinitionOnEveryThreeBytes) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this CPU";
  const std::string text = testing_bytes::everyThreeBytes();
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
