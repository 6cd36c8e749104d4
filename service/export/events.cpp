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

void CollectEvents(db::Query& query, const AccessScheme& scheme, int64_t& leid, UploadBody& body,
                   const EventCollector::DebugLog& debug_log, const CollectLimits& limits) {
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
}

int64_t HighestEventId(db::Query& query, int64_t leid) {
  query.SetSql(kHighestEventSql);
  query.SetParam("lastevnid", leid);
  query.Open();
  const int64_t highest = query.Next() ? query.AsInt64(0) : leid;
  query.Close();
  return highest;
}

}  // namespace orlen
