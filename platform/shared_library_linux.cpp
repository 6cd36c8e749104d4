/*
 * Opens a library by path with dlopen and finds a function with dlsym; RTLD_NOW makes unresolved
 * functions fail the load, not a later call.
 */
#include <dlfcn.h>

#include "platform/shared_library.h"

namespace orlen {

void* LoadLibraryFunction(const std::string& path, const char* function, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when read, so one call is kept and tested.
    const char* why = dlerror();
    error = why != nullptr ? why : path + ": cannot be loaded";
    return nullptr;
  }
  void* found = dlsym(library, function);
  if (found == nullptr) error = path + ": no function " + function;
  return found;
}

LibraryLookup FindLibraryFunction(const std::string& path, const char* function) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return LibraryLookup::kCannotLoad;
  return dlsym(library, function) != nullptr ? LibraryLookup::kFound : LibraryLookup::kNoFunction;
}

}  // namespace orlen
