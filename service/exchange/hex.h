#pragma once
#include <cstdint>
#include <string_view>

namespace orlen {

// Hexadecimal key codes and device-id parts to a number. No validation: the
// first 16 UTF-16 code units of the text each count, a non-digit as -1, and
// the value wraps around in signed 64-bit arithmetic.
int64_t HexToInt64(std::string_view utf8);

}  // namespace orlen
