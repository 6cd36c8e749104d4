#pragma once
// What the demo and the tests make their databases with (library
// orlen_db_scripts, Linux): the schema scripts, a runner for SQL scripts and
// the client library of the Debian package. The service never runs a script.
#include <string>
#include <string_view>

#include "service/db/firebird.h"

namespace orlen::db {

// The client library of the Debian package.
std::string PackagedClientLibrary();

// The folder of the schema scripts cbase.sql and gbase.sql.
std::string SchemaFolder();

// The text of a script file. Throws Error when it cannot be read.
std::string ReadScript(const std::string& path);

// Runs an SQL script: statements ending in ";", comments allowed; each
// statement committed on its own. Throws Error naming the failing statement.
void RunScript(Connection& connection, std::string_view script);

}  // namespace orlen::db
