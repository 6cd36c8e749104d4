#include "demo/site.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/codepage.h"
#include "service/db/scripts.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"

namespace orlen::demo {

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void CreateFromScripts(const std::string& database, const std::string& password, bool forced_writes,
                       const std::vector<std::string>& scripts) {
  db::Connection connection(Settings(database, password));
  connection.CreateDatabase(forced_writes);
  for (const std::string& script : scripts) {
    db::RunScript(connection, ReadFile(script));
  }
  connection.Close();
}

}  // namespace

std::string DataFolder() {
  return ORLEN_DEMO_DATA_DIR;
}

db::ConnectionSettings Settings(const std::string& database, const std::string& password) {
  return db::ConnectionSettings{db::PackagedClientLibrary(), database, "SYSDBA", password};
}

void CreateDatabase(const std::string& folder, const std::string& password, bool forced_writes) {
  const std::string schema = db::SchemaFolder();
  CreateFromScripts(folder + "/cbase.fdb", password, forced_writes,
                    {schema + "/cbase.sql", DataFolder() + "/seed.sql"});
  CreateFromScripts(folder + "/gbase.fdb", password, forced_writes, {schema + "/gbase.sql"});
}

bool IsLoginRefused(const db::Error& error) {
  return std::string_view(error.what()).find("user name and password are not defined") !=
         std::string_view::npos;
}

void InstallService(const std::string& folder, const std::string& bin,
                    const ServiceSettings& settings) {
  fs::create_directories(folder);
  const fs::path program = fs::path(folder) / "orlenbridge_svc";
  fs::copy_file(fs::path(bin) / "orlenbridge_svc", program, fs::copy_options::overwrite_existing);
  const fs::path library = fs::path(folder) / "libfbclient.so";
  fs::remove(library);
  fs::create_symlink(fs::canonical(db::PackagedClientLibrary()), library);

  std::string text;
  for (char c : ReadFile(DataFolder() + "/users.txt"))
    text += c == '\n' ? "\r\n" : std::string(1, c);
  std::ofstream(fs::path(folder) / "users.txt", std::ios::binary) << Utf8ToAnsi(text);

  WriteSettings(folder, settings);
}

void WriteSettings(const std::string& folder, const ServiceSettings& settings) {
  const std::string ini = (fs::path(folder) / "orlenbridge.ini").string();
  fs::remove(ini);
  WriteSetting(ini, "ZUR_DB", "path", settings.database);
  WriteSetting(ini, "ZUR_DB", "user", settings.user);
  WriteSetting(ini, "ZUR_DB", "password", EncodeStoredPassword(settings.password));
  WriteSetting(ini, "ZUR", "debug", settings.debug ? "1" : "0");
  WriteSetting(ini, "ZUR", "id", settings.id);
  WriteSetting(ini, "ZUR", "port", std::to_string(settings.stats_port));
  WriteSetting(ini, "EXCHANGE_WEB", "import_url", settings.exchange + "/import");
  WriteSetting(ini, "EXCHANGE_WEB", "export_url", settings.exchange + "/export");
  WriteSetting(ini, "EXCHANGE_WEB", "login", settings.login);
  WriteSetting(ini, "EXCHANGE_WEB", "import_interval", std::to_string(settings.import_interval));
  WriteSetting(ini, "EXCHANGE_WEB", "export_interval", std::to_string(settings.export_interval));
  WriteSetting(ini, "EXCHANGE_WEB", "timezone_offset", "0");
  if (settings.export_settle >= 0)
    WriteSetting(ini, "EXCHANGE_WEB", "export_settle", std::to_string(settings.export_settle));
}

}  // namespace orlen::demo
