#include "service/exchange/client.h"

namespace orlen {

int64_t RequestLimitMs(size_t body_bytes) {
  return (kLargestReplyBytes + static_cast<int64_t>(body_bytes)) * 1000 / kSlowLinkBytesPerSecond;
}

std::string FailureText(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "";
    case Failure::kRefused:
      return "connection refused";
    case Failure::kHostNotFound:
      return "host name not found";
    case Failure::kTimeout:
      return "timed out";
    case Failure::kCertificateUntrusted:
      return "certificate not trusted";
    case Failure::kCertificateExpired:
      return "certificate expired or not yet valid";
    case Failure::kCertificateName:
      return "certificate for another host name";
    case Failure::kCertificateRevoked:
      return "certificate revoked";
    case Failure::kRevocationUnknown:
      return "certificate revocation could not be checked";
    case Failure::kTls:
      return "TLS handshake failed";
    case Failure::kProxy:
      return "proxy failed";
    case Failure::kTooLarge:
      return "reply larger than " + std::to_string(kLargestReplyBytes >> 20) + " MiB";
    case Failure::kBroken:
      return "reply broken off";
    case Failure::kStopped:
      return "stopped";
  }
  return "";
}

std::string NotAnsweredText(std::string_view result_code_text, const PostResult& result) {
  std::string text = std::string(result_code_text) + std::to_string(result.result_code);
  if (result.failure != Failure::kNone) text += " (" + FailureText(result.failure) + ")";
  return text;
}

PostResult PostJson(const std::string& url, const std::string& body_bytes,
                    const TransportOptions& options) {
  return NewHttpTransport(options)->Post(url, body_bytes);
}

std::runtime_error ProxySettingError(const std::string& url, const std::string& proxy) {
  return std::runtime_error(
      "HTTP request to " + RedactUrl(url) +
      " not possible: the proxy is not none, system or http://HOST:PORT: " + RedactUrl(proxy));
}

std::optional<std::string> ProxyHostPort(std::string_view setting) {
  constexpr std::string_view scheme = "http://";
  if (setting.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = setting.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size())
    return std::nullopt;
  const std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (host.find_first_of("/@ ?#") != std::string_view::npos ||
      port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5 ||
      std::stoi(std::string(port)) == 0 || std::stoi(std::string(port)) > 65535)
    return std::nullopt;
  return std::string(rest);
}

std::string RedactUrl(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

}  // namespace orlen
