#pragma once
#include <cstdint>

namespace orlen {

// This process's id, as the system and its tools show it.
int64_t CurrentProcessId();

}  // namespace orlen
