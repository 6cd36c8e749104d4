#include "service/check/export_preview.h"

#include "platform/codepage.h"
#include "service/export/events.h"
#include "service/export/records.h"

namespace orlen {

ExportPreview::ExportPreview(db::Query& query)
    : query_(query), doors_(std::make_unique<AccessScheme>()) {}

// Defined here, where AccessScheme is complete, because unique_ptr needs the full type to delete
// it.
ExportPreview::~ExportPreview() = default;

size_t ExportPreview::LoadDoors() {
  return LoadAccessScheme(query_, *doors_);
}

ExportPreview::LastEvent ExportPreview::ReadLastEventReply(const PostResult& result) {
  const std::string reply = result.answered ? AnsiToUtf8(result.body) : std::string();
  const ServerReply read = ReadServerReply(result, reply, "LEID");
  return {read.leid, read.error};
}

ExportPreview::Ahead ExportPreview::EventsAhead(int64_t leid, const std::string& login,
                                                int32_t offset, int32_t batch) {
  Ahead ahead;
  ahead.highest = HighestEventId(query_, leid);
  // Nothing after it: as the export asks at every such session.
  if (ahead.highest == leid)
    ahead.leid_ahead = LeidAheadOfDatabase(leid, HighestEventIdOfAll(query_));
  // Each session takes up one batch from where the server's answer to the
  // last one leaves it: the id of its last record.
  for (;;) {
    UploadBody body(login, offset);
    const Collected collected =
        CollectEvents(query_, *doors_, leid, body, {}, CollectLimits{batch, ahead.highest});
    leid = collected.next_leid;
    if (collected.records == 0) break;
    ahead.events += collected.records;
    ++ahead.uploads;
    if (batch == 0 || collected.records < batch) break;
  }
  return ahead;
}

}  // namespace orlen
