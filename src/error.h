#pragma once

#include <string>
#include <string_view>

namespace sqlsift {

// An error travels as its text. The text is built where the fault is seen; callers may put a
// prefix in front ("failed to get tables: " + cause) but never reword the cause.
struct Error {
  std::string message;
};

inline Error wrapError(std::string_view prefix, const Error& cause) {
  return Error{std::string(prefix) + cause.message};
}

}  // namespace sqlsift
