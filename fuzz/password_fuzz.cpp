// The stored database password: the decoder on any "password" value, and the
// round trip of every password the code page can hold.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "shared/config/password.h"

namespace {

bool IsBase64Text(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Any value of the key: decoding never fails, one byte per whole group.
  std::string decoded = orlen::DecodeStoredPassword(bytes);
  FUZZ_CHECK(orlen::Utf8ToAnsi(decoded).size() <= size / 4 * 3);

  // The same bytes as a password in the code page: every byte survives.
  std::string password = orlen::AnsiToUtf8(bytes);
  std::string stored = orlen::EncodeStoredPassword(password);
  FUZZ_CHECK(stored.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(IsBase64Text(stored));
  FUZZ_CHECK(orlen::DecodeStoredPassword(stored) == password);
  return 0;
}
