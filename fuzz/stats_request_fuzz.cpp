// The statistics server's handling of whatever a client sends: its parser and
// its answer, without the sockets. Whatever the path or the headers, the only
// content ever sent is that of users.txt.
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/stats/stats_server.h"
#include "service/stats/users_text.h"

namespace {

constexpr char kUsers[] =
    "[{\"t\":\"1001\",\"n\":\"\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED\"}]\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const orlen::fuzz::ScratchFolder folder("stats");
  static const std::string users = [] {
    std::string path = folder.File("users.txt");
    std::ofstream(path, std::ios::binary) << kUsers;
    std::ofstream(folder.File("orlenbridge.ini")) << "[ZUR_DB]\npassword=secret\n";
    return path;
  }();
  static const std::string body = orlen::UsersTextToBody(kUsers);

  std::string_view request(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> answer = orlen::AnswerRequestBytes(request, users);
  if (!answer) return 0;

  size_t head_end = answer->find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string::npos);
  std::string_view head = std::string_view(*answer).substr(0, head_end);
  std::string_view rest = std::string_view(*answer).substr(head_end + 4);
  FUZZ_CHECK(head.starts_with("HTTP/"));
  FUZZ_CHECK(rest.empty() || rest == body);
  FUZZ_CHECK(answer->find("secret") == std::string::npos);
  return 0;
}
