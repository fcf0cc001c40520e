/*
 * Composes MySQL server packets as byte strings and works out the login answers a client should
 * give to them. The packet builders append their fields in wire order, mostly through putInt and
 * putLenenc, and return a bare payload; frame or frames then puts the header in front. The two
 * expected answers mix a password's digests with the scramble, and RsaKey undoes the encryption of
 * a password sent under its public key.
 */
#include "fakes/server_bytes.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace sqlsift::fakes {

// Appends the low width bytes of v, lowest first: 1024 in 4 bytes becomes 00 04 00 00. Higher
// bytes are dropped silently.
void putInt(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// 250 is the largest value stored in one byte, because 0xFB means NULL in a row; 251 becomes FC FB
// 00.
void putLenenc(std::string& out, uint64_t v) {
  if (v < 0xFB) {
    out.push_back(static_cast<char>(v));
  } else if (v <= 0xFFFF) {
    out.push_back(static_cast<char>(0xFC));
    putInt(out, v, 2);
  } else if (v <= 0xFFFFFF) {
    out.push_back(static_cast<char>(0xFD));
    putInt(out, v, 3);
  } else {
    out.push_back(static_cast<char>(0xFE));
    putInt(out, v, 8);
  }
}

std::string lenencString(std::string_view s) {
  std::string out;
  putLenenc(out, s.size());
  out.append(s);
  return out;
}

std::string frame(uint8_t seq, std::string_view payload) {
  std::string out;
  // The payload is not split, so its size must fit these 24 bits.
  putInt(out, payload.size(), 3);
  out.push_back(static_cast<char>(seq));
  out.append(payload);
  return out;
}

std::string frames(uint8_t seq, const std::vector<std::string>& payloads) {
  std::string out;
  for (const auto& p : payloads) out += frame(seq++, p);
  return out;
}

// The scramble travels in two parts and needs at least 8 bytes, since substr(8) throws on a
// shorter one.
std::string greeting(std::string_view method, std::string_view scramble, uint8_t protocol,
                     uint32_t caps) {
  std::string g;
  g.push_back(static_cast<char>(protocol));
  g += "10.11.99-Fake";
  g.push_back('\0');
  putInt(g, 42, 4);
  g.append(scramble.substr(0, 8));
  g.push_back('\0');
  // The capabilities are sent in halves: the default 0x001AA289 gives 0xA289 here and 0x001A after
  // the status.
  putInt(g, caps & 0xFFFF, 2);
  g.push_back(45);
  putInt(g, 2, 2);
  putInt(g, caps >> 16, 2);
  // Counts the zero byte after the second part too, so 20 bytes give 21.
  g.push_back(static_cast<char>(scramble.size() + 1));
  g.append(10, '\0');
  g.append(scramble.substr(8));
  g.push_back('\0');
  g.append(method);
  g.push_back('\0');
  return g;
}

std::string okPacket(uint16_t status) {
  // The header byte, then two length-encoded zeros. The status comes before the warning count
  // here; eofPacket has them the other way round.
  std::string p(3, '\0');
  putInt(p, status, 2);
  putInt(p, 0, 2);
  return p;
}

std::string errPacket(uint16_t code, std::string_view state, std::string_view message) {
  std::string p(1, static_cast<char>(0xFF));
  putInt(p, code, 2);
  if (!state.empty()) {
    p.push_back('#');
    p.append(state);
  }
  p.append(message);
  return p;
}

std::string eofPacket(uint16_t status) {
  std::string p(1, static_cast<char>(0xFE));
  putInt(p, 0, 2);
  putInt(p, status, 2);
  return p;
}

std::string columnDef(std::string_view name, uint8_t type, uint16_t flags, uint8_t decimals) {
  std::string p = lenencString("def") + lenencString("s") + lenencString("t") + lenencString("t") +
                  lenencString(name) + lenencString(name);
  // 0x0C counts the bytes that follow it: 2 + 4 + 1 + 2 + 1 + 2 = 12.
  p.push_back(0x0C);
  putInt(p, 45, 2);
  putInt(p, 1024, 4);
  p.push_back(static_cast<char>(type));
  putInt(p, flags, 2);
  p.push_back(static_cast<char>(decimals));
  p.append(2, '\0');
  return p;
}

std::string extendedColumnDef(std::string_view name, std::string_view typeInfo, uint8_t type) {
  std::string p = columnDef(name, type);
  // The fixed fields are the last 13 bytes: their length 0x0C and twelve bytes.
  p.insert(p.size() - 13, lenencString(typeInfo));
  return p;
}

std::string textRow(const std::vector<std::optional<std::string>>& values) {
  std::string p;
  for (const auto& v : values) {
    if (v) {
      p += lenencString(*v);
    } else {
      // NULL is this byte alone, while an empty string is the length byte 00.
      p.push_back(static_cast<char>(0xFB));
    }
  }
  return p;
}

std::string expectedNativeAnswer(std::string_view password, std::string_view scramble) {
  unsigned char s1[20], s2[20], s3[20];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), s1);
  SHA1(s1, 20, s2);
  // The scramble goes before the double digest here; the SHA-256 answer below hashes them in the
  // opposite order.
  std::string buf(scramble.substr(0, 20));
  buf.append(reinterpret_cast<char*>(s2), 20);
  SHA1(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), s3);
  std::string out(20, '\0');
  for (int i = 0; i < 20; ++i) out[i] = static_cast<char>(s1[i] ^ s3[i]);
  return out;
}

std::string expectedCachingSha2Answer(std::string_view password, std::string_view scramble) {
  unsigned char s1[32], s2[32], s3[32];
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), s1);
  SHA256(s1, 32, s2);
  std::string buf(reinterpret_cast<char*>(s2), 32);
  buf.append(scramble);
  SHA256(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), s3);
  std::string out(32, '\0');
  for (int i = 0; i < 32; ++i) out[i] = static_cast<char>(s1[i] ^ s3[i]);
  return out;
}

RsaKey::RsaKey() : key(EVP_RSA_gen(2048)) {
  if (!key) throw std::runtime_error("RSA key generation failed");
}

RsaKey::~RsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }

std::string RsaKey::publicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The BIO owns the bytes, so they are copied before it is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

// Returns an empty string when a step of the decryption fails. The scramble must not be empty, as
// its size is the divisor below.
std::string RsaKey::decryptPassword(std::string_view cipher, std::string_view scramble) const {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key), nullptr);
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  std::string out;
  if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, nullptr, &len, in, cipher.size()) == 1) {
    out.resize(len);
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, in,
                         cipher.size()) == 1) {
      // The first call gave an upper bound for the size; now len is the real one.
      out.resize(len);
      for (size_t i = 0; i < out.size(); ++i) out[i] ^= scramble[i % scramble.size()];
    } else {
      out.clear();
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace sqlsift::fakes
