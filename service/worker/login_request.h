#pragma once
// The request both sessions begin with: the login-only body, in the code
// page, as the import's user list and the export's last event are asked for.
#include <string>

#include "service/exchange/client.h"
#include "service/worker/outcome.h"

namespace orlen {

// Sets `result` and is Done when the server was reached (whatever it
// answered); fails with the client's message when it was not.
Outcome PostLogin(const std::string& url, const std::string& login, const TransportOptions& options,
                  PostResult& result);

}  // namespace orlen
