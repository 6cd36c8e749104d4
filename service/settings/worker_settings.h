#pragma once
// What each worker is given from the settings in force: one value, which the
// worker keeps as it is for its life.
#include <cstdint>
#include <string>

#include "service/settings/configuration.h"

namespace orlen {

// `offset`, `export_batch` and `export_settle` are used by the export worker
// only.
struct WorkerSettings {
  std::string db_name, db_lib, db_pass, db_user, sig_url, sig_login;
  uint16_t interval = 0;                         // minutes
  int32_t offset = 0;                            // time zone offset sent with every export
  int32_t export_batch = kDefaultExportBatch;    // most event records per upload; 0: no limit
  int32_t export_settle = kDefaultExportSettle;  // seconds; 0: no wait, no limit
  // The import's removal brake: share (%), 0 off, and count.
  int32_t removal_limit = kDefaultRemovalLimit;
  int32_t removal_limit_count = kDefaultRemovalLimitCount;
  // The limit on one whole exchange request, in milliseconds; 0: the
  // exchange client's own, which no real reply comes near (tests set less).
  int64_t request_limit_ms = 0;
  std::string proxy = "none";  // the exchange client's proxy (TransportOptions)
};

// The import worker's and the export worker's share of the settings: the
// database, the login and their own address and interval, the addresses and
// the login trimmed.
WorkerSettings ImportWorkerSettings(const StartSettings& settings);
WorkerSettings ExportWorkerSettings(const StartSettings& settings);

}  // namespace orlen
