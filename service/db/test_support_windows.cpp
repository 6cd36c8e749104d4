// Whether the Firebird server answers on its port, with Winsock: the Windows
// tests run under Wine and reach the server of the machine they run on.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "service/db/test_support.h"

namespace orlen::db::testing {

namespace {

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock does not start");
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool ServerRunning() {
  StartWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in address = Loopback(3050);
  const bool up = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return up;
}

}  // namespace orlen::db::testing
