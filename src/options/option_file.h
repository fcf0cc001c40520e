#pragma once

// MySQL option files (my.cnf) as the MySQL tools read them: "[group]" headers, "key=value" and
// bare "key" lines, comments, quotes and escapes in values, "!include FILE" and
// "!includedir DIR". The parser turns one file's text into its lines' meaning and does no I/O;
// readOptionFiles is the thin layer that reads the files and follows their includes.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"

namespace sqlsift {

// One "key=value" or bare "key" line.
struct OptionSetting {
  std::string Group;  // the group it stands in, lower-case (group names ignore case)
  // The key with every "_" written as "-" (the MySQL tools take them as the same) and without
  // a "loose-" prefix (which only tells those tools to pass over a key they do not know).
  std::string Key;
  std::optional<std::string> Value;  // quotes removed, escapes decoded; nullopt for a bare key
  std::string File;
  int Line = 0;
  bool operator==(const OptionSetting&) const = default;
};

// One "!include FILE" or "!includedir DIR" line.
struct OptionInclude {
  std::string Path;  // as written
  bool Directory = false;
  int Line = 0;
  bool operator==(const OptionInclude&) const = default;
};

using OptionEntry = std::variant<OptionSetting, OptionInclude>;

// The entries of one file's text, in order; `file` names the file in the entries and errors.
// A line that does not parse is an error "FILE:LINE: reason"; no error repeats a value, which
// may be a password.
std::expected<std::vector<OptionEntry>, Error> parseOptionText(std::string_view text,
                                                               std::string_view file);

// A file to read. A default file that does not exist is passed over; one given by the user must
// be read.
struct OptionFileSource {
  std::string Path;
  bool Required = false;
};

// How deep includes nest before the next one is passed over, as with the MySQL tools: a file
// that includes itself, directly or not, ends there.
inline constexpr int kMaxIncludeDepth = 10;

struct OptionFileRead {
  std::vector<OptionSetting> Settings;  // every file's settings in the order they were read
  std::vector<std::string> Warnings;    // files passed over and why, for the log
};

// Reads the files in order, each include where it stands: "!include" reads one file,
// "!includedir" the files of a directory whose names end in ".cnf", in name order. A relative
// include path is taken from the directory of the file that names it. A file or directory that
// does not exist is passed over without a word (unless Required), includes nested more than
// kMaxIncludeDepth deep and a file every user may write (its settings could be anyone's) are
// passed over with a warning, as are files that exist but cannot be read. Errors: a Required
// file that cannot be read ("cannot read option file F: reason") and a line that does not parse.
std::expected<OptionFileRead, Error> readOptionFiles(std::span<const OptionFileSource> files);

// For each key, the last setting of any of `groups`: later settings replace earlier ones,
// whichever of the groups they stand in, as with the MySQL tools.
std::map<std::string, OptionSetting> lastSettings(std::span<const OptionSetting> settings,
                                                  std::span<const std::string_view> groups);

}  // namespace sqlsift
