#include "service/exchange/client.h"

namespace orlen {

int64_t RequestLimitMs(size_t body_bytes) {
  return (kLargestReplyBytes + static_cast<int64_t>(body_bytes)) * 1000 / kSlowLinkBytesPerSecond;
}

PostResult PostJson(const std::string& url, const std::string& body_bytes,
                    const TransportOptions& options) {
  return NewHttpTransport(options)->Post(url, body_bytes);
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
