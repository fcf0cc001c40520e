#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlsift {

// The settings of one run, built once by parseFlags and read-only afterwards.
struct Config {
  std::string Host;
  int64_t Port = 0;
  std::string User;
  std::string Password;
  std::string Database;
  // Names of the catalogue entries to use; empty means every entry.
  std::vector<std::string> Patterns;
  bool JSON = false;
  // Path of the JSON report file; empty for standard output.
  std::string Output;
};

}  // namespace sqlsift
