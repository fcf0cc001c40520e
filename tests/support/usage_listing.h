#pragma once

// sqlsift's usage listing as the tests expect it on standard error, written out once for the
// option tests and the tests of the binary.

#include <string>
#include <string_view>

namespace sqlsift::testing {

// The default notes the environment changes, each whole (" (default \"shop\")") or empty for
// none; the built-in ones unless a test says otherwise.
struct ListingNotes {
  std::string Database;
  std::string Host = " (default \"localhost\")";
  std::string Port = " (default 3306)";
  std::string User;
};

// The listing of the program named `program` (as it was run), with `notes`.
inline std::string usageListing(std::string_view program, const ListingNotes& notes = {}) {
  return "Usage of " + std::string(program) +
         ":\n"
         "  -db string\n"
         "    \tDatabase name" +
         notes.Database +
         "\n"
         "  -host string\n"
         "    \tDatabase host" +
         notes.Host +
         "\n"
         "  -json\n"
         "    \tOutput JSON instead of human-readable\n"
         "  -output string\n"
         "    \tOutput file path (default: stdout)\n"
         "  -password string\n"
         "    \tDatabase password\n"
         "  -patterns string\n"
         "    \tComma-separated patterns to scan (default: all)\n"
         "  -port int\n"
         "    \tDatabase port" +
         notes.Port +
         "\n"
         "  -user string\n"
         "    \tDatabase user" +
         notes.User + "\n";
}

}  // namespace sqlsift::testing
