#include "detect/tune_allocator.h"

#include <malloc.h>

#include "detect/matcher_pool.h"

namespace sqlsift {
namespace {

// Buffers up to this size come from the heap: glibc's largest mmap threshold on 64-bit systems.
constexpr int kHeapBufferBytes = 32 << 20;
// Free memory at the top of the heap is given back past this.
constexpr int kKeptHeapBytes = 64 << 20;

}  // namespace

void tuneAllocator() {
  // Read buffers and findings' texts of megabytes come and go all through a scan. By default
  // glibc maps each such buffer afresh, or hands the top of its heap back and takes it again,
  // and every new page is a fault and a page cleared (half the reader's time on large values);
  // mapping and unmapping on many threads costs more still. Kept in the heap up to these
  // sizes, freed buffers are reused: the read buffers of a run of large rows are all of a
  // size, so each fits the hole that the one before left.
  ::mallopt(M_MMAP_THRESHOLD, kHeapBufferBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  if (defaultMatcherThreads() > 0) {
    // Large buffers (a read buffer that a batch held, a large finding's text) are made on one
    // thread and freed on another. With an arena per thread, each arena would keep the
    // megabytes freed into it and memory would grow with the number of threads; with one arena
    // they are reused. The matcher threads allocate little else, so they do not wait on the
    // arena's lock.
    ::mallopt(M_ARENA_MAX, 1);
  }
}

}  // namespace sqlsift
