/*
 * Folds the first sixteen UTF-16 units of a text into a 64-bit number, four bits a unit.
 */
#include "service/exchange/hex.h"

#include "shared/text/text.h"

namespace orlen {

int64_t HexToInt64(std::string_view utf8) {
  std::u16string units = Utf8ToUtf16(utf8);
  uint64_t value = 0;  // unsigned, so that the wrap-around is defined
  for (size_t i = 0; i < units.size() && i < 16; ++i) {
    char16_t c = units[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    int64_t digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    // A non-digit subtracts one after the shift: "1G" gives 1 * 16 - 1 = 15.
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return static_cast<int64_t>(value);
}

}  // namespace orlen
