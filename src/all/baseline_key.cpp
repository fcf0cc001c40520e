#include "all/baseline_key.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace sqlsift::all {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void appendLength(std::string& out, uint64_t n) {
  for (int i = 0; i < 8; ++i, n >>= 8) out += static_cast<char>(n & 0xFF);
}

// value as a report reads back: each byte that begins no valid sequence becomes U+FFFD.
void appendCleaned(std::string& out, std::string_view value) {
  if (isValidUtf8(value)) {
    appendLength(out, value.size());
    out += value;
    return;
  }
  std::string cleaned;
  for (size_t i = 0; i < value.size();) {
    const size_t n = utf8SequenceLength(value, i);
    if (n == 0) {
      cleaned += kReplacement;
      ++i;
    } else {
      cleaned.append(value.substr(i, n));
      i += n;
    }
  }
  appendLength(out, cleaned.size());
  out += cleaned;
}

BaselineKey digest(const std::string& input) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int size = 0;
  // SHA-256 is always there in OpenSSL's default provider; a failure leaves the key zero.
  EVP_Digest(input.data(), input.size(), md.data(), &size, EVP_sha256(), nullptr);
  BaselineKey key;
  std::memcpy(&key.High, md.data(), sizeof key.High);
  std::memcpy(&key.Low, md.data() + sizeof key.High, sizeof key.Low);
  return key;
}

}  // namespace

BaselineKey baselineKey(const FindingView& f) {
  std::string input;
  input.reserve(5 * 8 + f.Table.size() + f.Column.size() + f.RowID.size() + f.Pattern.size() +
                f.Match.size());
  for (std::string_view value : {f.Table, f.Column, f.RowID, f.Pattern, f.Match}) {
    appendCleaned(input, value);
  }
  return digest(input);
}

}  // namespace sqlsift::all
