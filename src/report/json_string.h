#pragma once

#include <string>
#include <string_view>

namespace sqlsift {

// Appends s as a JSON string, quotes included. "<", ">", "&", U+2028 and U+2029 are escaped so
// the text is safe inside HTML and JavaScript; each byte that begins no valid UTF-8 sequence
// becomes \ufffd, so the result is always valid UTF-8. Text that needs no escape is copied in
// runs found 16 bytes at a time.
void appendJsonString(std::string& out, std::string_view s);

// s as a JSON string, quotes included.
std::string jsonString(std::string_view s);

}  // namespace sqlsift
