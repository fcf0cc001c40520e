#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options/transport.h"

namespace sqlsift {

// The settings of one run, built once by parseFlags and read-only afterwards. No field is
// validated: Port may be 0, negative or above 65535, and the texts are used unchanged, never
// trimmed. main refuses to run with an empty User or Database.
struct Config {
  std::string Host;
  int64_t Port = 0;
  std::string User;
  std::string Password;  // used for the login only, never printed
  std::string Database;
  // Names of the catalogue entries to use; empty means every entry.
  std::vector<std::string> Patterns;
  bool JSON = false;
  // Path of the JSON report file; empty for standard output.
  std::string Output;
  // Socket and TLS; all unset means plain TCP to Host:Port.
  TransportSettings Transport;
};

}  // namespace sqlsift
