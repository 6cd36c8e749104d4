// The export's reading of the member "i" in the server's replies to the
// last-event request and to an upload, from the reply bytes on.
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "service/exchange/client.h"
#include "service/export/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply =
      orlen::AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (reply.find('{') == std::string::npos) return 0;
  std::optional<nlohmann::json> object;
  try {
    object = orlen::ParseJsonObject(reply);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!object) return 0;
  int64_t leid = orlen::ReadLastEventId(*object);

  // A whole number within 64 bits is taken as it stands.
  auto i = object->find("i");
  if (i != object->end() && i->is_number_integer() &&
      (!i->is_number_unsigned() || i->get<uint64_t>() <= INT64_MAX))
    FUZZ_CHECK(leid == i->get<int64_t>());
  return 0;
}
