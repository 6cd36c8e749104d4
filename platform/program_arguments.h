#pragma once
#include <string>
#include <vector>

namespace orlen {

// The arguments of the command line after the program's name, in UTF-8 as
// every text of the program is. On Windows `argv` holds them in the ANSI
// code page, which cannot hold every name (a folder named in Cyrillic on an
// English system), so they are taken from the command line itself.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace orlen
