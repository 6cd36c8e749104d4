#pragma once
// The two queries of the event export, on the worker's query object.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "service/db/firebird.h"
#include "service/export/records.h"

namespace orlen {

inline constexpr char kAccessSchemeSql[] =
    "SELECT d.id,d.name,d.vor FROM fb_dvs d WHERE d.id = ANY (SELECT a.kont FROM fb_odo b LEFT "
    "JOIN fb_odo2 a ON (a.ob=b.id) WHERE b.flag1=1)";

// The event query for a filter, with the parameter :lastevnid.
std::string EventSql(const std::string& filter);

// Empties the scheme and fills it with the doors of the access schemes whose
// flag1 is 1; returns the number of doors. Throws db::Error, and
// std::runtime_error for a device id that comes twice.
size_t LoadAccessScheme(db::Query& query, AccessScheme& scheme);

// The first event id (any door) at or after :evnid: one step along the
// primary key.
inline constexpr char kFirstEventFromSql[] =
    "SELECT FIRST 1 a.id FROM fb_evn a WHERE a.id>=:evnid ORDER BY a.id";

// How far one collection reads: at most `batch` records (0: no limit) and no
// event after `last_id`.
struct CollectLimits {
  int batch = 0;
  int64_t last_id = std::numeric_limits<int64_t>::max();
};

// What a collection put into the body, and the id to hand on
// (EventCollector::NextLeid).
struct Collected {
  int records = 0;
  int64_t next_leid = 0;
};

// Selects the events of the scheme's doors after `leid` in id order and feeds
// them to an EventCollector: the exported ones go into `body`. The reading
// stops once the body holds `limits.batch` records or at the first event
// after `limits.last_id`; the events from there on are left for the next
// session. debug_log as for EventCollector. Nothing per event goes back to
// the database. Throws db::Error and std::runtime_error.
Collected CollectEvents(db::Query& query, const AccessScheme& scheme, int64_t leid,
                        UploadBody& body, const EventCollector::DebugLog& debug_log,
                        const CollectLimits& limits = {});

// The highest id of all events (any door) after `leid`, or `leid` when there
// is none, as the query's transaction sees them. Throws db::Error.
int64_t HighestEventId(db::Query& query, int64_t leid);
// The highest event id of the database; nothing when it holds no event.
// Throws db::Error.
std::optional<int64_t> HighestEventIdOfAll(db::Query& query);

// The time of the first event after `leid` that a collection from `leid`
// would send: of an exported kind, at a door of the scheme; nothing when
// there is none. One row read along the primary key, as the event query
// reads (prepared once per connection). Throws db::Error.
std::optional<DateTime> OldestEventAfter(db::Query& query, const AccessScheme& scheme,
                                         int64_t leid);

}  // namespace orlen
