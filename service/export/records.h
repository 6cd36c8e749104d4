#pragma once
// The pure part of the event export: the door table and its event filter, the
// exported event kinds, the JSON event records and the upload body, and the
// reading of the server's last-event id. No database, no network.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "service/exchange/client.h"
#include "shared/time/calendar.h"

namespace orlen {

// One door (device) of the access scheme.
struct TDvs {
  uint8_t vor = 0;   // 1: the device's directions are swapped
  int32_t ap = 0;    // access-point number, from the device id
  std::string name;  // sent as "ntd"
};

// The access-point number of a device id: its characters 5 to 12 as
// hexadecimal, low 32 bits taken as signed. Ids shorter than five characters
// give 0.
int32_t DeviceAccessPoint(std::string_view device_id);

// The text as an SQL string literal: in single quotes, inner quotes doubled.
std::string SqlStringLiteral(std::string_view text);

// The doors of the access scheme by device id and the condition on a.dvs that
// the event query puts in front of its id test. Ids compare as the database
// compared them in that condition: trailing blanks ignored, letter case kept.
class AccessScheme {
 public:
  void Clear();
  // Adds the door and extends the filter; throws std::runtime_error when the
  // id is already in the table.
  void AddDoor(const std::string& device_id, std::string name, int32_t vor);
  // The door of a device id, or nullptr.
  const TDvs* Find(const std::string& device_id) const;
  size_t size() const { return doors_.size(); }
  const std::string& filter() const { return filter_; }

 private:
  std::unordered_map<std::string, TDvs> doors_;
  std::string filter_;
};

// "type" and direction "d" of an exported event.
struct EventKind {
  int type;
  int direction;
};

// The kind of an event (a.evnh, a.evn) as a door without swapped directions
// reports it, or nothing when the event is not exported.
std::optional<EventKind> ExportedKind(int32_t evnh, int32_t evn);
// The same kinds as a condition on the event table `a`.
std::string ExportedKindsSql();

// The kind at a door: vor 1 swaps the directions 1 and 2.
EventKind AtDoor(EventKind kind, uint8_t vor);

// Appends the text as a JSON string of the event records: quoted, with \b \t
// \n \f \r \" \/ \\ and \u00XX (upper-case) for the other control characters;
// everything else, non-ASCII UTF-8 included, as it stands.
void AppendRecordString(std::string& out, std::string_view utf8);

// "t" of a record: whole seconds between the stored local time and
// 1970-01-01 00:00:00, without sign, remainder dropped.
int64_t EventSeconds(const DateTime& dt);

// One event as it goes into a record.
struct EventRecord {
  int64_t id = 0;
  EventKind kind{};
  int32_t ap = 0;
  std::string_view tabnum;
  int64_t seconds = 0;
  std::string_view door_name;
  std::string_view key_hex;
};

// The upload body {"l":<login>,"z":<offset>,"d":[<records>]} built in one
// string, so that a session's records are held once. The login is JSON-escaped
// as in the login-only requests.
class UploadBody {
 public:
  UploadBody(std::string_view login, int32_t offset);
  void Add(const EventRecord& record);
  int count() const { return count_; }
  // The finished body (UTF-8); the builder is empty afterwards.
  std::string Finish();

 private:
  std::string text_;
  int count_ = 0;
};

// Appends one event record: the members "i","type","reason","ap","e","t","d",
// "ntd","keyHex" in this order, without blanks.
void AppendRecord(std::string& out, const EventRecord& record);

// One row of the event query.
struct EventRow {
  int64_t id = 0;
  DateTime dt;
  int32_t evn = 0;
  int32_t evnh = 0;
  std::string dvs;
  std::string tabnum;
  std::string ekeyh;
};

// The per-row rules of an export session: exported kinds become records of
// the body, and the id to hand on moves with them and over leading events
// that are not exported.
class EventCollector {
 public:
  // debug_log gets the "[ExExportThread][DEBUG]" lines; empty when debug lines
  // are off, so that nothing is formatted for them. `leid`: the id the
  // collection starts after.
  using DebugLog = std::function<void(const std::string&)>;
  EventCollector(const AccessScheme& scheme, int64_t leid, UploadBody& body, DebugLog debug_log);

  // Throws std::runtime_error for an exported event whose door is not in the
  // scheme.
  void Add(const EventRow& row);

  // The id the next collection goes on from: the last record's, or that of
  // the leading events not exported that it passed over; the starting one
  // when there were none.
  int64_t NextLeid() const { return leid_; }

 private:
  const AccessScheme& scheme_;
  int64_t leid_;
  UploadBody& body_;
  DebugLog debug_log_;
};

// The last-event id of a reply object's member "i": null, an object or a list
// give 0; a number its signed 64-bit value (a fraction cut toward zero); a
// string holding a whole decimal number (sign allowed) that number; false 0,
// true -1. Missing or unconvertible gives -1.
int64_t ReadLastEventId(const nlohmann::json& reply);

// How a session takes the reply of its last-event request ("LEID") or of an
// upload ("Export"), decoded from the code page.
struct ServerReply {
  int64_t leid = -1;  // from a usable "i"; -1 otherwise
  // What the session records and logs ("LEID HTTP-request ResultCode=500
  // (connection refused)",
  // "Export HTTP-request JSON format error", ...); empty when it records
  // nothing, which also holds for a reply without "{" or not an object.
  std::string error;
  // The reply held an object without a usable "i": dumped first in debug mode.
  bool dump = false;
};
// `reply` is the result's body decoded.
ServerReply ReadServerReply(const PostResult& result, const std::string& reply,
                            const std::string& request);

// The exchange server's LEID above every event id of the database (`highest`;
// nothing: it holds no event), as after a restored older backup or event
// numbers that started again: no event goes until the database's ids pass
// the LEID. Which side is right the export cannot know, so it only says so:
// the text of the journal's error line, the status and the check. Nothing
// when the LEID is not above.
std::optional<std::string> LeidAheadOfDatabase(int64_t leid, std::optional<int64_t> highest);

}  // namespace orlen
