#pragma once
// Test support for everything that runs on a real Firebird database (library
// orlen_db_testing): test databases from the schema scripts, connection
// settings for the embedded engine and for the server, whether the server
// runs, and a call of the client library taken over. (The loopback forwarder
// that stands in for a server going down is tests/support/tcp_forwarder.h.)
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/firebird.h"
#include "service/db/scripts.h"

namespace orlen::db::testing {

// SYSDBA's password on the test server: env ORLEN_FB_PASSWORD, else "masterkey".
std::string ServerPassword();

// A fresh empty folder /tmp/orlen-<pid>-<name>, removed with its contents by
// the destructor. Databases inside can be opened by the server too.
class TempFolder {
 public:
  explicit TempFolder(std::string_view name);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Creates folder + "/cbase.fdb" (tables of the access-control database) and
// folder + "/gbase.fdb" (empty photo database) from the schema scripts,
// through the embedded engine, and closes them again. Forced writes are off
// unless asked for (a benchmark that wants an installation's disk behaviour).
// Throws Error.
void CreateTestDatabase(const std::string& folder, bool forced_writes = false);

// Every row of a SELECT, in a transaction of its own that is committed after
// it, each row's columns read as text and joined by "|". Throws Error.
std::vector<std::string> Rows(Connection& connection, const std::string& sql);

// The first column of the first row of a SELECT as a number, 0 when there is
// no row; read in a read-only transaction of its own, so that measuring the
// database's transactions holds none of them back. Throws Error.
int64_t Number(Connection& connection, const std::string& sql);

// Settings for a database file opened in-process (user SYSDBA; the embedded
// engine does not check the password).
ConnectionSettings EmbeddedSettings(const std::string& file);

// Settings for a database file opened through the server on 127.0.0.1: "port"
// other than 3050 gives "127.0.0.1/<port>:<file>". SYSDBA, ServerPassword().
ConnectionSettings ServerSettings(const std::string& file, int port = 3050);

// True when the Firebird server answers on 127.0.0.1:3050.
bool ServerRunning();

// One call of the Firebird client library taken over by a test, for what a
// real database cannot be made to do at a given moment: a description that
// fails, or the link cut right before one particular statement is prepared.
// The text of the error an injected failure reports.
inline constexpr char kInjectedFault[] = "injected fault";

// While it lives, the call's entry in the client library's table for that
// kind of object is replaced, for every object of the kind in this process;
// the destructor puts it back. One hook at a time. `database` is attached to
// once, to learn which tables the objects of a connection to it use (an
// in-process database and one behind the server differ there); SYSDBA with
// the settings' password.
class ClientHook {
 public:
  enum class Call {
    kDescribeOutput,  // the output message of a prepared statement
    kDescribeColumn,  // the type of one column of that message
    kParameterType,   // the type given to one field of an input message
  };
  // Every such call fails with kInjectedFault.
  ClientHook(Call call, const ConnectionSettings& database);
  // `action` runs before the client prepares an SQL text that holds `part`
  // (as the client gets it, WIN1251); the preparation then goes on.
  ClientHook(std::string part, std::function<void()> action, const ConnectionSettings& database);
  // Every text the client prepares goes to `seen` first, as the client gets
  // it (WIN1251, "?" for each parameter).
  ClientHook(std::function<void(const std::string& text)> seen, const ConnectionSettings& database);
  ~ClientHook();
  ClientHook(const ClientHook&) = delete;
  ClientHook& operator=(const ClientHook&) = delete;

 private:
  void Install(void** entry, void* replacement);

  void** entry_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace orlen::db::testing
