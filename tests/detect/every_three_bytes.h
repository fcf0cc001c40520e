#pragma once

#include <string>

namespace sqlsift::testing_bytes {

// A text that holds every sequence of three bytes exactly once (a de Bruijn sequence of order
// 3 over the 256 byte values, its first two bytes repeated at its end), so that every byte is
// seen with every byte before and after it. 2^24 + 2 bytes.
std::string everyThreeBytes();

}  // namespace sqlsift::testing_bytes
