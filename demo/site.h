#pragma once
// The demo installation: its database, its program folder and the stream of
// door events that keeps the export busy. Used by orlenbridge_demo (and so by
// scripts/demo.sh) and by the end-to-end tests, so both run the same set-up.
#include <string>

#include "service/db/firebird.h"

namespace orlen::demo {

// The demo's data in the source tree: seed.sql, users.json, users.txt.
std::string DataFolder();

// SYSDBA with `password` on `database` ("localhost:/path/cbase.fdb" goes through
// the server), through the client library of the Debian package.
db::ConnectionSettings Settings(const std::string& database, const std::string& password);

// Creates folder + "/cbase.fdb" from the schema and the demo data (seed.sql)
// and folder + "/gbase.fdb" from its schema. `folder` is in the client
// library's form: "localhost:/srv/demo/db" has the server create the files,
// which it must be able to write. Throws db::Error.
void CreateDatabase(const std::string& folder, const std::string& password, bool forced_writes);

// True when the server refused the user name and password.
bool IsLoginRefused(const db::Error& error);

// What the demo's orlenbridge.ini holds.
struct ServiceSettings {
  std::string database;  // "path": the database folder in the client library's form
  std::string user = "SYSDBA";
  std::string password;  // plain; the file gets its stored form
  std::string exchange;  // the exchange server, e.g. "http://127.0.0.1:8090"; "/import", "/export"
  int stats_port = 7555;
  int import_interval = 1;  // minutes; 0 runs a session at every pass of the worker
  int export_interval = 1;
  bool debug = true;
  int export_settle = -1;  // seconds; written only when 0 or more, else the service's default
  std::string id = "Orlenbridge";
  std::string login = "demo-site";
};

// Writes `folder`/orlenbridge.ini with `settings`, replacing an existing one.
// Throws std::runtime_error.
void WriteSettings(const std::string& folder, const ServiceSettings& settings);

// Makes `folder` a program folder: a copy of orlenbridge_svc from the folder
// `bin`, the link libfbclient.so to the client library, orlenbridge.ini, and
// users.txt (the demo list in Windows-1251 with CR LF, as another program
// would leave it). An existing orlenbridge.ini is replaced. Throws
// std::runtime_error (or std::filesystem::filesystem_error).
void InstallService(const std::string& folder, const std::string& bin,
                    const ServiceSettings& settings);

}  // namespace orlen::demo
