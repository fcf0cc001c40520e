#pragma once

// Server-side packets of the MySQL protocol, built by hand for scripted streams and fake
// servers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqlsift::fakes {

inline constexpr uint32_t kServerCaps = 0x000AA289 | 0x0001 | 0x00100000;
inline constexpr std::string_view kScramble = "abcdefghij0123456789";  // 20 bytes

void putInt(std::string& out, uint64_t v, int width);
void putLenenc(std::string& out, uint64_t v);
std::string lenencString(std::string_view s);

// One frame: 3-byte length, sequence id, payload.
std::string frame(uint8_t seq, std::string_view payload);
// Consecutive frames with sequence ids from `seq` on.
std::string frames(uint8_t seq, const std::vector<std::string>& payloads);

std::string greeting(std::string_view method = "mysql_native_password",
                     std::string_view scramble = kScramble, uint8_t protocol = 10,
                     uint32_t caps = kServerCaps);
std::string okPacket(uint16_t status = 0x0002);
std::string errPacket(uint16_t code, std::string_view state, std::string_view message);
std::string eofPacket(uint16_t status = 0x0002);
std::string columnDef(std::string_view name, uint8_t type = 253, uint16_t flags = 0,
                      uint8_t decimals = 0);
// A column definition with MariaDB's extended type information (pairs of a kind byte and a
// length-encoded string, as "\x01\x04json") between the names and the fixed fields, as a server
// sends it to clients that ask for it.
std::string extendedColumnDef(std::string_view name, std::string_view typeInfo, uint8_t type = 253);
std::string textRow(const std::vector<std::optional<std::string>>& values);

// The answers a client should compute, written here with OpenSSL's one-shot digests.
std::string expectedNativeAnswer(std::string_view password, std::string_view scramble);
std::string expectedCachingSha2Answer(std::string_view password, std::string_view scramble);

// A fresh 2048-bit RSA key: its public half as PEM, and decryption with the private half.
struct RsaKey {
  RsaKey();
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
  std::string publicPem() const;
  // RSA-OAEP decryption, then XOR with the scramble: the password with its zero byte.
  std::string decryptPassword(std::string_view cipher, std::string_view scramble) const;
  void* key;  // EVP_PKEY
};

}  // namespace sqlsift::fakes
