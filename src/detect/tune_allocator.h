#pragma once

namespace sqlsift {

// Sets glibc's allocator for a scan's pattern of memory use. Process-wide: each program's main
// calls it once, before any thread starts.
void tuneAllocator();

}  // namespace sqlsift
