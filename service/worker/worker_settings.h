#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orlen {

inline constexpr int32_t kDefaultExportBatch = 10000;
inline constexpr int32_t kDefaultExportSettle = 10;  // seconds

// What the start handler hands each worker before it runs; the worker works on
// its own copy. `offset`, `export_batch` and `export_settle` are used by the
// export worker only.
struct WorkerSettings {
  std::string db_name, db_lib, db_pass, db_user, sig_url, sig_login;
  uint16_t interval = 0;                         // minutes
  int32_t offset = 0;                            // time zone offset sent with every export
  int32_t export_batch = kDefaultExportBatch;    // most event records per upload; 0: no limit
  int32_t export_settle = kDefaultExportSettle;  // seconds; 0: no wait, no limit
  // The limit on one whole exchange request, in milliseconds; 0: the
  // exchange client's own, which no real reply comes near (tests set less).
  int64_t request_limit_ms = 0;
};

// A worker thread as the service host sees it. The host creates it with its
// settings, calls Start() once, and at stop calls Terminate() then WaitFor()
// (no time limit), so a worker must notice Terminate() promptly, also while it
// waits between sessions. No exception may leave the worker's thread.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual void Start() = 0;
  virtual void Terminate() = 0;
  virtual void WaitFor() = 0;
};

// Creates a worker (not yet started), or nothing. main.cpp supplies one for
// the import and one for the export worker.
using WorkerFactory = std::function<std::unique_ptr<Worker>(const WorkerSettings&)>;

}  // namespace orlen
