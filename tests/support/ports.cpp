#include "tests/support/ports.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <random>
#include <stdexcept>

namespace orlen::testing {

namespace {

namespace ip = boost::asio::ip;

// Whether a listener on every address of the family takes the port (without
// SO_REUSEADDR, which on Windows would take a port another listener has).
bool Listens(boost::asio::io_context& io, const ip::tcp& family, uint16_t port) {
  ip::tcp::acceptor acceptor(io);
  boost::system::error_code error;
  acceptor.open(family, error);
  if (!error && family == ip::tcp::v6()) acceptor.set_option(ip::v6_only(true), error);
  if (!error) acceptor.bind(ip::tcp::endpoint(family, port), error);
  if (!error) acceptor.listen(16, error);
  return !error;
}

}  // namespace

uint16_t FreePort() {
  boost::asio::io_context io;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<uint16_t>(ports(random));
    if (Listens(io, ip::tcp::v4(), port) && Listens(io, ip::tcp::v6(), port)) return port;
  }
  throw std::runtime_error("no free port");
}

}  // namespace orlen::testing
