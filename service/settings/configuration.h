#pragma once
// orlenbridge.ini read into the settings in force, as the service's start
// reads it and as the commissioning check shows it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orlen {

inline constexpr uint16_t kDefaultStatsPort = 7555;
inline constexpr int32_t kDefaultExportBatch = 10000;
inline constexpr int32_t kDefaultExportSettle = 10;  // seconds
// The removal brake: a session that would remove more than this share (%) of
// the owned users or keys, and more than this many of them, removes nothing.
inline constexpr int32_t kDefaultRemovalLimit = 10;
inline constexpr int32_t kDefaultRemovalLimitCount = 20;
inline constexpr int32_t kDefaultLogFiles = 10;
inline constexpr int32_t kDefaultDumpDays = 14;

// The port setting: an integer of 1024..49151, anything else 7555.
uint16_t StatsPortFromSetting(std::string_view text);

// The proxy setting as the exchange client takes it: trimmed, "none" when
// empty, "none" and "system" in any letter case in lower case, anything else
// (a proxy's address, "http://HOST:PORT") as it is.
std::string ProxyFromSetting(std::string_view text);

// The settings in force.
struct StartSettings {
  std::string db_path, db_user, db_pass;
  std::string db_lib;  // the client library, set by whoever looked it up (client_library.h)
  std::string export_url, import_url, login;
  uint16_t export_interval = 0, import_interval = 0;
  int32_t timezone_offset = 0;
  int32_t export_batch = kDefaultExportBatch;
  int32_t export_settle = kDefaultExportSettle;
  int32_t removal_limit = kDefaultRemovalLimit;  // 0: the brake is off
  int32_t removal_limit_count = kDefaultRemovalLimitCount;
  uint16_t port = kDefaultStatsPort;
  std::string proxy = "none";  // ProxyFromSetting
  // The journal's rotation (0 MB: none) and the dump files' age limit (0: none).
  int32_t log_max_size = 0;  // MB
  int32_t log_files = kDefaultLogFiles;
  int32_t dump_days = kDefaultDumpDays;
};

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

}  // namespace orlen
