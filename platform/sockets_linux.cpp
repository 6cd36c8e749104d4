/*
 * Wraps the POSIX socket calls, setting close-on-exec as each descriptor is made, so no concurrent
 * fork and exec passes it on.
 */
#include "platform/sockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <csignal>

namespace orlen {

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

bool WaitReadable(intptr_t socket, int timeout_ms) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  // poll reports POLLHUP and POLLERR unasked, so a closed peer counts too.
  return poll(&p, 1, timeout_ms) > 0;
}

intptr_t NewSocketNotInherited() {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

intptr_t AcceptNotInherited(intptr_t listener) {
  return accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace orlen
