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

// Read buffers and findings' texts of megabytes come and go all through a scan. By default glibc
// maps each such buffer afresh, or hands the top of its heap back and takes it again, and every
// new page is a fault and a page cleared. Each setting below is kept for what the bench showed
// without it (client CPU time and peak RSS; bench/README.md has the sets).
void tuneAllocator() {
  // Without it, a freed read buffer is unmapped and the next one faults in anew: from a quarter
  // more to two and a half times the CPU time, on every set, for sqlsift and sqlsift-all.
  ::mallopt(M_MMAP_THRESHOLD, kHeapBufferBytes);
  // Setting the threshold above leaves glibc's trim at 128 KiB, and the heap's top is handed
  // back and faulted in again: a third more CPU time with -json on the dense set, half more
  // with the human report on the images set.
  ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  if (usableCpus() > 1) {
    // Large buffers are made on one thread and freed on another (a matcher's or a spool
    // writer's); with an arena per thread each keeps the megabytes freed into it: peak RSS with
    // -json up by a quarter to double, and by half under sqlsift-all, at the same CPU time
    // within the noise. On one CPU the threads take turns, and it saves nothing.
    ::mallopt(M_ARENA_MAX, 1);
  }
}

}  // namespace sqlsift
