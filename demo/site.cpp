/*
 * Sets up what the demo runs on: two databases built from SQL scripts, and a program folder with
 * the service, its client library, its user list and its settings. Both database files take the
 * same path through CreateFromScripts. InstallService fills the folder step by step and ends with
 * WriteSettings, which can also be called alone to replace the settings of an existing folder.
 */
#include "demo/site.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/program_folder.h"
#include "service/db/scripts.h"
#include "shared/config/password.h"
#include "shared/config/settings.h"

namespace orlen::demo {

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so the bytes and line ends arrive unchanged on every platform. An empty
// file gives an empty string.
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
    // Scripts run in the order given; the caller puts the schema before the data that needs its
    // tables.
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
  // The refusal is recognised by the English wording of the message. An error worded otherwise
  // gives false, and the demo program then ends with status 1 instead of 3.
  return std::string_view(error.what()).find("user name and password are not defined") !=
         std::string_view::npos;
}

void InstallService(const std::string& folder, const std::string& bin,
                    const ServiceSettings& settings) {
  fs::create_directories(PathOf(folder));
  const std::string program = std::string("orlenbridge_svc") + kProgramFileSuffix;
  fs::copy_file(PathOf(bin) / program, PathOf(folder) / program,
                fs::copy_options::overwrite_existing);
  // A link to the client library where the system has them for programs
  // (Linux), else a copy, as a Windows site keeps it.
  const fs::path library = PathOf(folder) / kClientLibraryName;
  // Resolves links to the absolute path of the real file, so the new link holds from any folder.
  // Throws when the library does not exist, before the old one is removed.
  const fs::path client = fs::canonical(PathOf(db::PackagedClientLibrary()));
  // create_symlink fails on a name that is taken. Removing an old link leaves its target alone,
  // and a missing file is no error.
  fs::remove(library);
  std::error_code no_links;
  // With the error code a failure is reported instead of thrown, so the copy can take over.
  fs::create_symlink(client, library, no_links);
  if (no_links) fs::copy_file(client, library);

  std::string text;
  for (char c : ReadFile(DataFolder() + "/users.txt"))
    text += c == '\n' ? "\r\n" : std::string(1, c);
  // Binary mode again: text mode on Windows would turn the "\n" of each "\r\n" into a second
  // "\r\n".
  std::ofstream(PathOf(folder) / "users.txt", std::ios::binary) << Utf8ToAnsi(text);

  WriteSettings(folder, settings);
}

void WriteSettings(const std::string& folder, const ServiceSettings& settings) {
  const std::u8string file = (PathOf(folder) / "orlenbridge.ini").u8string();
  // u8string has char8_t elements; this copies the same UTF-8 bytes into the std::string that
  // WriteSetting gets.
  const std::string ini(file.begin(), file.end());
  // Starting without the old file keeps its keys from surviving. This matters for export_settle,
  // which is not written when negative: an earlier value would otherwise stay in force.
  fs::remove(file);
  WriteSetting(ini, "ZUR_DB", "path", settings.database);
  WriteSetting(ini, "ZUR_DB", "user", settings.user);
  WriteSetting(ini, "ZUR_DB", "password", EncodeStoredPassword(settings.password));
  WriteSetting(ini, "ZUR", "debug", settings.debug ? "1" : "0");
  WriteSetting(ini, "ZUR", "id", settings.id);
  WriteSetting(ini, "ZUR", "port", std::to_string(settings.stats_port));
  // The paths are simply appended, so exchange must not end in a slash; it would give "//import".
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
