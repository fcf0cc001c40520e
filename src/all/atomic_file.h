#pragma once

// Files written whole or not at all: the contents go into a temporary file in the same
// directory, which is flushed to disk and then renamed over the final name, and the directory
// is flushed too. After a crash at any point the final name holds the previous file or the new
// one, whole; at worst a temporary file is left behind, which removeLeftoverTemporaries clears.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift::all {

// Writes the contents of a file into the file at `path` (which exists, empty).
using FileFiller = std::function<std::expected<void, Error>(const std::string& path)>;

// Whether `fileName` is one of the temporary names writeWhole gives: ".", the final name (cut
// short if need be), ".tmp-" and six letters or digits. A report's name never begins with a
// dot, so no report can have one.
bool isTemporaryName(std::string_view fileName);

// Puts a file at `path` whole or not at all: `fill` writes it under a temporary name, then it is
// flushed and renamed over `path`. The file's mode is what open(..., 0644) gives under the
// process's umask, as for sqlsift's reports. On an error the temporary file is removed and
// `path` is as before; the error is fill's own, or names the step and the path.
std::expected<void, Error> writeWhole(const std::string& path, const FileFiller& fill);

// writeWhole with `text` as the contents.
std::expected<void, Error> writeWholeText(const std::string& path, std::string_view text);

// Removes the temporary files that a killed run left in `dir` (only names isTemporaryName
// takes), and says so once on the log for each.
void removeLeftoverTemporaries(const std::string& dir);

// removeLeftoverTemporaries for the file at `path` only: just the temporary names writeWhole
// gives that file, for a directory that other programs write to as well.
void removeLeftoverTemporariesOf(const std::string& path);

// Whether a file can be created in `dir`: one is made under a temporary name and removed. The
// error names the directory and the reason.
std::expected<void, Error> checkWritable(const std::string& dir);

}  // namespace sqlsift::all
