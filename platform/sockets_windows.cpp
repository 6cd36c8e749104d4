#include "platform/sockets.h"

#include <winsock2.h>

namespace orlen {

// Windows has no SIGPIPE: a write to a closed connection fails by itself.
void IgnoreBrokenPipes() {}

bool WaitReadable(intptr_t socket, int timeout_ms) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms) > 0;
}

namespace {

intptr_t NotInherited(SOCKET s) {
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<intptr_t>(s);
}

}  // namespace

intptr_t NewSocketNotInherited() {
  return NotInherited(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

intptr_t AcceptNotInherited(intptr_t listener) {
  return NotInherited(accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}

}  // namespace orlen
