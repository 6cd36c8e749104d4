#pragma once
// What the demo and the tests make their databases with (library
// orlen_db_scripts): the schema scripts, a runner for SQL scripts and the
// client library they load. The service never runs a script.
#include <string>
#include <string_view>

#include "service/db/firebird.h"

namespace orlen::db {

// The client library of the Debian package; in the Windows build the
// test-only bridge to it (tests/fbclient_bridge), which runs under Wine only.
std::string PackagedClientLibrary();

// The folder of the schema scripts cbase.sql and gbase.sql.
std::string SchemaFolder();

// The text of a script file. Throws Error when it cannot be read.
std::string ReadScript(const std::string& path);

// Runs an SQL script: statements ending in ";", comments allowed; each
// statement committed on its own. Throws Error naming the failing statement.
void RunScript(Connection& connection, std::string_view script);

}  // namespace orlen::db
