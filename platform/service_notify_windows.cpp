#include "platform/service_notify.h"

namespace orlen {

// The service control manager takes no text from a service; its state is
// reported by the service host.
void NotifyServiceManager(const std::string&, bool) {}

}  // namespace orlen
