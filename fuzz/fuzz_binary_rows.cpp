// Binary result rows over a scripted stream; see rows_target.h for the input's layout.

#include "rows_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlsift::fuzz::AllocationWatch::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sqlsift::fuzz::runRows(data, size, /*binary=*/true);
  return 0;
}
