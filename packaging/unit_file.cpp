// orlenbridge_unit_file PROGRAM OUTPUT: writes the systemd unit that
// "PROGRAM -install" writes, for the Debian package to ship. A build tool; not
// installed.
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "service/host/registration.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orlenbridge_unit_file /full/path/of/orlenbridge_svc OUTPUT\n");
    return 2;
  }
  try {
    std::ofstream out(argv[2], std::ios::binary);
    out << orlen::UnitFileText(orlen::OrlenbridgeRegistration(argv[1]));
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
