#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/stats/stats_server.h"
#include "service/worker/worker_settings.h"

namespace orlen {

inline constexpr uint16_t kDefaultStatsPort = 7555;

// The port setting: an integer of 1024..49151, anything else 7555.
uint16_t StatsPortFromSetting(std::string_view text);

// The settings a start read, as the start handler keeps them.
struct StartSettings {
  std::string db_path, db_user, db_pass, db_lib;
  std::string export_url, import_url, login;
  uint16_t export_interval = 0, import_interval = 0;
  int32_t timezone_offset = 0;
  int32_t export_batch = kDefaultExportBatch;
  int32_t export_settle = kDefaultExportSettle;
  uint16_t port = kDefaultStatsPort;
};

// The client library the service loads from its program folder.
std::string ClientLibraryPath(const std::string& program_folder);
// The journal line with which the start refuses that library ("[Main][ERROR]Library
// libfbclient.so not found", "fbclient.dll" on Windows, ...); empty when it
// takes it.
std::string ClientLibraryProblem(const std::string& path);

// One key of orlenbridge.ini as the start reads it.
struct ConfigKey {
  std::string section, key;
  bool in_file = false;   // false: the start takes the default
  std::string file_text;  // the text the file holds; never kept for the password
  std::string value;      // the value in force; for the password, which one is used
};

// What a start reads from orlenbridge.ini, each key in the order it reads them.
struct Configuration {
  StartSettings settings;  // all but db_lib
  bool debug = false;
  std::string exchange_id;
  // The journal line of the first required key that is empty ("[Main][ERROR]Database
  // path not specified", ...), empty when all are there; the start logs it and
  // refuses to run.
  std::string missing;
  std::vector<ConfigKey> keys;
};

// Reads every key the start uses, with the start's defaults and corrections;
// the stored password is decoded. Never fails: a missing file reads as all
// defaults.
Configuration ReadConfiguration(const std::string& ini_path);

// The service object: start and stop handlers, the statistics server and the
// two workers. Its files (orlenbridge.ini, the client library, users.txt, the
// journal) are in `program_folder`, ProgramFolder() for the real service.
// The handlers run on one thread, one after the other.
class TOrlenbridge {
 public:
  TOrlenbridge(std::string program_folder, WorkerFactory import_factory,
               WorkerFactory export_factory);
  // Ends and joins any worker still running; then the statistics server stops.
  ~TOrlenbridge();
  TOrlenbridge(const TOrlenbridge&) = delete;
  TOrlenbridge& operator=(const TOrlenbridge&) = delete;

  // Checks the client library and the configuration, sets DebugMode and
  // ExchangeId, activates the statistics server and starts the workers.
  // Started becomes false when a check fails (the reason is in the journal).
  // Journal errors are raised.
  void ServiceStart(bool& Started);

  // Terminates and joins the import worker, then the export worker, and logs
  // "[Main][INFO]Service STOPPED" as the journal's last line.
  void ServiceStop(bool& Stopped);

  const StartSettings& Settings() const { return settings_; }
  bool StatsServerActive() const { return IdHTTPServer1.Active(); }

 private:
  std::string folder_;
  WorkerFactory import_factory_, export_factory_;
  StartSettings settings_;
  StatsServer IdHTTPServer1;
  std::unique_ptr<Worker> ImportThread, ExportThread;
};

}  // namespace orlen
