// The import's reading of the exchange server's user list, from the reply
// text to the users of one session, as the import worker does it before it
// touches the database.
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/exchange/client.h"
#include "service/import/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<nlohmann::json> reply;
  try {
    reply = orlen::ParseJsonObject(text);
  } catch (const std::runtime_error&) {
    return 0;  // valid JSON but no object: an error line, no session
  }
  if (!reply) return 0;
  auto d = reply->find("d");
  if (d == reply->end()) return 0;

  orlen::UserTable users;
  try {
    for (const nlohmann::json* element : orlen::ReplyElements(*d)) {
      orlen::Element e = orlen::ReadElement(*element);
      if (!orlen::Usable(e)) continue;
      if (users.Find(e.t)) throw orlen::ReplyError("twice");
      orlen::TUser& user = users.Add(e.t, orlen::UserFromElement(e));
      // Names are single words; a user with key codes gets a key list.
      for (const std::string* name : {&user.lname, &user.fname, &user.pname})
        FUZZ_CHECK(name->find(' ') == std::string::npos);
      FUZZ_CHECK(e.k.empty() == user.keys.empty());
      FUZZ_CHECK(user.klass == e.c);
    }
  } catch (const orlen::ReplyError&) {
    return 0;  // an element without a member, a personnel number twice
  }
  return 0;
}
