#pragma once

#include <string>
#include <string_view>

namespace sqlsift {

// The quoted form of a text, as the usage listing and option errors show it: between double
// quotes, with \" and \\ escaped, printable characters (letters, marks, numbers, punctuation and
// symbols of any script, and the ASCII space) unchanged, \a \b \f \n \r \t \v for those seven
// controls, \xHH for other characters below U+0020, for U+007F and for every byte that begins no
// valid UTF-8 sequence, and \uHHHH or \UHHHHHHHH for any other non-printable character.
std::string quote(std::string_view text);

}  // namespace sqlsift
