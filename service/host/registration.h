#pragma once
#include <string>
#include <utility>

#include "platform/service_host.h"

namespace orlen {

// How the service registers with the system's service manager. "-install"
// and the unit that the Debian package ships are made from the same, so a
// packaged installation and one registered by hand run the same unit.
inline ServiceRegistration OrlenbridgeRegistration(std::string program_path) {
  return ServiceRegistration{
      .name = "Orlenbridge",
      .description = "ЗУР Контроль доступа - служба обмена (пользователи,события)",
      .depends_on = kFirebirdServerService,
      .program_path = std::move(program_path),
  };
}

}  // namespace orlen
