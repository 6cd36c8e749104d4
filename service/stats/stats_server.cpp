#include "service/stats/stats_server.h"

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>
#include <list>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/memory_file.h"
#include "platform/open_files.h"
#include "service/stats/stats_handler.h"

namespace orlen {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// Descriptors left to the rest of the service whatever the load on the port:
// the workers' database and HTTP connections and the files they open.
constexpr long kReservedDescriptors = 128;
// Beyond this many clients at once more would only cost memory (a few
// kilobytes each; the answer itself is shared).
constexpr int kMostConnections = 2048;
constexpr int kFewestConnections = 8;

// Accepting again after the process ran out of descriptors or memory: the
// waiting connection stays queued, and trying at once would only spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Sent to a connection beyond the cap before it is closed.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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

using RequestParser = http::request_parser<DiscardBody>;

void SetLimits(RequestParser& parser) {
  // Not boost::none: Boost 1.74 then refuses every body with a length.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// What goes back for one request: the status line, the headers and a short
// body, then the converted users.txt (none for HEAD and for the methods that
// do not reach the handler).
struct Reply {
  std::string head;
  std::shared_ptr<const MemoryFile> file;
  uint64_t Size() const { return head.size() + (file ? file->Size() : 0); }
};

Reply MakeReply(const RequestParser::value_type& request, StatsHandler& handler) {
  http::verb method = request.method();
  http::response<http::empty_body> response;
  response.version(request.version());
  response.keep_alive(false);
  StatsAnswer answer;
  if (method == http::verb::get || method == http::verb::head || method == http::verb::post) {
    answer = handler.IdHTTPServer1CommandGet();
    response.result(answer.status);
    response.set(http::field::content_type, answer.content_type);
    response.content_length(answer.Size());
  } else {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET, HEAD, POST");
    response.content_length(0);
  }
  std::ostringstream head;
  head << response.base();
  Reply reply{head.str(), nullptr};
  if (method != http::verb::head) {
    reply.head += answer.text;
    reply.file = std::move(answer.file);
  }
  return reply;
}

bool OutOfResources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

int ConnectionCap(long open_file_limit) {
  const long left = open_file_limit - kReservedDescriptors;
  return static_cast<int>(std::clamp<long>(left, kFewestConnections, kMostConnections));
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
  StatsHandler handler(users_path);
  Reply reply = MakeReply(parser.get(), handler);
  return reply.file ? reply.head + reply.file->Read() : reply.head;
}

namespace {

// The server's state. One thread serves every connection: each costs it a
// few system calls, the answer is sent by the system from the memory file,
// and more threads only added hand-overs between them (measured).
struct Server {
  Server(std::string users_path, StatsServerOptions options_in)
      : handler(std::move(users_path)), options(std::move(options_in)), report_timer(io) {}

  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io), pause(io) {}
    tcp::acceptor acceptor;
    asio::steady_timer pause;
  };

  void Accept(Listener& listener);
  void Refuse(tcp::socket& socket);
  // Counts a refused connection, or notes why accepting failed, and writes
  // the journal line when one is due.
  void NoteRefusal(const std::string& accept_error);
  void WriteReport();

  // All of it is used on the server's thread only.
  StatsHandler handler;
  const StatsServerOptions options;
  int max_connections = 0;
  int open_connections = 0;
  int refused = 0;                      // since the last line
  std::string accept_error;             // likewise
  SteadyClock::time_point last_report;  // of the last line
  bool report_due = false;              // report_timer runs

  // Declared after what its handlers use, so that it goes first.
  asio::io_context io{1};
  asio::steady_timer report_timer;
  std::list<Listener> listeners;
  std::thread thread;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server) {
    ++server_.open_connections;
    SetLimits(parser_);
  }
  ~Connection() { --server_.open_connections; }

  void Start() {
    CutOffAt(SteadyClock::now() + server_.options.client_timeout);
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec)
                         self->timer_.cancel();  // gone, malformed or cut off
                       else
                         self->Answer();
                     });
  }

 private:
  // Closes the connection at `when` unless it is done with by then or this is
  // called again. Reset, not closed in order: what the system still holds
  // for the client is dropped, not sent on.
  void CutOffAt(SteadyClock::time_point when) {
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // Moved on or done, also when the time came just before that.
      if (ec || self->done_ || self->timer_.expiry() > SteadyClock::now()) return;
      beast::error_code ignored;
      self->socket_.set_option(asio::socket_base::linger(true, 0), ignored);
      self->socket_.close(ignored);
    });
  }

  void Answer() {
    reply_ = MakeReply(parser_.get(), server_.handler);
    deadline_ =
        SteadyClock::now() + server_.options.client_timeout +
        std::chrono::seconds(reply_.Size() / server_.options.slowest_reader_bytes_per_second);
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
    Send();
  }

  // As much as the socket takes now; then a wait until it takes more. Each
  // wait may last the pause a client may take, all of them together until
  // the answer's deadline.
  void Send() {
    const uint64_t size = reply_.Size();
    while (sent_ < size) {
      uint64_t n = 0;
      bool blocked = false, failed = false;
      if (sent_ < reply_.head.size()) {
        beast::error_code ec;
        n = socket_.send(asio::buffer(reply_.head) + static_cast<size_t>(sent_), 0, ec);
        blocked = ec == asio::error::would_block;
        failed = ec && !blocked;
      } else {
        const uint64_t offset = sent_ - reply_.head.size();
        std::error_code ec = reply_.file->SendTo(socket_.native_handle(), offset, size - sent_, n);
        blocked = ec == std::errc::operation_would_block;
        failed = ec && !blocked;
      }
      if (blocked) {
        CutOffAt(std::min(SteadyClock::now() + server_.options.client_timeout, deadline_));
        socket_.async_wait(tcp::socket::wait_write,
                           [self = shared_from_this()](beast::error_code ec) {
                             if (ec)
                               self->timer_.cancel();  // cut off
                             else
                               self->Send();
                           });
        return;
      }
      if (failed) {
        timer_.cancel();  // the client went away
        return;
      }
      sent_ += n;
    }
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    done_ = true;
    timer_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  Server& server_;
  beast::flat_buffer buffer_;
  RequestParser parser_;
  Reply reply_;
  uint64_t sent_ = 0;
  SteadyClock::time_point deadline_;
  bool done_ = false;  // the whole answer went
};

void Server::Accept(Listener& listener) {
  listener.acceptor.async_accept(io, [this, &listener](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::connection_aborted) {
      Accept(listener);  // that client gave up while it waited
      return;
    }
    if (ec) {
      if (OutOfResources(ec)) NoteRefusal(ec.message());
      listener.pause.expires_after(kAcceptPause);
      listener.pause.async_wait([this, &listener](beast::error_code wait_ec) {
        if (!wait_ec) Accept(listener);
      });
      return;
    }
    if (open_connections >= max_connections) {
      Refuse(socket);
      NoteRefusal("");
    } else {
      std::make_shared<Connection>(std::move(socket), *this)->Start();
    }
    Accept(listener);
  });
}

void Server::Refuse(tcp::socket& socket) {
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  // What the client has sent already is read first, so that closing does not
  // reset the connection before the client has read the refusal.
  char scratch[4096];
  socket.read_some(asio::buffer(scratch), ignored);
  socket.write_some(asio::buffer(kBusyAnswer), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void Server::WriteReport() {
  std::string line = "[Main][ERROR]Statistics server busy, ";
  if (refused > 0)
    line += "connections refused: " + std::to_string(refused) + " (at most " +
            std::to_string(max_connections) + " at once)" + (accept_error.empty() ? "" : "; ");
  if (!accept_error.empty()) line += "accepting paused: " + accept_error;
  refused = 0;
  accept_error.clear();
  last_report = SteadyClock::now();
  if (!options.log) return;
  try {
    options.log(line);
  } catch (...) {
    // The journal cannot be written: the server goes on all the same.
  }
}

void Server::NoteRefusal(const std::string& error) {
  if (error.empty())
    ++refused;
  else
    accept_error = error;
  if (report_due) return;
  const auto next = last_report + options.report_every;
  if (last_report == SteadyClock::time_point() || SteadyClock::now() >= next) {
    WriteReport();
    return;
  }
  // Within the minute of the last line: the count goes into the next one.
  report_due = true;
  report_timer.expires_at(next);
  report_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    report_due = false;
    WriteReport();
  });
}

}  // namespace

struct StatsServer::Impl : Server {
  using Server::Server;
};

StatsServer::StatsServer(std::string users_path, StatsServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(users_path), std::move(options))) {}

StatsServer::~StatsServer() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void StatsServer::Activate(uint16_t port) {
  if (Active()) throw std::runtime_error("the statistics server is already active");
  std::list<Server::Listener> listeners;
  auto open = [&](const tcp::endpoint& endpoint, bool v6_only) {
    tcp::acceptor& acceptor = listeners.emplace_back(impl_->io).acceptor;
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (v6_only) acceptor.set_option(asio::ip::v6_only(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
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
  impl_->max_connections = impl_->options.max_connections > 0 ? impl_->options.max_connections
                                                              : ConnectionCap(OpenFileLimit());
  impl_->listeners = std::move(listeners);
  for (auto& listener : impl_->listeners) impl_->Accept(listener);
  impl_->thread = std::thread([io = &impl_->io] {
    for (;;) {
      try {
        io->run();
        return;
      } catch (...) {
        // One failed request (out of memory) must not end the server.
      }
    }
  });
}

bool StatsServer::Active() const {
  return !impl_->listeners.empty();
}

int StatsServer::MaxConnections() const {
  return impl_->max_connections;
}

}  // namespace orlen
