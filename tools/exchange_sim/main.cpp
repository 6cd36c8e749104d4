// orlenbridge_exchange_sim: a stand-in for the exchange server, for tests, the
// demo and commissioning before the real server is reachable.
// Boost 1.74 Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/sockets.h"
#include "tools/exchange_sim/exchange.h"
#include "tools/exchange_sim/sim_options.h"

namespace orlen::sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

const char kProgram[] = "orlenbridge_exchange_sim";

// Each connection runs in its own thread, so the lock keeps a text of several lines in one piece.
// Run writes its start-up errors without it, because no other thread exists yet.
std::mutex output_mutex;

// Flushes each time, because output to a pipe is otherwise buffered and a parent process waiting
// for the port line would not see it.
void Print(std::ostream& out, const std::string& text) {
  std::lock_guard lock(output_mutex);
  out << text << std::flush;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One instance serves all connection threads. options_ is only read after construction; whatever
// varies per request lives in local copies.
class Server {
 public:
  explicit Server(const Options& options) : options_(options), exchange_(options) {}

  // Handles one request per connection: choose the faults, build the reply, spoil its body, print
  // it, then delay, hang or send.
  void ServeConnection(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast limits request bodies to 1 MiB by default; a larger upload would fail in the read and
    // get no reply.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    const auto& request = parser.get();
    std::string target(request.target());
    // Without a "?", find returns npos and substr keeps the whole target; "/export?x=1" becomes
    // "/export".
    std::string path = target.substr(0, target.find('?'));

    Faults faults = options_.faults;
    SimReply reply;
    std::string control_problem = CurrentFaults(faults);
    if (!control_problem.empty()) {
      reply.status = 500;
      reply.body = nlohmann::json{{"error", control_problem}}.dump();
      reply.note = control_problem;
      Print(std::cerr, std::string(kProgram) + ": " + control_problem + "\n");
    } else if (request.method() != http::verb::post) {
      reply.status = 405;
      reply.content_type = "text/html";
      reply.body =
          "<html><body><h1>Method Not Allowed</h1><p>The exchange takes POST "
          "only.</p></body></html>";
      reply.note = "not POST";
    } else {
      reply = exchange_.Handle(path, request.body());
      ApplyBodyFaults(faults, reply);
    }
    // The kind is known only once the reply exists, so the delay, hang and sending faults are
    // filtered here. Requests of kind kOther are spared even without --only.
    bool faulty = reply.kind != RequestKind::kOther && faults.AppliesTo(reply.kind);
    if (!faulty) faults = Faults{};
    if (!reply.warning.empty())
      Print(std::cerr, std::string(kProgram) + ": " + reply.warning + "\n");
    // Printed before the delay and the hang, so a request that is never answered still shows up.
    if (options_.verbose) PrintExchange(socket, request, reply);
    if (faults.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(faults.delay_ms));
    if (faults.hang) {
      // Returning at once would close the socket, and the client would see a dropped connection
      // instead of silence.
      WaitForClose(socket, -1);
      return;
    }
    Send(socket, reply, faults);
    // Marks the end of a body sent without a length, and makes a body cut in half visible to the
    // client at once.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Let the client read the rest before the socket goes away.
    WaitForClose(socket, 10000);
  }

 private:
  // The faults of the control file, when it names any; a message when it
  // cannot be read or holds something else.
  std::string CurrentFaults(Faults& faults) {
    if (options_.control_file.empty()) return {};
    std::ifstream in(options_.control_file, std::ios::binary);
    // A missing file is no error: the faults of the command line stay in force.
    if (!in) return {};
    std::ostringstream text;
    // An empty file only sets failbit on text; str() then gives an empty string and nothing is
    // replaced.
    text << in.rdbuf();
    try {
      std::string content = text.str();
      Faults from_file = ParseFaults(content);
      std::istringstream words(content);
      std::string word;
      bool any = false;
      while (!any && words >> word) any = word[0] != '#';
      // Replaces the whole set instead of merging: with --status 503 on the command line, a file
      // holding "--delay-ms 0" brings normal replies.
      if (any) faults = from_file;
      return {};
    } catch (const std::exception& e) {
      return "control file " + options_.control_file + ": " + e.what();
    }
  }

  // Reads and drops what the client still sends until it closes, fails, or
  // stays silent for timeout_ms (-1: no limit).
  static void WaitForClose(tcp::socket& socket, int timeout_ms) {
    char scratch[4096];
    beast::error_code ec;
    // The limit starts anew with each wait, so it bounds silence, not the total time. receive
    // returns 0 on a close or an error, which ends the loop.
    while (orlen::WaitReadable(socket.native_handle(), timeout_ms) &&
           socket.receive(asio::buffer(scratch), 0, ec) > 0) {
    }
  }

  static bool Write(tcp::socket& socket, std::string_view bytes) {
    beast::error_code ec;
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Writes the head by hand, so it can announce a length the body does not keep. Only the body is
  // sent in pieces.
  static void Send(tcp::socket& socket, const SimReply& reply, const Faults& f) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                       "\r\nContent-Type: " + reply.content_type + "\r\n";
    // chunked wins when no_length is set as well.
    if (f.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!f.no_length) {
      // Uses the full size, before the cut below: with --close-mid-body, {"d":[]} is announced as
      // 8 bytes and 4 are sent.
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!Write(socket, head)) return;
    std::string_view body = reply.body;
    if (f.close_mid_body) body = body.substr(0, body.size() / 2);
    // trickle_bytes counts only together with trickle_ms; otherwise pieces are 65536 bytes. A
    // piece of 0 would never advance the loop, hence the minimum of 1 in the option.
    size_t piece = f.trickle_ms > 0 ? static_cast<size_t>(f.trickle_bytes) : size_t{1} << 16;
    for (size_t at = 0; at < body.size(); at += piece) {
      if (f.trickle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.trickle_ms));
      std::string_view part = body.substr(at, piece);
      std::string bytes(part);
      if (f.chunked) {
        std::ostringstream size;
        // Chunk sizes are hexadecimal: a piece of 64 bytes starts with "40".
        size << std::hex << part.size();
        bytes = size.str() + "\r\n" + bytes + "\r\n";
      }
      if (!Write(socket, bytes)) return;
    }
    // The empty chunk ends a chunked body. Leaving it out is what tells the client that a halved
    // body is incomplete.
    if (f.chunked && !f.close_mid_body) Write(socket, "0\r\n\r\n");
  }

  void PrintExchange(const tcp::socket& socket, const http::request<http::string_body>& request,
                     const SimReply& reply) {
    std::ostringstream out;
    beast::error_code ec;
    // With ec a client that has already gone yields a default endpoint instead of an exception.
    auto peer = socket.remote_endpoint(ec);
    out << "> " << request.method_string() << " " << request.target() << " from "
        << peer.address().to_string() << ":" << peer.port() << " (" << KindName(reply.kind)
        << ")\n";
    for (const auto& field : request)
      out << "> " << field.name_string() << ": " << field.value() << "\n";
    out << "> " << DecodeRequestBody(request.body()) << "\n";
    // Shortens the printout only; the reply itself is sent in full.
    std::string shown = reply.body.size() > 2000 ? reply.body.substr(0, 2000) + "..." : reply.body;
    out << "< " << reply.status << " " << shown << "\n";
    if (!reply.note.empty()) out << "  " << reply.note << "\n";
    if (!reply.warning.empty()) out << "  " << reply.warning << "\n";
    Print(std::cout, out.str());
  }

  Options options_;
  Exchange exchange_;
};

// Exit codes: 0 after --help, 2 for a bad option or a failed set-up of the server, 1 when the
// address cannot be listened on.
int Run(int argc, char** argv) {
  Options options;
  try {
    options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  orlen::IgnoreBrokenPipes();
  std::unique_ptr<Server> server;
  try {
    // Built before the port is opened, so a bad user file ends the process before any port is
    // printed.
    server = std::make_unique<Server>(options);
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    // make_address takes numeric addresses only; a host name throws and ends in the message below.
    tcp::endpoint endpoint(asio::ip::make_address(options.bind),
                           static_cast<uint16_t>(options.port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": cannot listen on " << options.bind << ":" << options.port << ": "
              << e.what() << "\n";
    return 1;
  }
  // Asks the socket, because options.port may be 0. The acceptor already listens, so whoever reads
  // the printed port can connect at once.
  int port = acceptor.local_endpoint().port();
  std::string base = "http://" + options.bind + ":" + std::to_string(port);
  Print(std::cout, std::to_string(port) + "\n" + "import " + base + options.import_path +
                       "  export " + base + options.export_path + "\n");
  for (;;) {
    tcp::socket socket(io);
    beast::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    // A thread per connection keeps a hanging or slow reply from blocking the others. The
    // reference to server stays valid because the loop never ends; mutable allows s to be moved
    // out.
    std::thread([&server, s = std::move(socket)]() mutable {
      try {
        server->ServeConnection(std::move(s));
      } catch (const std::exception& e) {
        Print(std::cerr, std::string(kProgram) + ": " + e.what() + "\n");
      }
    }).detach();
  }
}

}  // namespace
}  // namespace orlen::sim

int main(int argc, char** argv) {
  return orlen::sim::Run(argc, argv);
}
