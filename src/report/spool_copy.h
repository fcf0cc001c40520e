#pragma once

// The spool's ways out: its stretches, in order, handed to a callback block by block, or
// written to a descriptor (into a regular file by a placed copy, elsewhere in order).

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "error.h"
#include "report/placed_copy.h"

namespace sqlsift {

// Hands the stretches' bytes to write, in order, in blocks of up to 1 MiB; write returns false
// to stop. The error is a failure to read a file.
std::expected<void, Error> readStretches(const std::vector<PlacedStretch>& stretches,
                                         const std::function<bool(std::string_view)>& write);

// Writes the stretches to fd, from its current position and in order (their `at` is not
// used). Into a regular file, when a stretch lies in a file, two threads place the parts side
// by side and the position is moved past them; with freeSources the files' pages are given
// back as they are copied. Elsewhere the files' parts are copied inside the kernel where they
// can be. The error is the system's reason, of reading or of writing.
std::expected<void, Error> copyStretches(int fd, std::vector<PlacedStretch> stretches,
                                         bool freeSources);

}  // namespace sqlsift
