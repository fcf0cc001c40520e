#include "all/report_name.h"

#include <cstdint>

namespace sqlsift::all {
namespace {

// Linux file names hold at most 255 bytes.
constexpr size_t kMaxFileName = 255;

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string hex64(uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHex[v & 0xF];
  return out;
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string fileName(std::string_view schema, std::string_view suffix) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  std::string_view::size_type lastWhole = 0;  // where the encoding of the last byte kept ends
  // "~" and 16 digits before the suffix when the name is too long.
  const size_t room = kMaxFileName - suffix.size() - 17;
  for (unsigned char c : schema) {
    if (keptAsIs(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
    if (encoded.size() <= room) lastWhole = encoded.size();
  }
  if (encoded.size() + suffix.size() > kMaxFileName) {
    encoded.resize(lastWhole);
    encoded += '~';
    encoded += hex64(fnv1a(schema));
  }
  // An empty schema name (the server allows none, but a name is still due).
  if (encoded.empty()) encoded += '%';
  return encoded + std::string(suffix);
}

}  // namespace

std::string reportFileName(std::string_view schema) { return fileName(schema, ".json"); }

std::string newFindingsFileName(std::string_view schema) {
  return fileName(schema, ".new.json");
}

}  // namespace sqlsift::all
