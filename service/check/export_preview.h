#pragma once
// The export's part of the check: the doors of the access scheme, the reply
// to the last-event request, and the events the next sessions would send.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "service/db/firebird.h"
#include "service/exchange/client.h"

namespace orlen {

class AccessScheme;

class ExportPreview {
 public:
  explicit ExportPreview(db::Query& query);
  ~ExportPreview();

  // The doors of the access scheme, as the export loads them. Throws.
  size_t LoadDoors();

  // The last-event reply as the export takes it: the LEID, or the text the
  // worker records ("LEID HTTP-request ResultCode=500", ...). A LEID of -1
  // without a text: the reply held no object, and the worker records
  // "Unknown LEID".
  struct LastEvent {
    int64_t leid = -1;
    std::string error;
  };
  static LastEvent ReadLastEventReply(const PostResult& result);

  // What the sessions from `leid` on would send, each at most `batch` events
  // (0: no limit), up to the highest event id there is now. Throws.
  // With nothing after `leid`, the text that says the LEID is above every
  // event id of the database, when it is (LeidAheadOfDatabase).
  struct Ahead {
    int64_t highest = 0;
    int64_t events = 0;
    int64_t uploads = 0;
    std::optional<std::string> leid_ahead;
  };
  Ahead EventsAhead(int64_t leid, const std::string& login, int32_t offset, int32_t batch);

 private:
  db::Query& query_;
  std::unique_ptr<AccessScheme> doors_;
};

}  // namespace orlen
