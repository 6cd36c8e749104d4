/*
 * Ignores SIGPIPE for the whole process and waits on one socket with poll.
 */
#include "platform/sockets.h"

#include <poll.h>

#include <csignal>

namespace orlen {

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

bool WaitReadable(intptr_t socket, int timeout_ms) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  // A hang-up or an error counts too, though only POLLIN is asked for.
  return poll(&p, 1, timeout_ms) > 0;
}

}  // namespace orlen
