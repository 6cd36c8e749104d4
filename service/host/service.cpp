#include "service/host/service.h"

#include <filesystem>

#include "config/build_settings.h"
#include "platform/file_version.h"
#include "platform/image_kind.h"
#include "platform/open_files.h"
#include "platform/program_folder.h"
#include "service/journal/journal.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

constexpr int kMinStatsPort = 1024, kMaxStatsPort = 49151;
constexpr int kImageX8664 = 2;

bool FileExists(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(PathOf(path), error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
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

std::string ClientLibraryPath(const std::string& program_folder) {
  return program_folder + kClientLibraryName;
}

std::string ClientLibraryProblem(const std::string& path) {
  if (!FileExists(path))
    return std::string("[Main][ERROR]Library ") + kClientLibraryName + " not found";
  if (ImageKind(path) != kImageX8664)
    return std::string("[Main][ERROR]64-bit library ") + kClientLibraryName + " required";
  return "";
}

Configuration ReadConfiguration(const std::string& ini) {
  Configuration c;
  StartSettings& s = c.settings;
  // Each key as ReadSetting gives it, noted with what the file holds; `value`
  // is set once the start has taken it.
  auto read = [&](const char* section, const char* key, std::string_view default_text) {
    std::optional<std::string> text = ReadIniValue(ini, section, key);
    c.keys.push_back({section, key, text.has_value(), text.value_or(""), ""});
    return text ? *text : std::string(default_text);
  };
  auto in_force = [&](std::string value) { c.keys.back().value = std::move(value); };

  s.db_path = read("ZUR_DB", "path", "");
  in_force(s.db_path);
  s.db_user = read("ZUR_DB", "user", "SYSDBA");
  in_force(s.db_user);
  std::string stored_password = read("ZUR_DB", "password", "");
  c.keys.back().file_text.clear();
  s.db_pass = stored_password.empty() ? std::string(kDefaultDatabasePassword)
                                      : DecodeStoredPassword(stored_password);
  in_force(stored_password.empty() ? "the default password" : "the stored password, decoded");
  s.export_url = read("EXCHANGE_WEB", "export_url", "");
  in_force(Trim(s.export_url));
  s.import_url = read("EXCHANGE_WEB", "import_url", "");
  in_force(Trim(s.import_url));
  s.login = read("EXCHANGE_WEB", "login", "");
  in_force(Trim(s.login));
  // Minutes are held in 16 bits, as the workers take them (70000 gives 4464).
  s.export_interval =
      static_cast<uint16_t>(SettingToInt(read("EXCHANGE_WEB", "export_interval", "5"), 5));
  in_force(std::to_string(s.export_interval));
  s.import_interval =
      static_cast<uint16_t>(SettingToInt(read("EXCHANGE_WEB", "import_interval", "720"), 720));
  in_force(std::to_string(s.import_interval));
  s.timezone_offset = SettingToInt(read("EXCHANGE_WEB", "timezone_offset", "0"), 0);
  in_force(std::to_string(s.timezone_offset));

  // The required keys, looked at as read (before trimming).
  c.missing = s.db_path.empty()      ? "[Main][ERROR]Database path not specified"
              : s.export_url.empty() ? "[Main][ERROR]Exchange server export URL not specified"
              : s.import_url.empty() ? "[Main][ERROR]Exchange server import URL not specified"
              : s.login.empty()      ? "[Main][ERROR]Exchange server login not specified"
                                     : "";

  c.debug = SettingToInt(read("ZUR", "debug", "0"), 0) == 1;
  in_force(c.debug ? "1" : "0");
  std::string id = Trim(read("ZUR", "id", "Orlenbridge"));
  c.exchange_id = id.empty() ? "Orlenbridge" : id;
  in_force(c.exchange_id);
  s.port = StatsPortFromSetting(read("ZUR", "port", "7555"));
  in_force(std::to_string(s.port));
  // Set only by editing the file. export_batch 0 sends the whole backlog in
  // one upload, export_settle 0 sends events without waiting; a negative
  // number counts as the default.
  s.export_batch = SettingToInt(read("EXCHANGE_WEB", "export_batch", "10000"), kDefaultExportBatch);
  if (s.export_batch < 0) s.export_batch = kDefaultExportBatch;
  in_force(std::to_string(s.export_batch));
  s.export_settle = SettingToInt(read("EXCHANGE_WEB", "export_settle", "10"), kDefaultExportSettle);
  if (s.export_settle < 0) s.export_settle = kDefaultExportSettle;
  in_force(std::to_string(s.export_settle));
  return c;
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
  // LogLock and ConnectLock live as long as the process (service/journal/journal.h).
  MainLog("[Main][INFO]Service v." + FileVersionText(ProgramPath()) +
          " STARTS *******************************************************");

  const std::string library = ClientLibraryPath(folder_);
  if (std::string problem = ClientLibraryProblem(library); !problem.empty()) {
    MainLog(problem);
    Started = false;
    return;
  }
  Configuration config = ReadConfiguration(folder_ + "orlenbridge.ini");
  if (!config.missing.empty()) {
    MainLog(config.missing);
    Started = false;
    return;
  }
  if (config.debug) SetDebugMode(true);
  SetExchangeId(config.exchange_id);
  StartSettings s = config.settings;
  s.db_lib = library;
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
