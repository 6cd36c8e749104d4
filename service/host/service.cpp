#include "service/host/service.h"

#include <sys/stat.h>

#include "config/build_settings.h"
#include "platform/image_kind.h"
#include "platform/open_files.h"
#include "service/host/journal.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"
#include "shared/config/text.h"

namespace orlen {
namespace {

constexpr int kMinStatsPort = 1024, kMaxStatsPort = 49151;
constexpr int kImageX8664 = 2;

// ELF files carry no version resource; the banner shows the build's version.
std::string FileVersionText() {
  return kProgramVersion;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The statistics server's line when it refuses clients under load. The
// server goes on whether or not the journal can be written.
void LogLoad(const std::string& line) {
  try {
    MainLog(line);
  } catch (...) {
  }
}

void StopWorker(std::unique_ptr<Worker>& worker) {
  if (!worker) return;
  worker->Terminate();
  worker->WaitFor();
  worker.reset();
}

}  // namespace

uint16_t StatsPortFromSetting(std::string_view text) {
  int32_t port = SettingToInt(text, kDefaultStatsPort);
  if (port < kMinStatsPort || port > kMaxStatsPort) port = kDefaultStatsPort;
  return static_cast<uint16_t>(port);
}

TOrlenbridge::TOrlenbridge(std::string program_folder, WorkerFactory import_factory,
                           WorkerFactory export_factory)
    : folder_(std::move(program_folder)),
      import_factory_(std::move(import_factory)),
      export_factory_(std::move(export_factory)),
      IdHTTPServer1(folder_ + "users.txt", StatsServerOptions{.log = LogLoad}) {}

TOrlenbridge::~TOrlenbridge() {
  // Only after a start that failed half-way; an orderly stop has joined them.
  try {
    StopWorker(ImportThread);
    StopWorker(ExportThread);
  } catch (...) {
  }
}

void TOrlenbridge::ServiceStart(bool& Started) {
  SetJournalFolder(folder_);
  SetDebugMode(false);
  // LogLock and ConnectLock live as long as the process (service/host/journal.h).
  MainLog("[Main][INFO]Service v." + FileVersionText() +
          " STARTS *******************************************************");

  std::string library = folder_ + "libfbclient.so";
  if (!FileExists(library)) {
    MainLog("[Main][ERROR]Library libfbclient.so not found");
    Started = false;
    return;
  }
  if (ImageKind(library) != kImageX8664) {
    MainLog("[Main][ERROR]64-bit library libfbclient.so required");
    Started = false;
    return;
  }
  StartSettings s;
  s.db_lib = library;

  std::string ini = folder_ + "orlenbridge.ini";
  auto read = [&ini](std::string_view section, std::string_view key, std::string_view def) {
    return ReadSetting(ini, section, key, def);
  };
  s.db_path = read("ZUR_DB", "path", "");
  s.db_user = read("ZUR_DB", "user", "SYSDBA");
  std::string stored_password = read("ZUR_DB", "password", "");
  s.db_pass = stored_password.empty() ? std::string(kDefaultDatabasePassword)
                                      : DecodeStoredPassword(stored_password);
  s.export_url = read("EXCHANGE_WEB", "export_url", "");
  s.import_url = read("EXCHANGE_WEB", "import_url", "");
  s.login = read("EXCHANGE_WEB", "login", "");
  // Minutes are held in 16 bits, as the workers take them (70000 gives 4464).
  s.export_interval =
      static_cast<uint16_t>(SettingToInt(read("EXCHANGE_WEB", "export_interval", "5"), 5));
  s.import_interval =
      static_cast<uint16_t>(SettingToInt(read("EXCHANGE_WEB", "import_interval", "720"), 720));
  s.timezone_offset = SettingToInt(read("EXCHANGE_WEB", "timezone_offset", "0"), 0);

  const char* missing =
      s.db_path.empty()      ? "[Main][ERROR]Database path not specified"
      : s.export_url.empty() ? "[Main][ERROR]Exchange server export URL not specified"
      : s.import_url.empty() ? "[Main][ERROR]Exchange server import URL not specified"
      : s.login.empty()      ? "[Main][ERROR]Exchange server login not specified"
                             : nullptr;
  if (missing != nullptr) {
    MainLog(missing);
    Started = false;
    return;
  }

  if (SettingToInt(read("ZUR", "debug", "0"), 0) == 1) SetDebugMode(true);
  std::string id = Trim(read("ZUR", "id", "Orlenbridge"));
  SetExchangeId(id.empty() ? "Orlenbridge" : id);
  s.port = StatsPortFromSetting(read("ZUR", "port", "7555"));
  // Set only by editing the file. export_batch 0 sends the whole backlog in
  // one upload, export_settle 0 sends events without waiting; a negative
  // number counts as the default.
  s.export_batch = SettingToInt(read("EXCHANGE_WEB", "export_batch", "10000"), kDefaultExportBatch);
  if (s.export_batch < 0) s.export_batch = kDefaultExportBatch;
  s.export_settle = SettingToInt(read("EXCHANGE_WEB", "export_settle", "10"), kDefaultExportSettle);
  if (s.export_settle < 0) s.export_settle = kDefaultExportSettle;
  settings_ = s;

  // Many clients on the port must not leave the workers without descriptors:
  // the server serves as many at once as the limit leaves room for.
  RaiseOpenFileLimit();
  try {
    IdHTTPServer1.Activate(s.port);
  } catch (...) {
    // Without the server the exchange still runs; by design nothing is logged.
  }
  if (IdHTTPServer1.Active())
    MainLog("[Main][INFO]Statistics server running on port " + std::to_string(s.port));

  WorkerSettings common;
  common.db_name = s.db_path;
  common.db_lib = s.db_lib;
  common.db_pass = s.db_pass;
  common.db_user = s.db_user;
  common.sig_login = Trim(s.login);

  WorkerSettings import = common;
  import.sig_url = Trim(s.import_url);
  import.interval = s.import_interval;
  if (import_factory_) ImportThread = import_factory_(import);
  if (ImportThread) ImportThread->Start();

  WorkerSettings export_settings = common;
  export_settings.sig_url = Trim(s.export_url);
  export_settings.interval = s.export_interval;
  export_settings.offset = s.timezone_offset;
  export_settings.export_batch = s.export_batch;
  export_settings.export_settle = s.export_settle;
  if (export_factory_) ExportThread = export_factory_(export_settings);
  if (ExportThread) ExportThread->Start();
}

void TOrlenbridge::ServiceStop(bool& /*Stopped*/) {
  // The export worker keeps running until the import worker has ended.
  StopWorker(ImportThread);
  StopWorker(ExportThread);
  MainLog("[Main][INFO]Service STOPPED");
}

}  // namespace orlen
