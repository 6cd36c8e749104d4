#pragma once
// TLS for the scripted test server (OpenSSL through Boost.Asio).
#include <boost/asio/ssl.hpp>

#include <memory>
#include <string>

#include "service/exchange/test_http_server.h"

namespace orlen::testing {

struct TlsFiles {
  std::string certificate_chain;  // PEM
  std::string private_key;        // PEM
};

// The server's side of TLS with this certificate and key.
inline TestHttpServer::Transport Tls(const TlsFiles& files) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain_file(files.certificate_chain);
  context->use_private_key_file(files.private_key, asio::ssl::context::pem);
  return [context](tcp::socket& socket, TestHttpServer& server) {
    asio::ssl::stream<tcp::socket&> stream(socket, *context);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) server.Serve(stream);
    stream.shutdown(ec);
  };
}

}  // namespace orlen::testing
