#include "service/settings/configuration.h"

#include <cctype>
#include <optional>

#include "config/build_settings.h"
#include "platform/program_folder.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

constexpr int kMinStatsPort = 1024, kMaxStatsPort = 49151;

}  // namespace

uint16_t StatsPortFromSetting(std::string_view text) {
  int32_t port = SettingToInt(text, kDefaultStatsPort);
  if (port < kMinStatsPort || port > kMaxStatsPort) port = kDefaultStatsPort;
  return static_cast<uint16_t>(port);
}

std::string ProxyFromSetting(std::string_view text) {
  std::string value = Trim(text);
  std::string lower = value;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.empty() || lower == "none") return "none";
  if (lower == "system") return lower;
  return value;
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
  s.proxy = ProxyFromSetting(read("EXCHANGE_WEB", "proxy", "none"));
  in_force(s.proxy);
  // The removal brake, on unless removal_limit is 0; a share above 100 or a
  // negative number counts as the default.
  s.removal_limit = SettingToInt(read("EXCHANGE_WEB", "removal_limit", "10"), kDefaultRemovalLimit);
  if (s.removal_limit < 0 || s.removal_limit > 100) s.removal_limit = kDefaultRemovalLimit;
  in_force(s.removal_limit == 0 ? "0 (off)" : std::to_string(s.removal_limit));
  s.removal_limit_count =
      SettingToInt(read("EXCHANGE_WEB", "removal_limit_count", "20"), kDefaultRemovalLimitCount);
  if (s.removal_limit_count < 0) s.removal_limit_count = kDefaultRemovalLimitCount;
  in_force(std::to_string(s.removal_limit_count));
  // Set only by editing the file; a negative number counts as the default.
  auto count = [&](const char* key, int32_t default_value) {
    int32_t n = SettingToInt(read("ZUR", key, std::to_string(default_value)), default_value);
    if (n < 0) n = default_value;
    in_force(std::to_string(n));
    return n;
  };
  s.log_max_size = count("log_max_size", kDefaultJournalMaxMb);
  s.log_files = count("log_files", kDefaultLogFiles);
  s.dump_days = count("dump_days", kDefaultDumpDays);
  return c;
}

}  // namespace orlen
