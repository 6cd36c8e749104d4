// The WinHTTP transport, the Windows counterpart of the libcurl one: HTTP/1.0,
// the proxy of the settings only, no redirects, no cookies, certificates
// checked against the system's trusted roots and for their revocation.
// WinHTTP's receive time-out is a limit per read, which is the rule itself;
// it is set on the request handle, because Wine's request handles do not take
// it over from the session.
//
// WinHTTP hides the framing of the reply. A body shorter than its
// Content-Length is caught here; a chunked body whose connection closes
// between chunks, and headers cut off before their blank line, come back (in
// Wine's WinHTTP at least) as a complete reply holding what arrived, which is
// never a whole JSON object, so the workers report a format error instead of
// the result code.
//
// The request runs in WinHTTP's asynchronous mode: each step (the sending,
// the headers, each wait for data and each read) is started, and this thread
// waits for its completion in steps of kStopCheckMs, looking at the stop flag
// and the limit on the whole request in between. A request that must end
// early has its handle closed by this same thread, which cancels the step in
// progress. (A synchronous request can be cancelled only from another thread,
// and that thread might close the handle just between two steps, when the
// handle's value may already be another request's.)
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/wide_text_windows.h"
#include "service/exchange/client.h"

namespace orlen {
namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  void Close() {
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_;
};

// What the steps of one request complete with: WinHTTP's callback writes it
// on WinHTTP's threads, then sets the event for the request's thread. It
// holds the request body and the read buffer, since WinHTTP may still finish
// a step into them after a cancelled request has returned; so the request's
// thread and the request handle each hold a reference, the handle's ending
// with its last callback (WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING).
class Steps {
 public:
  explicit Steps(std::string body) : body(std::move(body)), buffer(64 * 1024) {
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  void Release() {
    if (--references_ == 0) delete this;
  }

  HANDLE event;
  DWORD completion = 0;  // the callback status that ended the last step
  DWORD error = 0;       // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD bytes = 0;       // available, or read
  // WINHTTP_CALLBACK_STATUS_FLAG_... of a refused certificate or TLS
  // handshake, reported before the request error.
  DWORD secure_flags = 0;
  std::string body;
  std::vector<char> buffer;

 private:
  ~Steps() { CloseHandle(event); }
  std::atomic<int> references_{2};
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* steps = reinterpret_cast<Steps*>(context);
  if (steps == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      steps->Release();
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      steps->bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      steps->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD))
        steps->secure_flags |= *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      steps->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  steps->completion = status;
  SetEvent(steps->event);
}

constexpr DWORD kNotifications =
    WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
    WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE | WINHTTP_CALLBACK_FLAG_READ_COMPLETE |
    WINHTTP_CALLBACK_FLAG_REQUEST_ERROR | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
    WINHTTP_CALLBACK_FLAG_HANDLES;

std::string ErrorText(DWORD code) {
  // WinHTTP keeps the texts of its own codes.
  return SystemErrorText(code, GetModuleHandleW(L"winhttp.dll"));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes of a user name or password in the address, as bytes (UTF-8).
std::string PercentDecoded(std::wstring_view text) {
  std::string utf8 = WideToUtf8(text), out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '%' && i + 2 < utf8.size() && HexValue(utf8[i + 1]) >= 0 &&
        HexValue(utf8[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(utf8[i + 1]) * 16 + HexValue(utf8[i + 2]));
      i += 2;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  if (bytes.empty()) return {};
  DWORD size = 0;
  auto data = reinterpret_cast<const BYTE*>(bytes.data());
  auto n = static_cast<DWORD>(bytes.size());
  DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(data, n, flags, nullptr, &size);
  std::string out(size, '\0');
  CryptBinaryToStringA(data, n, flags, out.data(), &size);
  out.resize(size);
  return out;
}

// A host name, an IPv4 address or an IPv6 address in brackets; anything else
// in that place is a malformed address (WinHTTP would only fail to resolve it).
bool ValidHost(std::wstring_view host) {
  if (host.empty()) return false;
  if (host.front() == L'[') {
    if (host.size() < 3 || host.back() != L']') return false;
    return host.substr(1, host.size() - 2).find_first_not_of(L"0123456789abcdefABCDEF:.") ==
           std::wstring_view::npos;
  }
  for (wchar_t c : host) {
    bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'-' || c == L'.' || c == L'_' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

struct Address {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query, as written
  std::string user, password;
  bool has_credentials = false;
};

Address ParseAddress(const std::string& url) {
  auto fail = [&url](const std::string& why) {
    return std::runtime_error("HTTP request to " + RedactUrl(url) + " not possible: " + why);
  };
  std::wstring wide = Utf8ToWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength =
      parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    throw fail(wide.empty() ? "no address" : ErrorText(GetLastError()));
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    throw fail("unsupported scheme");
  Address a;
  a.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  if (!ValidHost(a.host)) throw fail("malformed host name");
  a.port = parts.nPort;
  a.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  a.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (a.path.empty()) a.path = L"/";
  if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0) {
    a.has_credentials = true;
    a.user = PercentDecoded(std::wstring_view(parts.lpszUserName, parts.dwUserNameLength));
    a.password = PercentDecoded(std::wstring_view(parts.lpszPassword, parts.dwPasswordLength));
  }
  return a;
}

bool DefaultPort(const Address& a) {
  return a.port == (a.https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
}

// For tests: "HOST:PORT:ADDR:PORT2" connects a request for HOST:PORT to
// ADDR:PORT2 and sends the Host header of the address.
bool ConnectTo(const std::string& rule, const Address& a, std::wstring& host, INTERNET_PORT& port) {
  size_t c1 = rule.find(':'), c2 = rule.find(':', c1 + 1), c3 = rule.rfind(':');
  if (c1 == std::string::npos || c2 == std::string::npos || c3 <= c2) return false;
  if (Utf8ToWide(rule.substr(0, c1)) != a.host ||
      std::stoi(rule.substr(c1 + 1, c2 - c1 - 1)) != a.port)
    return false;
  host = Utf8ToWide(rule.substr(c2 + 1, c3 - c2 - 1));
  port = static_cast<INTERNET_PORT>(std::stoi(rule.substr(c3 + 1)));
  return true;
}

// A certificate's faults as WinHTTP flags them, most telling first.
Failure SecureFailure(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return Failure::kCertificateRevoked;
  if (flags & (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE))
    return Failure::kCertificateUntrusted;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return Failure::kCertificateName;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return Failure::kCertificateExpired;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return Failure::kRevocationUnknown;
  return Failure::kTls;
}

// The reason of a failed step from its error code; with a proxy, a failed
// connect or name is the proxy's.
Failure FailureOf(DWORD code, DWORD secure_flags, bool proxy) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return Failure::kTimeout;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return proxy ? Failure::kProxy : Failure::kRefused;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return proxy ? Failure::kProxy : Failure::kHostNotFound;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return Failure::kCertificateExpired;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return Failure::kCertificateName;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return Failure::kCertificateUntrusted;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return Failure::kCertificateRevoked;
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return Failure::kRevocationUnknown;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
      return SecureFailure(secure_flags);
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return Failure::kProxy;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
      return Failure::kBroken;
    default:
      return Failure::kNone;
  }
}

// The names of the flags set, for the message (Wine has no texts for
// WinHTTP's codes, and the code alone does not say which check failed).
std::string SecureFlagsText(DWORD flags) {
  static const struct {
    DWORD flag;
    const char* name;
  } names[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation not checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "unknown authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name mismatch"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "date invalid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "wrong usage"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "security channel error"},
  };
  std::string out;
  for (const auto& n : names)
    if (flags & n.flag) out += (out.empty() ? "" : ", ") + std::string(n.name);
  return out;
}

// A step that failed: the transport's message and its reason.
struct Failed {
  std::string text;
  Failure failure = Failure::kNone;
};

class WinHttpTransport : public HttpTransport {
 public:
  explicit WinHttpTransport(const TransportOptions& options) : options_(options) {}

  PostResult Post(const std::string& url, const std::string& body_bytes) override {
    if (!options_.ca_file.empty())
      throw std::runtime_error(
          "a file of certificate authorities is not supported here; "
          "the system's trusted roots are used");
    const Address a = ParseAddress(url);
    const int64_t limit_ms = options_.request_limit_ms > 0 ? options_.request_limit_ms
                                                           : RequestLimitMs(body_bytes.size());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // Revocation fails soft, as Windows' browsers have it: when it could not
    // be checked (no revocation server named or reachable; Wine reports only
    // a failed handshake then), the request is made again without that check,
    // every other check kept. A revoked certificate fails.
    PostResult result = Attempt(url, a, body_bytes, limit_ms, deadline, a.https);
    if (a.https && !result.answered &&
        (result.failure == Failure::kRevocationUnknown || result.failure == Failure::kTls))
      result = Attempt(url, a, body_bytes, limit_ms, deadline, false);
    return result;
  }

 private:
  PostResult Attempt(const std::string& url, const Address& a, const std::string& body_bytes,
                     int64_t limit_ms, Clock::time_point deadline, bool check_revocation) {
    PostResult result;
    auto failed = [&result](Failed why) {
      result.error = std::move(why.text);
      result.failure = why.failure;
      return result;
    };
    auto failed_with = [&](DWORD code) {
      return failed({ErrorText(code), FailureOf(code, 0, false)});
    };
    // No proxy, the machine's WinHTTP proxy (netsh winhttp), or the one named.
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy_name;
    const std::string& p = options_.proxy;
    if (p == "system") {
      access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    } else if (!p.empty() && p != "none") {
      std::optional<std::string> host_port = ProxyHostPort(p);
      if (!host_port) throw ProxySettingError(url, p);
      access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      proxy_name = Utf8ToWide(*host_port);
    }
    const bool proxy = access != WINHTTP_ACCESS_TYPE_NO_PROXY;
    Handle session(WinHttpOpen(nullptr, access,
                               proxy_name.empty() ? WINHTTP_NO_PROXY_NAME : proxy_name.c_str(),
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session.get())
      throw std::runtime_error("HTTP client could not be created: " + ErrorText(GetLastError()));
    // TLS 1.2 and 1.3 where the system has it; older systems keep their default.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
    }

    std::wstring connect_host = a.host;
    INTERNET_PORT connect_port = a.port;
    bool redirected = !options_.connect_to.empty() &&
                      ConnectTo(options_.connect_to, a, connect_host, connect_port);
    Handle connection(WinHttpConnect(session.get(), connect_host.c_str(), connect_port, 0));
    if (!connection.get()) return failed_with(GetLastError());

    const wchar_t* no_types[] = {nullptr};
    Handle request(WinHttpOpenRequest(
        connection.get(), L"POST", a.path.c_str(), L"HTTP/1.0", WINHTTP_NO_REFERER, no_types,
        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
            (a.https ? WINHTTP_FLAG_SECURE : 0)));
    if (!request.get()) return failed_with(GetLastError());
    HINTERNET r = request.get();

    // The steps' state, with this thread's reference and, once the callback
    // is in place, the handle's.
    Steps* steps = new Steps(body_bytes);
    struct Reference {
      Steps* steps;
      bool handle_holds_one = false;
      ~Reference() {
        if (!handle_holds_one) steps->Release();
        steps->Release();
      }
    } reference{steps};
    auto context = reinterpret_cast<DWORD_PTR>(steps);
    if (!WinHttpSetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(r, OnStatus, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK)
      return failed_with(GetLastError());
    reference.handle_holds_one = true;
    // Declared after the reference: the request handle closes first, so a
    // cancelled step completes into the steps' buffers while they live.
    struct CloseFirst {
      Handle& request;
      ~CloseFirst() { request.Close(); }
    } close_first{request};

    // Resolving and connecting have the limit of the libcurl side's connect;
    // every send and every read of the body waits at most the receive
    // time-out. The wait for
    // the status line and headers has a limit of its own, for all of them
    // together: given the same value, a server that never answers fails after
    // it, while headers that take longer as a whole, trickling in, would fail
    // too (a server sends its headers at once).
    int timeout = options_.receive_timeout_ms;
    WinHttpSetTimeouts(r, kConnectTimeoutMs, kConnectTimeoutMs, timeout, timeout);
    DWORD headers_timeout = static_cast<DWORD>(timeout);
    WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_timeout,
                     sizeof headers_timeout);
    DWORD features =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // The server's certificate is checked for revocation too.
    if (check_revocation) {
      DWORD revocation = WINHTTP_ENABLE_SSL_REVOCATION;
      WinHttpSetOption(r, WINHTTP_OPTION_ENABLE_FEATURE, &revocation, sizeof revocation);
    }

    std::wstring headers =
        L"Content-Type: application/json\r\nConnection: keep-alive\r\nKeep-Alive: 300\r\n";
    if (a.has_credentials)
      headers += L"Authorization: Basic " + Utf8ToWide(Base64(a.user + ":" + a.password)) + L"\r\n";
    if (redirected)
      headers +=
          L"Host: " + a.host + (DefaultPort(a) ? L"" : L":" + std::to_wstring(a.port)) + L"\r\n";
    if (!WinHttpAddRequestHeaders(r, headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return failed_with(GetLastError());

    // Runs one step: `start` begins it; then waits for its completion. The
    // text of its failure, or nothing; a stop or the limit ends the request.
    auto reason_of = [&](DWORD code) {
      const Failure failure = FailureOf(code, steps->secure_flags, proxy);
      if (failure == Failure::kTimeout) return Failed{NoDataText(), failure};
      std::string text = ErrorText(code);
      if (steps->secure_flags != 0) text += " (" + SecureFlagsText(steps->secure_flags) + ")";
      return Failed{text, failure};
    };
    auto step = [&](DWORD done, auto start) -> std::optional<Failed> {
      steps->completion = 0;
      if (!start()) return reason_of(GetLastError());
      for (;;) {
        if (options_.stop && options_.stop->load()) return Failed{"stopped", Failure::kStopped};
        if (Clock::now() >= deadline)
          return Failed{"not complete after " + std::to_string(limit_ms) + " ms",
                        Failure::kTimeout};
        if (WaitForSingleObject(steps->event, kStopCheckMs) == WAIT_OBJECT_0) break;
      }
      if (steps->completion == done) return std::nullopt;
      return reason_of(steps->error);
    };
    const Failed too_large{"reply larger than " + std::to_string(kLargestReplyBytes) + " bytes",
                           Failure::kTooLarge};

    auto size = static_cast<DWORD>(steps->body.size());
    if (auto why = step(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, [&] {
          return WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, steps->body.data(), size,
                                    size, context);
        }))
      return failed(*why);
    if (auto why = step(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE,
                        [&] { return WinHttpReceiveResponse(r, nullptr); }))
      return failed(*why);

    DWORD status = 0, length = sizeof status;
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &length,
                             WINHTTP_NO_HEADER_INDEX))
      return failed_with(GetLastError());
    result.result_code = static_cast<int32_t>(status);
    // An announced length above the limit ends the request before its body.
    const std::optional<uint64_t> announced = ContentLength(r);
    if (announced && *announced > static_cast<uint64_t>(kLargestReplyBytes))
      return failed(too_large);

    std::string body;
    for (;;) {
      if (auto why = step(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE,
                          [&] { return WinHttpQueryDataAvailable(r, nullptr); }))
        return failed(*why);
      if (steps->bytes == 0) break;
      const auto wanted = static_cast<DWORD>(std::min<size_t>(steps->bytes, steps->buffer.size()));
      if (auto why = step(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, [&] {
            return WinHttpReadData(r, steps->buffer.data(), wanted, nullptr);
          }))
        return failed(*why);
      if (steps->bytes == 0) break;
      if (body.size() + steps->bytes > static_cast<size_t>(kLargestReplyBytes))
        return failed(too_large);
      body.append(steps->buffer.data(), steps->bytes);
    }
    // A connection that closes before the announced length is a broken reply;
    // WinHTTP takes such an end for the end of the body.
    if (announced && body.size() < *announced)
      return failed({"connection closed inside the reply body", Failure::kBroken});
    result.answered = true;
    result.body = std::move(body);
    return result;
  }

  std::string NoDataText() const {
    return "no data for " + std::to_string(options_.receive_timeout_ms) + " ms";
  }

  // The Content-Length of the reply, unless it has none or is chunked.
  static std::optional<uint64_t> ContentLength(HINTERNET r) {
    wchar_t coding[64];
    DWORD size = sizeof coding;
    if (WinHttpQueryHeaders(r, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                            coding, &size, WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    wchar_t text[32];
    size = sizeof text;
    if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                             &size, WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    try {
      return std::stoull(WideToUtf8(text));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  TransportOptions options_;
};

}  // namespace

std::unique_ptr<HttpTransport> NewHttpTransport(const TransportOptions& options) {
  return std::make_unique<WinHttpTransport>(options);
}

}  // namespace orlen
