#pragma once

// Names compared as a user types them: equal under Unicode simple case folding, character by
// character, with a byte that begins no valid UTF-8 sequence equal only to itself.

#include <string>
#include <string_view>
#include <vector>

namespace sqlsift {

// True when a and b are equal under Unicode simple case folding.
bool foldEquals(std::string_view a, std::string_view b);

// True when some element equals item under Unicode simple case folding.
bool containsFolded(const std::vector<std::string>& list, std::string_view item);

}  // namespace sqlsift
