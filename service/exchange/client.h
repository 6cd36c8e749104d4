#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orlen {

// Why a request was not answered, as far as the transport can tell; the
// workers' log lines name it after the result code.
enum class Failure {
  kNone,  // answered, or nothing more is known
  kRefused,
  kHostNotFound,
  kTimeout,  // the connect, a wait for data or the whole request
  kCertificateUntrusted,
  kCertificateExpired,  // or not yet valid
  kCertificateName,
  kCertificateRevoked,
  kRevocationUnknown,  // the revocation server could not be asked
  kTls,                // the TLS handshake failed otherwise
  kProxy,
  kTooLarge,  // more than kLargestReplyBytes
  kBroken,    // the connection closed or broke inside the reply, or no HTTP came
  kStopped,
};

// The short text of a failure ("connection refused", "certificate expired or
// not yet valid", ...); empty for kNone.
std::string FailureText(Failure failure);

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
  // log lines carry the result code and the failure's text).
  std::string error;
  Failure failure = Failure::kNone;
};

// The text a worker records for a request that was not answered: its
// result-code text ("Http ResultCode=", "LEID HTTP-request ResultCode=") and
// the code, then the failure's text in parentheses when the transport knows
// it.
std::string NotAnsweredText(std::string_view result_code_text, const PostResult& result);

// Receive time-out for each wait for data while the reply arrives.
inline constexpr int kReceiveTimeoutMs = 5000;

// The limit on resolving the host and opening the connection (with TLS, its
// handshake as well on libcurl): WinHTTP's own default for the connect, which
// a system's TCP connect attempts stay well within.
inline constexpr int kConnectTimeoutMs = 60000;

// A request as a whole, from the connect to the reply's last byte, may take
// as long as the largest reply a site can have and the request's own body
// take over a slow link, and no longer: a server or proxy that sends a byte
// now and then, each within the receive time-out, cannot hold a worker for
// ever. The largest reply is a user list of 130,000 users at 250 bytes each
// (Cyrillic names in UTF-8, several keys, a long division name), ten times
// a large site's; the slow link moves 64 KiB/s (512 kbit/s). That gives
// 512 s for the login-only requests, and an upload of 10,000 events
// (1.3 MB) 21 s more. A reply body larger than kLargestReplyBytes is not
// read on: the request fails as not answered (kTooLarge), so that memory
// stays bounded whatever a server sends.
inline constexpr int64_t kLargestReplyBytes = int64_t{32} << 20;
inline constexpr int64_t kSlowLinkBytesPerSecond = int64_t{64} << 10;

// The limit on a whole request whose body has `body_bytes` bytes.
int64_t RequestLimitMs(size_t body_bytes);

// How often a request in progress looks at its stop flag and its limit.
inline constexpr int kStopCheckMs = 100;

struct TransportOptions {
  int receive_timeout_ms = kReceiveTimeoutMs;
  // The limit on the whole request; 0: RequestLimitMs of the body. A request
  // that reaches it fails as one whose read timed out does.
  int64_t request_limit_ms = 0;
  // When given, a request in progress ends within kStopCheckMs of its
  // becoming true, not answered (another thread sets it; a worker passes
  // its termination flag). It must outlive the request.
  const std::atomic<bool>* stop = nullptr;
  // PEM file of the certificate authorities trusted for https; empty means the
  // system's trusted roots. Only the libcurl transport takes one; the WinHTTP
  // transport always uses the system's roots and throws when it is given one.
  std::string ca_file;
  // The proxy: "" or "none" for none (the environment's proxy variables are
  // ignored); "system" for the machine's (WinHTTP's own setting on Windows,
  // set with netsh winhttp; the http_proxy, https_proxy and no_proxy
  // variables of the service's environment on Linux); or "http://HOST:PORT".
  // Anything else throws std::runtime_error at the request.
  std::string proxy;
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

// The client error of a proxy setting that ProxyHostPort does not take.
std::runtime_error ProxySettingError(const std::string& url, const std::string& proxy);

// "HOST:PORT" of a proxy setting "http://HOST:PORT" (a final "/" allowed);
// nothing for anything else.
std::optional<std::string> ProxyHostPort(std::string_view setting);

// The transport of this platform: libcurl with OpenSSL on Linux, WinHTTP on
// Windows.
std::unique_ptr<HttpTransport> NewHttpTransport(const TransportOptions& options = {});

// One request as the workers make it: a new transport with `options`. The body
// bytes go out as given (callers encode them: the code page for the
// login-only bodies, UTF-8 for the upload). May throw std::runtime_error.
PostResult PostJson(const std::string& url, const std::string& body_bytes,
                    const TransportOptions& options = {});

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
