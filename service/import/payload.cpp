#include "service/import/payload.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "service/exchange/hex.h"
#include "service/import/decisions.h"
#include "shared/text/stored_text.h"
#include "shared/text/text.h"

namespace orlen {

ImportReply ReadImportReply(const PostResult& result) {
  ImportReply reply;
  // The text the session records.
  auto record_error = [&reply](std::string text) {
    reply.error = std::move(text);
    return reply;
  };
  if (!result.answered) return record_error(NotAnsweredText("Http ResultCode=", result));
  try {
    reply.object = ParseJsonObject(result.body);
  } catch (const std::exception& e) {  // valid JSON, but no object
    return record_error(e.what());
  }
  if (!reply.object) return record_error("JSON format error");
  return reply;
}

namespace {

std::string ValueText(const nlohmann::json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return Trim(v.get_ref<const std::string&>());
  // Tested before the signed case, which also matches unsigned values and would wrap those above
  // INT64_MAX.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return Trim(v.dump());
}

std::string ReduceBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

const nlohmann::json& Member(const nlohmann::json& element, const char* name) {
  if (element.is_object()) {
    auto it = element.find(name);
    if (it != element.end()) return *it;
  }
  throw ReplyError(MissingMemberText(name));
}

}  // namespace

namespace {
constexpr char kFieldError[] = "JSON format error (field \"";
}  // namespace

std::string MissingMemberText(std::string_view name) {
  return kFieldError + std::string(name) + "\")";
}

std::string RepeatedUserText(std::string_view t) {
  return kFieldError + std::string("t\" twice: ") + std::string(t) + ")";
}

// The pointers refer into d, which must outlive them. Null or a scalar gives an empty list, not an
// error.
std::vector<const nlohmann::json*> ReplyElements(const nlohmann::json& d) {
  std::vector<const nlohmann::json*> elements;
  if (d.is_array() || d.is_object())
    for (const auto& item : d) elements.push_back(&item);
  return elements;
}

Element ReadElement(const nlohmann::json& element) {
  Element e;
  // Compared with what the database holds, so taken as it would be stored.
  e.t = StoredText(ValueText(Member(element, "t")));
  e.n = StoredText(ReduceBlanks(ValueText(Member(element, "n"))));
  e.k = ValueText(Member(element, "k"));
  e.c = StoredText(ValueText(Member(element, "c")));
  return e;
}

// Sorted and without duplicates or zeros, so lists compare equal whatever their order or spelling:
// "2F;1F;001f" gives "31;47;". Text without a nonzero key comes back unchanged.
std::string MakeKeyList(std::string_view k) {
  if (k.empty()) return "";
  std::vector<int64_t> values;
  for (const std::string& piece : SplitKeyList(k)) {
    int64_t v = HexToInt64(piece);
    if (v != 0 && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  if (values.empty()) return std::string(k);
  std::sort(values.begin(), values.end());
  std::string list;
  for (int64_t v : values) list += std::to_string(v) + ";";
  return list;
}

TUser UserFromElement(const Element& e) {
  TUser user;
  user.klass = e.c;
  user.keys = MakeKeyList(e.k);
  std::vector<std::string> words;
  size_t start = 0;
  // Empty stretches between blanks are skipped, and words after the third are dropped.
  while (start <= e.n.size() && words.size() < 3) {
    size_t end = e.n.find(' ', start);
    if (end == std::string::npos) end = e.n.size();
    if (end > start) words.push_back(e.n.substr(start, end - start));
    start = end + 1;
  }
  if (words.size() > 0) user.lname = words[0];
  if (words.size() > 1) user.fname = words[1];
  if (words.size() > 2) user.pname = words[2];
  return user;
}

// Counts 31 days to each month and 365 to each year, so the result is not Unix time: 1970-01-01
// 00:00 gives 2764800000.
int64_t RecordIdFormula(int year, int month, int day, int hour, int minute, int second, int ms) {
  return (year - 1970) * 31536000000LL + month * 2678400000LL + day * 86400000LL +
         hour * 3600000LL + minute * 60000LL + second * 1000LL + ms;
}

std::string MakeRecordId(Clock& clock) {
  static std::mutex mutex;
  static int64_t last = INT64_MIN;
  const DateTime now = clock.Now();
  int64_t id = RecordIdFormula(now.year, now.month, now.day, now.hour, now.minute, now.second,
                               now.millisecond);
  std::lock_guard lock(mutex);
  if (last != INT64_MIN && id <= last) id = last + 1;
  last = id;
  return std::to_string(id);
}

}  // namespace orlen
