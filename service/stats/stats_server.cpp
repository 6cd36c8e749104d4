#include "service/stats/stats_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/stats/users_text.h"

namespace orlen {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A client gets this long to send its request, and again to take the answer;
// after that its connection is dropped so idle sockets do not pile up.
constexpr std::chrono::seconds kClientTimeout{60};

// The request body is never looked at; this body type reads and drops it.
struct DiscardBody {
  struct value_type {};
  struct reader {
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

std::string ErrorText(const std::string& path, int error) {
  return "Cannot open file \"" + path + "\". " + std::strerror(error);
}

// The whole file, or the errno of the first failure.
int ReadWholeFile(const std::string& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  // Sized from fstat, and read on past that size should the file grow meanwhile.
  bytes.resize(fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      return error;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(used);
  return 0;
}

using RequestParser = http::request_parser<DiscardBody>;
using Response = http::response<http::string_body>;

void SetLimits(RequestParser& parser) {
  // Not boost::none: Boost 1.74 then refuses every body with a length.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

void FillResponse(const RequestParser::value_type& request, const std::string& users_path,
                  Response& response) {
  http::verb method = request.method();
  response.version(request.version());
  response.keep_alive(false);
  if (method == http::verb::get || method == http::verb::head || method == http::verb::post) {
    StatsAnswer answer = IdHTTPServer1CommandGet(users_path);
    response.result(answer.status);
    response.set(http::field::content_type, answer.content_type);
    response.content_length(answer.body.size());
    if (method != http::verb::head) response.body() = std::move(answer.body);
  } else {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET, HEAD, POST");
    response.content_length(0);
  }
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const std::string& users_path)
      : stream_(std::move(socket)), users_path_(users_path) {
    SetLimits(parser_);
  }

  void Start() {
    stream_.expires_after(kClientTimeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->Answer();
                     });
  }

 private:
  void Answer() {
    FillResponse(parser_.get(), users_path_, response_);
    stream_.expires_after(kClientTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  const std::string& users_path_;
  beast::flat_buffer buffer_;
  RequestParser parser_;
  Response response_;
};

}  // namespace

StatsAnswer IdHTTPServer1CommandGet(const std::string& users_path) {
  StatsAnswer answer;
  answer.content_type = "application/json; charset=utf-8";
  struct stat st {};
  if (stat(users_path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    answer.body = "{}";
    return answer;
  }
  std::string bytes;
  if (int error = ReadWholeFile(users_path, bytes); error != 0) {
    answer.status = 500;
    answer.content_type = "text/plain; charset=utf-8";
    answer.body = ErrorText(users_path, error);
    return answer;
  }
  answer.body = UsersTextToBody(bytes);
  return answer;
}

std::optional<std::string> AnswerRequestBytes(std::string_view bytes,
                                              const std::string& users_path) {
  RequestParser parser;
  SetLimits(parser);
  parser.eager(true);
  // As the server's read does: the parser takes what it can, again and again.
  while (!parser.is_done()) {
    beast::error_code ec;
    size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || used == 0) return std::nullopt;  // malformed, or more bytes needed
    bytes.remove_prefix(used);
  }
  Response response;
  FillResponse(parser.get(), users_path, response);
  std::ostringstream out;
  out << response;
  return out.str();
}

struct StatsServer::Impl {
  explicit Impl(std::string path) : users_path(std::move(path)) {}

  void Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Connection>(std::move(socket), users_path)->Start();
      Accept(acceptor);  // also after a failed accept (too many open files)
    });
  }

  std::string users_path;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
};

StatsServer::StatsServer(std::string users_path)
    : impl_(std::make_unique<Impl>(std::move(users_path))) {}

StatsServer::~StatsServer() {
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

void StatsServer::Activate(uint16_t port) {
  if (Active()) throw std::runtime_error("the statistics server is already active");
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  auto open = [&](const tcp::endpoint& endpoint, bool v6_only) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (v6_only) acceptor->set_option(asio::ip::v6_only(true));
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    acceptors.push_back(std::move(acceptor));
  };
  try {
    open(tcp::endpoint(tcp::v4(), port), false);
    {
      // No IPv6 on this system: IPv4 alone is all there is.
      tcp::socket probe(impl_->io);
      beast::error_code ec;
      probe.open(tcp::v6(), ec);
      if (!ec) open(tcp::endpoint(tcp::v6(), port), true);
    }
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("port " + std::to_string(port) + ": " + e.code().message());
  }
  impl_->acceptors = std::move(acceptors);
  for (auto& acceptor : impl_->acceptors) impl_->Accept(*acceptor);
  unsigned count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    impl_->threads.emplace_back([this] {
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (...) {
          // One failed request (out of memory) must not end the server.
        }
      }
    });
  }
}

bool StatsServer::Active() const {
  return !impl_->acceptors.empty();
}

}  // namespace orlen
