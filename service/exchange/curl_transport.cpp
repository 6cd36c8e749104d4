// The libcurl transport. libcurl has no time-out per read, so a progress
// callback aborts the transfer when nothing has moved for the receive time-out
// once the connection is open; the connect itself keeps libcurl's own limit.
// The transfer runs on a multi handle that is polled in steps of
// kStopCheckMs, so that a stop and the limit on the whole request end it
// between two steps, however seldom the server sends anything. No exception
// may leave a callback into libcurl's C code: each body catches everything,
// and a failure there (memory) aborts the transfer.
#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "service/exchange/client.h"

namespace orlen {
namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  std::chrono::milliseconds timeout{kReceiveTimeoutMs};
  std::string body;
  bool connected = false;
  curl_off_t sent = 0;
  Clock::time_point last_activity;
  bool timed_out = false;
  // Set by the blank line after the headers; libcurl takes a connection that
  // closes inside the headers for a complete reply, we do not.
  bool headers_complete = false;
  // The reply passed kLargestReplyBytes, by its announced length or by what
  // came; the transfer was aborted.
  bool too_large = false;
  bool out_of_memory = false;

  void Touch() { last_activity = Clock::now(); }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > static_cast<size_t>(kLargestReplyBytes)) {
    t->too_large = true;
    return 0;
  }
  try {
    t->body.append(data, n);
  } catch (...) {
    t->out_of_memory = true;
    return 0;
  }
  t->Touch();
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->headers_complete = line == "\r\n" || line == "\n";
  if (t->headers_complete) {
    // An announced length above the limit ends the request before its body.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > kLargestReplyBytes) {
      t->too_large = true;
      return 0;
    }
  }
  t->Touch();
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connected) {
    curl_off_t connect_us = 0;
    curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connect_us);
    if (connect_us <= 0) return 0;
    t->connected = true;
    t->Touch();
  }
  if (ulnow != t->sent) {
    t->sent = ulnow;
    t->Touch();
    return 0;
  }
  if (Clock::now() - t->last_activity >= t->timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

// Errors of the caller's making rather than of the network.
bool IsClientError(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return true;
    default:
      return false;
  }
}

// The reason of a failed transfer, from libcurl's code and, for a refused
// certificate, OpenSSL's verdict on it.
Failure FailureOf(CURL* c, CURLcode code, bool proxy) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure::kProxy;
    case CURLE_COULDNT_RESOLVE_HOST:
      return Failure::kHostNotFound;
    case CURLE_COULDNT_CONNECT:  // to the proxy, or the proxy's tunnel refused
      return proxy ? Failure::kProxy : Failure::kRefused;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verdict = X509_V_OK;
      curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verdict);
      switch (verdict) {
        // The chain holds; libcurl's own name check, after OpenSSL's, refused
        // the name (it leaves "unspecified" as the verdict).
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return Failure::kCertificateName;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          return Failure::kCertificateExpired;
        case X509_V_ERR_CERT_REVOKED:
          return Failure::kCertificateRevoked;
        default:
          return Failure::kCertificateUntrusted;
      }
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Failure::kTls;
    case CURLE_PROXY:
      return Failure::kProxy;
    case CURLE_FILESIZE_EXCEEDED:
      return Failure::kTooLarge;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return Failure::kBroken;
    default:
      return Failure::kNone;
  }
}

class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(const TransportOptions& options) : options_(options) {}

  PostResult Post(const std::string& url, const std::string& body_bytes) override {
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw std::runtime_error("HTTP client could not be created");
    curl_slist* headers = nullptr;
    for (const char* h :
         {"Content-Type: application/json", "Connection: keep-alive", "Keep-Alive: 300"}) {
      headers = curl_slist_append(headers, h);
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                            &curl_slist_free_all);
    curl_slist* connect_to = nullptr;
    if (!options_.connect_to.empty()) {
      connect_to = curl_slist_append(nullptr, options_.connect_to.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_list(connect_to,
                                                                             &curl_slist_free_all);

    Transfer t;
    t.curl = curl.get();
    t.timeout = std::chrono::milliseconds(options_.receive_timeout_ms);
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body_bytes.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_bytes.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // The proxy of the settings only, unless they name the environment's; no
    // redirects; no cookies (the cookie engine stays off on a fresh handle).
    const bool proxy = SetProxy(c, url);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLargestReplyBytes));

    const int64_t limit_ms = options_.request_limit_ms > 0 ? options_.request_limit_ms
                                                           : RequestLimitMs(body_bytes.size());
    const Ending ending = Perform(c, limit_ms);
    const CURLcode code = ending.code;
    std::string message = error[0] ? error : curl_easy_strerror(code);
    curl_off_t connect_us = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_us);
    // After a connection was made the same codes mean a server that does not
    // speak HTTP, which is a failed exchange, not a client error.
    if (IsClientError(code) && connect_us <= 0) {
      throw std::runtime_error("HTTP request to " + RedactUrl(url) + " not possible: " + message);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    PostResult result;
    result.result_code = status > 0 ? static_cast<int32_t>(status) : 500;
    if (code == CURLE_OK && !t.headers_complete) {
      result.error = "connection closed inside the reply headers";
      result.failure = Failure::kBroken;
    } else if (code == CURLE_OK) {
      result.answered = true;
      result.body = std::move(t.body);
    } else if (ending.stopped) {
      result.error = "stopped";
      result.failure = Failure::kStopped;
    } else if (ending.over_limit) {
      result.error = "not complete after " + std::to_string(limit_ms) + " ms";
      result.failure = Failure::kTimeout;
    } else if (t.timed_out) {
      result.error = "no data for " + std::to_string(options_.receive_timeout_ms) + " ms";
      result.failure = Failure::kTimeout;
    } else if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      result.error = "reply larger than " + std::to_string(kLargestReplyBytes) + " bytes";
      result.failure = Failure::kTooLarge;
    } else if (t.out_of_memory) {
      throw std::bad_alloc();
    } else {
      result.error = message;
      result.failure = FailureOf(c, code, proxy);
    }
    if (!result.answered) t.body = std::string();
    return result;
  }

 private:
  // Sets the proxy of the settings; true when one is used.
  bool SetProxy(CURL* c, const std::string& url) const {
    const std::string& p = options_.proxy;
    if (p.empty() || p == "none") {
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
      return false;
    }
    if (p == "system") return true;  // libcurl reads the environment's variables itself
    if (!ProxyHostPort(p)) throw ProxySettingError(url, p);
    curl_easy_setopt(c, CURLOPT_PROXY, p.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    return true;
  }

  struct Ending {
    CURLcode code = CURLE_OK;
    bool stopped = false;
    bool over_limit = false;
  };

  // Runs the transfer until it ends, the stop flag is set or the limit on
  // the whole request has passed.
  Ending Perform(CURL* c, int64_t limit_ms) const {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
      throw std::runtime_error("HTTP client could not be created");
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    Ending ending;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        ending.code = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running == 0) {
        int left = 0;
        CURLMsg* message = curl_multi_info_read(multi.get(), &left);
        ending.code =
            message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
        break;
      }
      if (options_.stop && options_.stop->load()) {
        ending = {CURLE_ABORTED_BY_CALLBACK, true, false};
        break;
      }
      if (Clock::now() >= deadline) {
        ending = {CURLE_OPERATION_TIMEDOUT, false, true};
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, kStopCheckMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), c);
    return ending;
  }

  TransportOptions options_;
};

}  // namespace

std::unique_ptr<HttpTransport> NewHttpTransport(const TransportOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

}  // namespace orlen
