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

// Gives the installed service this command line and description (none when
// empty) and leaves
// everything else as the site set it: start type, delayed start, account,
// failure actions, dependencies. Throws ServiceError (kServiceDoesNotExist
// when none is installed; 1072 while one is marked for deletion).
void SetServiceImage(const std::string& name, const ServiceImage& image);

// What a site may set on a registration, as the service control manager
// holds it, in lines "key=value": start (the start type's number), error
// (error control), account, depends (the names joined by "/"), delayed (0 or
// 1), failure (the reset period in seconds, then each action as
// "type:delay_ms", all joined by "/") and failure_flag (0 or 1); what the
// service manager does not report is left out. Empty when no service of that
// name is installed. Throws ServiceError.
std::string ServiceSettingsText(const std::string& name);

// Gives the installed service the settings of such lines (an account without
// its password: one that needs a password must be given it again). Throws
// ServiceError, and std::runtime_error for a line it does not know.
void ApplyServiceSettings(const std::string& name, const std::string& text);

}  // namespace orlen
