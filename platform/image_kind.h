#pragma once
#include <string>

namespace orlen {

// What processor a library file is built for, so the service can refuse a
// client library it cannot load: 0 unreadable or not a program image, 1 32-bit
// x86, 2 64-bit (x86-64; also IA-64 for Windows images), 3 any other
// processor. Reads Windows PE files (the machine field after the "PE\0\0"
// signature found through the offset at byte 60) and ELF files (class and
// machine of the header).
int ImageKind(const std::string& path);

}  // namespace orlen
