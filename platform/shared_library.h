#pragma once
#include <string>

namespace orlen {

// Loads a shared library from exactly this path and finds one exported
// function in it. The library stays loaded for the life of the process.
// Returns null and sets `error` (the system's own text) when the library
// cannot be loaded or lacks the function.
void* LoadLibraryFunction(const std::string& path, const char* function, std::string& error);

// Whether the library at this path, loaded as LoadLibraryFunction loads it,
// exports the function: kNoFunction only when it loaded and lacks it.
enum class LibraryLookup { kFound, kCannotLoad, kNoFunction };
LibraryLookup FindLibraryFunction(const std::string& path, const char* function);

}  // namespace orlen
