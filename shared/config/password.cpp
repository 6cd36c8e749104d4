/*
 * Turns a password into its stored text and back. Encoding converts UTF-8 to the ANSI code page,
 * enciphers the bytes and writes them as Base64; decoding takes the same steps in reverse. Key and
 * initial vector are the same in each call, so equal passwords give equal texts. Each call needs
 * its own Cipher, because CFB feedback carries over from the bytes already processed.
 */
#include "shared/config/password.h"

#include <gcrypt.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "config/build_settings.h"
#include "platform/codepage.h"

namespace orlen {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four characters, with "=" for missing bytes.
// The single byte 0x41 becomes 0x410000, whose first two sextets are both 16, giving "QQ==".
std::string Base64(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    size_t left = bytes.size() - i;
    if (left > 1) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

uint32_t SextetOf(char c) {
  // strchr also finds the terminating zero, which would give 64 and spill out of the six bits, so
  // a zero character is kept from it.
  const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
  return p ? static_cast<uint32_t>(p - kAlphabet) : 0;  // "=" and strangers count 0
}

std::string UnBase64(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    uint32_t n = SextetOf(text[i]) << 18 | SextetOf(text[i + 1]) << 12 |
                 SextetOf(text[i + 2]) << 6 | SextetOf(text[i + 3]);
    out += static_cast<char>(n >> 16);
    // "=" in third place leaves one byte in the group: "QQ==" gives 0x41 alone. Reading goes on
    // with the next group, so padding does not end the text.
    if (text[i + 2] == '=') continue;
    out += static_cast<char>((n >> 8) & 0xFF);
    if (text[i + 3] == '=') continue;
    out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// Blowfish/CFB-8 set up afresh for every call.
class Cipher {
 public:
  Cipher() {
    // libgcrypt wants its version check and the end of its initialization before other use. A
    // static local runs this once, even when several threads arrive together.
    static const bool ready = [] {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
      return true;
    }();
    (void)ready;
    std::array<unsigned char, 32> key;
    gcry_md_hash_buffer(GCRY_MD_SHA256, key.data(), kPasswordPassphrase,
                        std::strlen(kPasswordPassphrase));
    std::array<unsigned char, 8> iv{};
    // The steps depend on each other and stop at the first failure. The ECB handle serves only to
    // encipher the zero block in place; the result becomes the initial vector of the CFB handle.
    bool ok = gcry_cipher_open(&ecb_, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
              gcry_cipher_setkey(ecb_, key.data(), key.size()) == 0 &&
              gcry_cipher_encrypt(ecb_, iv.data(), iv.size(), nullptr, 0) == 0 &&
              gcry_cipher_open(&cfb_, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CFB8, 0) == 0 &&
              gcry_cipher_setkey(cfb_, key.data(), key.size()) == 0 &&
              gcry_cipher_setiv(cfb_, iv.data(), iv.size()) == 0;
    key.fill(0xFF);  // the digest is the key: do not leave it lying around
    if (!ok) throw std::runtime_error("Blowfish cipher unavailable");
  }
  ~Cipher() {
    gcry_cipher_close(ecb_);
    gcry_cipher_close(cfb_);
  }
  // A copy would close the same two handles a second time.
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  std::string Encrypt(std::string data) {
    // Works in place on the by-value copy. CFB-8 goes byte by byte, so the length stays the same
    // and no padding is needed.
    if (!data.empty()) gcry_cipher_encrypt(cfb_, data.data(), data.size(), nullptr, 0);
    return data;
  }
  std::string Decrypt(std::string data) {
    if (!data.empty()) gcry_cipher_decrypt(cfb_, data.data(), data.size(), nullptr, 0);
    return data;
  }

 private:
  gcry_cipher_hd_t ecb_ = nullptr;
  gcry_cipher_hd_t cfb_ = nullptr;
};

}  // namespace

std::string EncodeStoredPassword(std::string_view password) {
  // A character the code page lacks is lost here, before enciphering, and comes back as "?".
  return Base64(Cipher().Encrypt(Utf8ToAnsi(password)));
}

std::string DecodeStoredPassword(std::string_view stored) {
  // Characters outside the Base64 alphabet count as zero bits, so a damaged text gives other
  // characters, not an error.
  return AnsiToUtf8(Cipher().Decrypt(UnBase64(stored)));
}

}  // namespace orlen
