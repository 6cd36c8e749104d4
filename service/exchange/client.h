#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orlen {

// One HTTP POST to the exchange server and what came back.
struct PostResult {
  // True when the status line, the headers and the whole body arrived without
  // a transport error, whatever the status code (a 404 page is answered).
  bool answered = false;
  // The status code; 500 when no status line arrived.
  int32_t result_code = 500;
  // The reply body bytes as sent (Content-Length, chunked or up to the close);
  // empty when not answered.
  std::string body;
  // The transport's own message when not answered (for diagnosis; the workers'
  // log lines carry only the result code).
  std::string error;
};

// Receive time-out for each wait for data while the reply arrives; there is no
// limit on the reply as a whole.
inline constexpr int kReceiveTimeoutMs = 5000;

struct TransportOptions {
  int receive_timeout_ms = kReceiveTimeoutMs;
  // PEM file of the certificate authorities trusted for https; empty means the
  // system's trusted roots. Only the libcurl transport takes one; the WinHTTP
  // transport always uses the system's roots and throws when it is given one.
  std::string ca_file;
  // For tests: "HOST:PORT:ADDR:PORT2" makes a request to HOST:PORT connect to
  // ADDR:PORT2 instead, keeping the Host header (and, with libcurl, the name
  // checked by TLS; WinHTTP checks the name it connects to).
  std::string connect_to;
};

// The HTTP client of one request. Each request gets a new transport object and
// with it a new connection; a Windows transport can stand beside the libcurl one.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // POST of a JSON body over HTTP/1.0. Transport failures come back as not
  // answered; a client error (a malformed address) throws std::runtime_error.
  virtual PostResult Post(const std::string& url, const std::string& body_bytes) = 0;
};

// The transport of this platform: libcurl with OpenSSL on Linux, WinHTTP on
// Windows.
std::unique_ptr<HttpTransport> NewHttpTransport(const TransportOptions& options = {});

// One request as the workers make it: a new transport with the default options.
// The body bytes go out as given (callers encode them: the code page for the
// login-only bodies, UTF-8 for the upload). May throw std::runtime_error.
PostResult PostJson(const std::string& url, const std::string& body_bytes);

// JSON string escaping of UTF-8 text: '"', '\\' and control characters; '/'
// and non-ASCII characters stay as they are.
std::string JsonEscape(std::string_view utf8);

// The login-only request body {"l":"<login>"} as UTF-8 text, the login
// JSON-escaped; callers convert it with Utf8ToAnsi for the wire.
std::string LoginBody(std::string_view login);

// Parses a decoded reply. Nothing when the text is not valid JSON (never
// throws for that); throws std::runtime_error when it is valid JSON whose top
// level is not an object. A leading UTF-8 byte-order mark is skipped. Members
// are found by exact name with contains()/find(); a missing member differs
// from null; integers within 64 bits are kept exactly.
std::optional<nlohmann::json> ParseJsonObject(std::string_view text);

// The address with any user name and password in front of the host replaced by
// "***", for log lines and error messages.
std::string RedactUrl(std::string_view url);

}  // namespace orlen
