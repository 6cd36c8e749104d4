#pragma once
// The Windows Installer package's dealings with a registration that exists
// already (packaging/windows/msi_actions.cpp): an installation takes it over,
// an upgrade and a repair update it, and a rollback gives it back as it was.
// Windows only.
#include <optional>
#include <string>

namespace orlen {

// What the service control manager runs for an installed service and the
// description it shows.
struct ServiceImage {
  std::string command_line;  // the "binary path", as given (Install quotes the program)
  std::string description;   // UTF-8; empty when it has none
};

// The command line that ServiceManager::Install registers for this program.
std::string ServiceCommandLine(const std::string& program_path);

// The image of the installed service of that name; nothing when none is
// installed. Throws ServiceError.
std::optional<ServiceImage> InstalledServiceImage(const std::string& name);

// Gives the installed service this command line and description and leaves
// everything else as the site set it: start type, delayed start, account,
// failure actions, dependencies. Throws ServiceError (kServiceDoesNotExist
// when none is installed; 1072 while one is marked for deletion).
void SetServiceImage(const std::string& name, const ServiceImage& image);

}  // namespace orlen
