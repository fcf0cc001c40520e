#pragma once

// The authentication methods the client answers, and the answers themselves. The hashes and
// the RSA encryption are OpenSSL's.

#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace sqlsift::db {

enum class AuthMethod { kNative, kCachingSha2, kSha256 };

inline constexpr std::string_view kNativePassword = "mysql_native_password";
inline constexpr std::string_view kCachingSha2Password = "caching_sha2_password";
inline constexpr std::string_view kSha256Password = "sha256_password";

// The method of that name, or the error that refuses it: "this user requires old password
// authentication", "this user requires clear text authentication", or "this authentication
// plugin is not supported" for every other name.
std::expected<AuthMethod, Error> authMethodByName(std::string_view name);

std::string_view authMethodName(AuthMethod method);

// The first answer for a method. Without a password: empty, or one zero byte for
// sha256_password. With one: the scrambled password; for sha256_password, over TLS
// (`secure`) the password itself, zero-terminated, as MySQL's client sends it, and otherwise
// the request for the server's public key.
std::string authAnswer(AuthMethod method, std::string_view password, std::string_view scramble,
                       bool secure = false);

// The password as sent inside a TLS session: its bytes and a zero byte.
std::string clearPassword(std::string_view password);

// SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))).
std::string nativeAnswer(std::string_view password, std::string_view scramble);

// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + scramble).
std::string cachingSha2Answer(std::string_view password, std::string_view scramble);

// The password, zero-terminated and XORed with the scramble, encrypted with RSA-OAEP under the
// server's PEM public key. A key that cannot be read gives "malformed packet".
std::expected<std::string, Error> encryptPassword(std::string_view password,
                                                  std::string_view scramble,
                                                  std::string_view pemKey);

}  // namespace sqlsift::db
