// HexToInt64 on any text: key codes from the exchange server, device ids
// from the database.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/exchange/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t value = orlen::HexToInt64(text);

  // Hexadecimal digits only: the number of the first sixteen, as strtoull
  // reads it.
  if (!text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    std::string first(text.substr(0, 16));
    FUZZ_CHECK(value == static_cast<int64_t>(std::strtoull(first.c_str(), nullptr, 16)));
  }
  return 0;
}
