#pragma once

// Runs of the base64 alphabet, [A-Za-z0-9+/], measured a block of bytes at a time: what
// long_base64 spends nearly all its time on, as a pasted image is megabytes of one run. Every
// path gives the answer of the scalar one, the definition; the tests hold them to it on the
// edges of their blocks.

#include <cstddef>
#include <string_view>

namespace sqlsift::base64_run {

// Whether the 16 bytes at p are all in the alphabet.
bool block16(const char* p);

// The end of the run that goes on at i: the first position at or after i whose byte is not in
// the alphabet, or s.size(). The fastest path the CPU has.
size_t runEnd(std::string_view s, size_t i);

// The paths runEnd chooses from, for the tests: byte by byte, 16 bytes at a time (SSE2, which
// every x86-64 CPU has) and 64 at a time (AVX2). The wide ones exist only where they build;
// runEndAvx2 must be called only when hasAvx2().
size_t runEndScalar(std::string_view s, size_t i);
#if defined(__SSE2__)
size_t runEndSse2(std::string_view s, size_t i);
#endif
#if defined(__x86_64__)
size_t runEndAvx2(std::string_view s, size_t i);
#endif
bool hasAvx2();

}  // namespace sqlsift::base64_run
