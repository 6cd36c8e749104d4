/*
 * Turns rows of the event query into the JSON body of an upload and interprets what the server
 * answers. AccessScheme keeps the doors and, from the same device ids, the SQL filter; the doors
 * have to be in place before EventCollector::Add sees an exported row, which looks its door up
 * there and appends a record to the UploadBody. One table of event kinds feeds both the SQL
 * condition and the per-row check, so the two agree. Finish closes the body after the last row.
 * ReadServerReply reduces a reply to an id or an error text, with -1 for no usable id.
 */
#include "service/export/records.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "service/exchange/client.h"
#include "service/exchange/hex.h"
#include "service/journal/journal.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

void AppendNumber(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// A whole decimal number with an optional sign, nothing else, within 64 bits.
std::optional<int64_t> DecimalText(std::string_view text) {
  // from_chars takes a leading minus but no plus, so the plus is removed here. What follows must
  // then not start with a minus, or "+-7" would be read as -7.
  bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text[0] == '-')) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses leftovers such as "7x" or "7 "; the error code covers texts without
  // digits and numbers beyond 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A device id as the database compares it: trailing blanks do not count,
// letter case does.
std::string DoorKey(std::string_view device_id) {
  const size_t end = device_id.find_last_not_of(' ');
  return std::string(device_id.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace

int32_t DeviceAccessPoint(std::string_view device_id) {
  // Character positions count UTF-16 units, as the device ids were written.
  std::u16string units = Utf8ToUtf16(device_id);
  if (units.size() < 5) return 0;
  int64_t value = HexToInt64(Utf16ToUtf8(units.substr(4, 8)));
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

std::string SqlStringLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

void AccessScheme::Clear() {
  doors_.clear();
  filter_.clear();
}

void AccessScheme::AddDoor(const std::string& device_id, std::string name, int32_t vor) {
  TDvs door;
  // Only the low 8 bits stay: 257 becomes 1 and swaps the directions, 256 becomes 0 and does not.
  door.vor = static_cast<uint8_t>(vor);
  door.name = std::move(name);
  door.ap = DeviceAccessPoint(device_id);
  // Inserted before the filter grows, so a refused duplicate leaves the filter as it was. The key
  // has its trailing blanks cut, hence "A " collides with "A".
  if (!doors_.emplace(DoorKey(device_id), std::move(door)).second)
    throw std::runtime_error("Duplicate device id in the access scheme: " + device_id);
  // The conditions form a bare OR chain in which the id keeps its blanks; whoever joins it to
  // another condition with AND has to put it in brackets.
  filter_ += filter_.empty() ? "a.dvs = " : " OR a.dvs = ";
  filter_ += SqlStringLiteral(device_id);
}

const TDvs* AccessScheme::Find(const std::string& device_id) const {
  auto it = doors_.find(DoorKey(device_id));
  return it == doors_.end() ? nullptr : &it->second;
}

namespace {

struct ExportedEvent {
  int32_t evnh, evn;
  EventKind kind;
};
// Each row reads evnh, evn, then type and direction: evnh 2 with evn 4 is type 2, direction 2. A
// row added here changes the query condition and the per-row check together.
constexpr ExportedEvent kExportedEvents[] = {
    {0, 3, {1, 1}}, {0, 5, {1, 2}}, {2, 2, {2, 1}}, {2, 4, {2, 2}}};

}  // namespace

std::optional<EventKind> ExportedKind(int32_t evnh, int32_t evn) {
  for (const ExportedEvent& e : kExportedEvents)
    if (e.evnh == evnh && e.evn == evn) return e.kind;
  return std::nullopt;
}

std::string ExportedKindsSql() {
  std::string sql;
  for (const ExportedEvent& e : kExportedEvents) {
    if (!sql.empty()) sql += " OR ";
    sql += "(a.evnh=" + std::to_string(e.evnh) + " AND a.evn=" + std::to_string(e.evn) + ")";
  }
  return sql;
}

EventKind AtDoor(EventKind kind, uint8_t vor) {
  // 3 - d turns 1 into 2 and 2 into 1, which relies on the table holding no other direction.
  if (vor == 1) kind.direction = 3 - kind.direction;
  return kind;
}

namespace {

// The escape of one character, or nothing when it stands as it is.
std::string_view Escape(unsigned char c, char (&buf)[7]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '"':
      return "\\\"";
    case '/':
      return "\\/";
    case '\\':
      return "\\\\";
    default:
      if (c >= 32) return {};
      buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0';
      buf[4] = kHex[c >> 4], buf[5] = kHex[c & 15];
      return std::string_view(buf, 6);
  }
}

}  // namespace

void AppendRecordString(std::string& out, std::string_view utf8) {
  out += '"';
  // Runs of plain characters go in whole; most texts have nothing to escape.
  size_t plain = 0;
  char buf[7];
  for (size_t i = 0; i < utf8.size(); ++i) {
    std::string_view escaped = Escape(static_cast<unsigned char>(utf8[i]), buf);
    if (escaped.empty()) continue;
    // Writes the run since the last escape, then the escape; for x"/y that is x, \", an empty run,
    // \/ and, after the loop, y.
    out.append(utf8.data() + plain, i - plain);
    out += escaped;
    plain = i + 1;
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
  out += '"';
}

int64_t EventSeconds(const DateTime& dt) {
  // The sign goes before the division, so 500 ms before 1970 gives 500 / 1000 = 0.
  return std::llabs(StampOf(dt)) / 1000;
}

UploadBody::UploadBody(std::string_view login, int32_t offset) {
  text_ = "{\"l\":\"" + JsonEscape(login) + "\",\"z\":";
  AppendNumber(text_, offset);
  text_ += ",\"d\":[";
}

void AppendRecord(std::string& out, const EventRecord& r) {
  out += "{\"i\":";
  AppendNumber(out, r.id);
  out += ",\"type\":";
  AppendNumber(out, r.kind.type);
  out += ",\"reason\":0,\"ap\":";
  AppendNumber(out, r.ap);
  out += ",\"e\":";
  AppendRecordString(out, r.tabnum);
  out += ",\"t\":";
  AppendNumber(out, r.seconds);
  out += ",\"d\":";
  AppendNumber(out, r.kind.direction);
  out += ",\"ntd\":";
  AppendRecordString(out, r.door_name);
  out += ",\"keyHex\":";
  AppendRecordString(out, r.key_hex);
  out += '}';
}

void UploadBody::Add(const EventRecord& record) {
  if (count_ > 0) text_ += ',';
  AppendRecord(text_, record);
  ++count_;
}

std::string UploadBody::Finish() {
  text_ += "]}";
  count_ = 0;
  // Without the move the member would be copied, holding a large body twice. The opening is
  // written in the constructor alone, so a further body needs a new UploadBody.
  return std::move(text_);
}

EventCollector::EventCollector(const AccessScheme& scheme, int64_t leid, UploadBody& body,
                               DebugLog debug_log)
    : scheme_(scheme), leid_(leid), body_(body), debug_log_(std::move(debug_log)) {}

void EventCollector::Add(const EventRow& row) {
  // The id as text is only needed for the debug lines and the error.
  auto id_text = [&row] { return std::to_string(row.id); };
  if (debug_log_) {
    const DateTime& t = row.dt;
    debug_log_(
        "[ExExportThread][DEBUG]eventID=" + id_text() + " datetime=" +
        FormatLogTimestamp(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond));
  }
  std::optional<EventKind> kind = ExportedKind(row.evnh, row.evn);
  if (!kind) {
    // Once the body holds a record, skipped rows no longer move the id: after record 12 a skipped
    // 13 leaves it at 12, so NextLeid gives the last record's id.
    if (body_.count() == 0) {
      leid_ = row.id;
      if (debug_log_) debug_log_("[ExExportThread][DEBUG]set garbage LEID=" + id_text());
    }
    return;
  }
  // The lookup comes before anything is written, so a throw leaves the body and the id as the
  // previous row left them.
  const TDvs* door = scheme_.Find(row.dvs);
  if (!door)
    throw std::runtime_error("Event " + id_text() + " of device " + row.dvs +
                             " that is not in the access scheme");
  EventRecord record;
  record.id = row.id;
  record.kind = AtDoor(*kind, door->vor);
  record.ap = door->ap;
  record.tabnum = row.tabnum;
  record.seconds = EventSeconds(row.dt);
  record.door_name = door->name;
  record.key_hex = row.ekeyh;
  body_.Add(record);
  leid_ = row.id;
  if (debug_log_) debug_log_("[ExExportThread][DEBUG]set LEID=" + id_text());
}

int64_t ReadLastEventId(const nlohmann::json& reply) {
  auto it = reply.find("i");
  if (it == reply.end()) return -1;
  const nlohmann::json& v = *it;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      return 0;
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? -1 : 0;
    case nlohmann::json::value_t::number_integer:
      return v.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      // The parser stores whole numbers without a minus as unsigned, so ordinary ids arrive here;
      // beyond the signed maximum a plain cast would turn negative.
      uint64_t u = v.get<uint64_t>();
      return u > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(u);
    }
    case nlohmann::json::value_t::number_float: {
      double d = std::trunc(v.get<double>());
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return -1;
      return static_cast<int64_t>(d);
    }
    case nlohmann::json::value_t::string:
      return DecimalText(v.get_ref<const std::string&>()).value_or(-1);
    default:
      return -1;
  }
}

ServerReply ReadServerReply(const PostResult& result, const std::string& reply,
                            const std::string& request) {
  const std::string name = request + " HTTP-request ";
  ServerReply out;
  // The text the session records.
  auto record_error = [&out](std::string text) {
    out.error = std::move(text);
    return out;
  };
  if (!result.answered) return record_error(NotAnsweredText(name + "ResultCode=", result));
  if (reply.find('{') == std::string::npos) return out;
  std::optional<nlohmann::json> object;
  try {
    object = ParseJsonObject(reply);
  } catch (const std::exception&) {
    return out;  // valid JSON, but not an object
  }
  if (!object) return record_error(name + "JSON format error");
  out.leid = ReadLastEventId(*object);
  // A literal -1 from the server cannot be told from a missing "i" and ends in the same error.
  if (out.leid != -1) return out;
  out.dump = true;
  return record_error(name + "JSON format error (field \"i\")");
}

std::optional<std::string> LeidAheadOfDatabase(int64_t leid, std::optional<int64_t> highest) {
  // An empty database counts as highest id 0: a LEID of 0 passes, 1 is reported. An equal id is
  // not above.
  if (leid <= highest.value_or(0)) return std::nullopt;
  return "The exchange server's last event id (LEID) " + std::to_string(leid) +
         " is above every event id of the database (" +
         (highest ? "the highest is " + std::to_string(*highest) : std::string("it holds none")) +
         "): no event is sent until the database's ids pass it. A restored older backup or "
         "event numbers that started again do this; the export cannot tell which side is right";
}

}  // namespace orlen
