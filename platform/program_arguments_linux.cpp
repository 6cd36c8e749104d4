/*
 * Copies argv without the program's name; argc must be at least 1.
 */
#include "platform/program_arguments.h"

namespace orlen {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace orlen
