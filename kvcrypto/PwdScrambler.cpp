// The settings-password scrambler: the time-stamp account and proxy passwords
// are kept in the settings file as hexadecimal text of their triple-DES (EDE,
// CBC) enciphering under a key and initial vector fixed when the library is
// built (KV_PWD_KEY, KV_PWD_IV; one pair for every program of the suite). There
// is no integrity check: a text under another key decodes to other characters.
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "kvcrypto.h"

#ifndef KV_PWD_KEY
#define KV_PWD_KEY "5e0b9a13c7d2f4086a1e3b5c9d07f2a48c6e1d3b5a7f9024"
#endif
#ifndef KV_PWD_IV
#define KV_PWD_IV "7c3e9a15d2b0f846"
#endif

namespace {

const size_t kMaxPlain = 254;   // the routines' 255-byte buffers, terminator included
const size_t kMaxDigits = 512;  // the enciphering of 254 characters (256 bytes)

// Hexadecimal digit values; every other character counts as 0.
unsigned char conversionTable(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

std::vector<unsigned char> fromHex(const char* text, size_t digits) {
  std::vector<unsigned char> out(digits / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned char>(conversionTable(text[2 * i]) * 16 + conversionTable(text[2 * i + 1]));
  return out;
}

// Whole 8-byte blocks in, as many bytes out.
bool cipher(const std::vector<unsigned char>& in, std::vector<unsigned char>& out, bool encrypt) {
  static const std::vector<unsigned char> key = fromHex(KV_PWD_KEY, 48);
  static const std::vector<unsigned char> iv = fromHex(KV_PWD_IV, 16);
  out.assign(in.size(), 0);
  if (in.empty()) return true;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            static_cast<size_t>(n) == in.size();
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

int kvCryptPwd(const QString& password, QString& stored) {
  QByteArray latin1 = password.toLatin1();
  size_t n = strnlen(latin1.constData(), static_cast<size_t>(latin1.size()));
  // Longer passwords are refused whole, never cut to another password.
  if (n > kMaxPlain) return -1;
  std::vector<unsigned char> plain(latin1.constData(), latin1.constData() + n);
  plain.resize((n + 7) / 8 * 8, 0);  // the last block completed with zeros
  std::vector<unsigned char> enciphered;
  if (!cipher(plain, enciphered, true)) return -1;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : enciphered) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  stored += QString::fromLatin1(hex.data(), static_cast<int>(hex.size()));
  return stored.isEmpty() ? -1 : 0;
}

int kvDecryptPwd(const QString& stored, QString& password) {
  QByteArray text = stored.toLatin1();
  size_t digits = static_cast<size_t>(text.size());
  // Only whole blocks of a text this library can have written are read.
  if (digits == 0 || digits % 16 != 0 || digits > kMaxDigits) return -1;
  std::vector<unsigned char> plain;
  if (!cipher(fromHex(text.constData(), digits), plain, false)) return -1;
  size_t n = strnlen(reinterpret_cast<const char*>(plain.data()), plain.size());
  const void* six = std::memchr(plain.data(), 6, n);
  if (six) n = static_cast<size_t>(static_cast<const unsigned char*>(six) - plain.data());
  password = QString::fromLatin1(reinterpret_cast<const char*>(plain.data()), static_cast<int>(n));
  return password.isEmpty() ? -1 : 0;
}
