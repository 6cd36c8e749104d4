#include "service/export/events.h"

namespace orlen {

std::string EventSql(const std::string& filter) {
  return "SELECT a.id,a.dt,a.evn,a.evnh,a.dvs,b.tabnum,a.ekeyh FROM fb_evn a LEFT JOIN fb_usr b "
         "ON (b.id=a.usr) WHERE (" +
         filter + ") AND a.id>:lastevnid ORDER BY a.id";
}

size_t LoadAccessScheme(db::Query& query, AccessScheme& scheme) {
  scheme.Clear();
  query.SetSql(kAccessSchemeSql);
  query.Open();
  while (query.Next()) scheme.AddDoor(query.AsText(0), query.AsText(1), query.AsInt32(2));
  query.Close();
  return scheme.size();
}

Collected CollectEvents(db::Query& query, const AccessScheme& scheme, int64_t leid,
                        UploadBody& body, const EventCollector::DebugLog& debug_log,
                        const CollectLimits& limits) {
  const int before = body.count();
  query.SetSql(EventSql(scheme.filter()));
  query.SetParam("lastevnid", leid);
  query.Open();
  if (debug_log)
    debug_log("[ExExportThread][DEBUG]select from FB_EVN where id>" + std::to_string(leid) +
              " and " + scheme.filter());
  EventCollector collector(scheme, leid, body, debug_log);
  EventRow row;
  while (query.Next()) {
    row.id = query.AsInt64(0);
    if (row.id > limits.last_id) break;
    row.dt = query.AsDateTime(1);
    row.evn = query.AsInt32(2);
    row.evnh = query.AsInt32(3);
    row.dvs = query.AsText(4);
    row.tabnum = query.AsText(5);
    row.ekeyh = query.AsText(6);
    collector.Add(row);
    // The query reads along the primary key from the LEID on, so stopping
    // here costs a batch the same whatever follows it.
    if (limits.batch > 0 && body.count() >= limits.batch) break;
  }
  query.Close();
  return Collected{body.count() - before, collector.NextLeid()};
}

int64_t HighestEventId(db::Query& query, int64_t leid) {
  // MAX() cannot walk an ascending index backwards: it would visit every
  // event after the LEID, seconds for a long backlog. Halving the id range
  // instead finds the same id in at most 64 look-ups of the first id at or
  // after a value. The highest id lies in [low, high] throughout.
  query.SetSql(kFirstEventFromSql);
  int64_t low = leid, high = std::numeric_limits<int64_t>::max();
  while (low < high) {
    // low < middle <= high, without overflow whatever the signs
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    const int64_t middle = static_cast<int64_t>(static_cast<uint64_t>(low) + (span - 1) / 2 + 1);
    query.SetParam("evnid", middle);
    query.Open();
    if (query.Next())
      low = query.AsInt64(0);
    else
      high = middle - 1;
    query.Close();
  }
  return low;
}

std::optional<int64_t> HighestEventIdOfAll(db::Query& query) {
  constexpr int64_t kLeast = std::numeric_limits<int64_t>::min();
  const int64_t highest = HighestEventId(query, kLeast);
  if (highest == kLeast) return std::nullopt;
  return highest;
}

std::optional<DateTime> OldestEventAfter(db::Query& query, const AccessScheme& scheme,
                                         int64_t leid) {
  // FIRST 1: the event query itself would have the server read and send a
  // whole fetch's worth of rows for the one wanted.
  query.SetSql("SELECT FIRST 1 a.dt FROM fb_evn a WHERE (" + scheme.filter() + ") AND (" +
               ExportedKindsSql() + ") AND a.id>:lastevnid ORDER BY a.id");
  query.SetParam("lastevnid", leid);
  query.Open();
  std::optional<DateTime> oldest;
  if (query.Next()) oldest = query.AsDateTime(0);
  query.Close();
  return oldest;
}

}  // namespace orlen
