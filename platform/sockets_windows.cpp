#include "platform/sockets.h"

#include <winsock2.h>

namespace orlen {

// Windows has no SIGPIPE: a write to a closed connection fails by itself.
void IgnoreBrokenPipes() {}

bool WaitReadable(intptr_t socket, int timeout_ms) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0;
}

}  // namespace orlen
