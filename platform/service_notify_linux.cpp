/*
 * Opens a datagram socket for each message and closes it again, so no state is kept between calls.
 */
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace orlen {

// One datagram to the socket named in NOTIFY_SOCKET ("@" starts an abstract
// name).
void NotifyServiceManager(const std::string& message, bool may_drop) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(name);
  // A name that would fill sun_path completely is given up, not cut.
  if (len >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, name, len);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The address length ends with the name's last byte: in an abstract name every byte counts, so
  // trailing zeros would name another socket.
  sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | (may_drop ? MSG_DONTWAIT : 0),
         reinterpret_cast<sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  close(fd);
}

}  // namespace orlen
