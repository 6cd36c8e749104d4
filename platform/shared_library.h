#pragma once
#include <string>

namespace orlen {

// Loads a shared library from exactly this path and finds one exported
// function in it. The library stays loaded for the life of the process.
// Returns null and sets `error` (the system's own text) when the library
// cannot be loaded or lacks the function.
void* LoadLibraryFunction(const std::string& path, const char* function, std::string& error);

}  // namespace orlen
