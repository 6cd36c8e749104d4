// Test support: a site's own settings of a registration, set and shown through
// the service control manager, as the Services console or "sc config" would
// (Wine's sc has no "config").
//   service_settings NAME              prints the settings, a line each
//   service_settings NAME KEY=VALUE... sets those (keys as ServiceSettingsText's)
#include <cstdio>
#include <exception>
#include <string>

#include "platform/service_manager_windows.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: service_settings NAME [KEY=VALUE...]\n");
    return 2;
  }
  try {
    if (argc == 2) {
      std::fputs(orlen::ServiceSettingsText(argv[1]).c_str(), stdout);
      return 0;
    }
    std::string lines;
    for (int i = 2; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    orlen::ApplyServiceSettings(argv[1], lines);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_settings: %s\n", e.what());
    return 1;
  }
}
