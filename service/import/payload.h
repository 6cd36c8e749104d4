#pragma once
// The exchange server's user list: how one element of "d" becomes a TUser, the
// key list form, and the numbers of the records the import creates.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/exchange/client.h"
#include "service/import/user.h"
#include "service/worker/pacing.h"

namespace orlen {

// The reply's content is unusable (an element without a member, a repeated
// personnel number). Handled like a reply that is no JSON.
struct ReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reply of an import request as a session reads it: the object, or the
// error the session records ("Http ResultCode=" and the code when the request
// was not answered, then the transport's reason in parentheses, "JSON format error" for a reply
// that is no JSON, the parser's message for JSON that is no object). The member "d" is looked at
// later.
struct ImportReply {
  std::optional<nlohmann::json> object;
  std::string error;
};
ImportReply ReadImportReply(const PostResult& result);

// One element of "d", each member already treated: null gives "", a whole
// number its decimal digits, a string itself, then trimmed; in "n" every run of
// blanks is one blank. "t", "n" and "c" are in the form the database stores
// them (StoredText, shared/text/stored_text.h), since they are compared with what it holds: a name
// that differs only in characters the database cannot hold is no change.
struct Element {
  std::string t, n, k, c;
};

// The elements of "d": a list's items, an object's member values, nothing for
// any other value.
std::vector<const nlohmann::json*> ReplyElements(const nlohmann::json& d);

// The error of a reply that lacks the member `name` ("d", or one of an
// element's).
std::string MissingMemberText(std::string_view name);
// The error of a reply that lists the personnel number `t` twice.
std::string RepeatedUserText(std::string_view t);

// Throws ReplyError when the element is not an object holding "t", "n", "k"
// and "c".
Element ReadElement(const nlohmann::json& element);

// An element with empty "t", "n" or "c" is skipped.
inline bool Usable(const Element& e) {
  return !e.t.empty() && !e.n.empty() && !e.c.empty();
}

// Key codes separated by ";" to a key list ("n;" per distinct non-zero code,
// signed ascending). Without any such code the text itself.
std::string MakeKeyList(std::string_view k);

// The record of a usable element; klass holds the division name until the
// division is resolved.
TUser UserFromElement(const Element& e);

// Milliseconds of a simplified calendar (365-day years, 31-day months).
int64_t RecordIdFormula(int year, int month, int day, int hour, int minute, int second, int ms);

// A new number for a division or a user, as decimal text: the formula at the
// clock's local time, or one more than the last number of this process when
// the clock gives no more, so that two records never share a number.
// Thread-safe.
std::string MakeRecordId(Clock& clock);

}  // namespace orlen
