/*
 * Builds the client's side of MySQL password authentication. A plugin name is first turned into an
 * AuthMethod, which authAnswer uses to choose the bytes to send: a salted hash, the bare password
 * or a request for a key. encryptPassword serves the step after such a request, once the server's
 * PEM key is at hand. The functions share no state, so they can be called in any order, and the
 * scramble is always passed in by the caller.
 */
#include "db/auth.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "db/wire.h"

namespace sqlsift::db {
namespace {

// For instance a password longer than RSA-OAEP can carry under the server's key.
constexpr std::string_view kCannotEncrypt =
    "the password cannot be encrypted with the server's public key";

// Hashes a followed by b, as if they were one string, without joining them. If OpenSSL fails at
// some step the result is empty.
std::string digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
    return {};
  }
  // The digest is raw bytes that may include zeros, so its length is passed explicitly: 20 for
  // SHA-1, 32 for SHA-256.
  return std::string(reinterpret_cast<char*>(out), len);
}

// The result has the length of a. The callers here pass two digests of the same hash, so the
// lengths agree.
std::string xorBytes(std::string a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] ^= b[i];
  return a;
}

}  // namespace

// Names are compared exactly, so one in different case counts as unsupported.
std::expected<AuthMethod, Error> authMethodByName(std::string_view name) {
  if (name == kNativePassword) return AuthMethod::kNative;
  if (name == kCachingSha2Password) return AuthMethod::kCachingSha2;
  if (name == kSha256Password) return AuthMethod::kSha256;
  if (name == "mysql_old_password") {
    return std::unexpected(Error{"this user requires old password authentication"});
  }
  if (name == "mysql_clear_password") {
    return std::unexpected(Error{"this user requires clear text authentication"});
  }
  return std::unexpected(Error{std::string(kUnsupportedPlugin)});
}

std::string_view authMethodName(AuthMethod method) {
  switch (method) {
    case AuthMethod::kNative:
      return kNativePassword;
    case AuthMethod::kCachingSha2:
      return kCachingSha2Password;
    case AuthMethod::kSha256:
      return kSha256Password;
  }
  // Reached only by a value outside the enumerators. With no default label, the compiler can warn
  // when a new method is not handled above.
  return kNativePassword;
}

std::string clearPassword(std::string_view password) {
  std::string out(password);
  out.push_back('\0');
  return out;
}

// Only sha256_password looks at `secure`; the two hash methods answer alike with and without TLS.
// An empty password is caught first, since hashing it would give a full-length answer where an
// empty one is meant.
std::string authAnswer(AuthMethod method, std::string_view password, std::string_view scramble,
                       bool secure) {
  switch (method) {
    case AuthMethod::kNative:
      return password.empty() ? std::string() : nativeAnswer(password, scramble);
    case AuthMethod::kCachingSha2:
      return password.empty() ? std::string() : cachingSha2Answer(password, scramble);
    case AuthMethod::kSha256:
      // 1 asks for the server's public key; a lone zero byte is the empty password.
      if (password.empty()) return std::string(1, '\0');
      return secure ? clearPassword(password) : std::string(1, '\1');
  }
  return {};
}

std::string nativeAnswer(std::string_view password, std::string_view scramble) {
  std::string stage1 = digest(EVP_sha1(), password);
  std::string stage2 = digest(EVP_sha1(), stage1);
  // At most 20 bytes of the scramble are hashed, so a terminating byte after them does no harm.
  // The server knows stage2, and can therefore undo the XOR and check that the stage1 it gets
  // hashes to stage2.
  return xorBytes(digest(EVP_sha1(), scramble.substr(0, 20), stage2), stage1);
}

std::string cachingSha2Answer(std::string_view password, std::string_view scramble) {
  std::string stage1 = digest(EVP_sha256(), password);
  std::string stage2 = digest(EVP_sha256(), stage1);
  // Here the scramble comes second and is hashed whole, unlike in nativeAnswer: one extra trailing
  // byte would change the answer.
  return xorBytes(stage1, digest(EVP_sha256(), stage2, scramble));
}

std::expected<std::string, Error> encryptPassword(std::string_view password,
                                                  std::string_view scramble,
                                                  std::string_view pemKey) {
  // The BIO reads pemKey in place, so the key text has to stay alive until it is parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pemKey.data(), static_cast<int>(pemKey.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return std::unexpected(malformedPacket("the server's public key cannot be read"));

  std::string plain(password);
  plain.push_back('\0');
  if (!scramble.empty()) {
    // The scramble repeats over the whole text, terminator included: with 20 bytes of scramble,
    // byte 20 is XORed with scramble[0] again. The check above also keeps the modulo from dividing
    // by zero.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= scramble[i % scramble.size()];
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  // With a null output this call only reports the room needed, 256 bytes for a 2048-bit key. A
  // password that is too long may fail here or in the real call below, so both give the same
  // error.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, plain.size()) != 1) {
    return std::unexpected(Error{std::string(kCannotEncrypt)});
  }
  std::string out(len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                       plain.size()) != 1) {
    return std::unexpected(Error{std::string(kCannotEncrypt)});
  }
  // The second call set len to the bytes really written, which may be fewer than the room asked
  // for.
  out.resize(len);
  return out;
}

}  // namespace sqlsift::db
