#pragma once

// Read-buffer memory that someone kept, so that the values in it stay valid after later reads,
// on any thread, for as long as a copy of `owner` lives.

#include <cstddef>
#include <memory>

namespace sqlsift::db {

struct HeldBuffer {
  std::shared_ptr<const char[]> owner;
  size_t bytes = 0;  // the memory it keeps
};

}  // namespace sqlsift::db
