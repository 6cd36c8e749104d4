#pragma once
// Command line and fault settings of the exchange simulator.
#include <optional>
#include <string>
#include <vector>

namespace orlen::sim {

// The three kinds of request the exchange server tells apart.
enum class RequestKind { kImport, kLastEvent, kUpload, kOther };

const char* KindName(RequestKind kind);

// How the simulator misbehaves. The command line sets them; a control file,
// when given and not empty, replaces them at every request.
struct Faults {
  std::optional<RequestKind> only;      // faults apply to this kind of request only
  int delay_ms = 0;                     // wait before the reply
  int status = 0;                       // status code instead of the normal one
  bool garbage = false;                 // body "{not json": has a brace, is not JSON
  bool plain_text = false;              // body without any "{"
  bool html = false;                    // body an HTML error page (text/html), as a proxy sends
  bool non_object = false;              // body is a JSON list
  bool no_i = false;                    // last-event and upload replies without "i"
  bool no_d = false;                    // import reply without "d"
  std::optional<std::string> answer_i;  // JSON text put into "i" instead of the highest id
  bool hang = false;                    // read the request, never answer
  bool close_mid_body = false;          // announce the whole body, send half, close
  int big_body_mb = 0;                  // this many MiB of blank lines in front of the body
  int trickle_ms = 0;                   // pause between pieces of the reply
  int trickle_bytes = 64;               // size of those pieces
  bool chunked = false;                 // chunked transfer coding instead of Content-Length
  bool no_length = false;               // neither: the body ends with the connection

  bool AppliesTo(RequestKind kind) const { return !only || *only == kind; }
};

struct Options {
  std::string bind = "127.0.0.1";
  int port = 8090;  // 0: a free port, printed on the first line of stdout
  std::string users_file;
  std::string events_file;
  std::string import_path = "/import";
  std::string export_path = "/export";
  std::string control_file;
  // One line per answer, in the order given: "last-event <reply>" or
  // "upload <records> <records new to the simulator> <reply>".
  std::string answer_log;
  bool verbose = false;
  bool store_uploads = true;
  Faults faults;
  bool help = false;
};

// Throws std::invalid_argument with a message for the user.
Options ParseCommandLine(const std::vector<std::string>& args);

// Fault options as in the command line, separated by blanks or line breaks;
// "#" starts a comment to the end of the line. Throws std::invalid_argument.
Faults ParseFaults(const std::string& text);

extern const char kUsage[];

}  // namespace orlen::sim
