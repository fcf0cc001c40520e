#pragma once

// The command-line syntax both commands share: options with one or two dashes, "name=value" or
// "name value" (a boolean takes no next argument), "-h" and "-help" for the listing, processing
// ending at "--" or at the first argument that is not an option; and the usage listing, options
// sorted by name with their defaults.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/exit_status.h"

namespace sqlsift {

enum class FlagKind { kText, kInt, kBool };

struct FlagDef {
  std::string_view Name;
  FlagKind Type;
  std::string_view Help;
  bool Secret = false;  // its default never shows in the listing, its value is hidden in argv
};

// One option's value; which member counts follows from the option's kind.
struct FlagValue {
  std::string Text;
  int64_t Int = 0;
  bool Bool = false;
};

// How option processing ends the process instead of returning settings: the exit status
// (kSuccess after a request for help, kUsage after an option error) and the whole text for
// standard error.
struct FlagExit {
  ExitStatus Status = kSuccess;
  std::string Stderr;
};

// Where one option value lies in the argument vector: the argument's index, and the value's
// offset and length in that argument.
struct ArgumentSpan {
  size_t Index = 0;
  size_t Offset = 0;
  size_t Length = 0;
  bool operator==(const ArgumentSpan&) const = default;
};

// A further rule for an integer option: an error text (after "invalid value %q for flag -%s: ")
// or nullopt.
using IntRule = std::function<std::optional<std::string>(size_t flag, int64_t value)>;

// The usage listing: "Usage of PROGRAM:", then each option sorted by name.
std::string flagUsage(std::string_view program, std::span<const FlagDef> defs,
                      std::span<const FlagValue> defaults);

// Reads the options of argv (program path first) into values, which start as defaults. On help
// or an option error, the exit status and the text for standard error, listing included. When
// `secrets` is given, it receives where each value of a secret option stood, in order.
std::expected<std::vector<FlagValue>, FlagExit> parseFlagList(
    const std::vector<std::string>& argv, std::string_view program, std::span<const FlagDef> defs,
    std::span<const FlagValue> defaults, std::vector<ArgumentSpan>* secrets = nullptr,
    const IntRule& rule = {});

// Copies the process's arguments.
std::vector<std::string> argumentList(int argc, char** argv);

// Overwrites the bytes of each span in the process's own argument memory with 'x', as the mysql
// client does: the system shows a process's arguments from there, so a password given on the
// command line leaves what `ps` shows.
void hideArguments(char** argv, const std::vector<ArgumentSpan>& spans);

}  // namespace sqlsift
