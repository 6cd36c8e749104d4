#pragma once
// Test support for everything that runs on a real Firebird database (library
// orlen_db_testing): test databases from the schema scripts, connection
// settings for the embedded engine and for the server, a loopback TCP
// forwarder that stands in for a server going down and coming back, and the
// clock of the database session's and the workers' tests.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "service/db/firebird.h"
#include "service/db/session.h"

namespace orlen::db::testing {

// The client library of the Debian package.
std::string ClientLibraryPath();

// SYSDBA's password on the test server: env ORLEN_FB_PASSWORD, else "masterkey".
std::string ServerPassword();

// The folder of the schema scripts cbase.sql and gbase.sql.
std::string SchemaFolder();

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

// Runs an SQL script: statements ending in ";", comments allowed; each
// statement committed on its own. Throws Error naming the failing statement.
void RunScript(Connection& connection, std::string_view script);

// Settings for a database file opened in-process (user SYSDBA; the embedded
// engine does not check the password).
ConnectionSettings EmbeddedSettings(const std::string& file);

// Settings for a database file opened through the server on 127.0.0.1: "port"
// other than 3050 gives "127.0.0.1/<port>:<file>". SYSDBA, ServerPassword().
ConnectionSettings ServerSettings(const std::string& file, int port = 3050);

// True when the Firebird server answers on 127.0.0.1:3050.
bool ServerRunning();

// Forwards a free loopback port to 127.0.0.1:<target_port> (the Firebird
// server). Stop() closes the listener and every forwarded connection, as if
// the server went away; Start() listens on the same port again.
class TcpForwarder {
 public:
  explicit TcpForwarder(int target_port = 3050);  // listening on return
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;
  int Port() const;
  void Stop();
  void Start();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The clock of a session or worker under test. It stands still until the
// code under test sleeps; every sleep moves it forward at once by the time
// slept and takes `real_us` microseconds of real time (0: none), so that
// minutes of a loop pass in milliseconds without it spinning. A test can set
// it forward or back, and hold it at a limit until it lets it go on. Any
// thread.
class TestClock final : public Clock {
 public:
  explicit TestClock(DateTime start = {2026, 12, 13, 8, 0, 0, 0}, int real_us = 0);

  DateTime Now() override;
  // Waits while the time would pass the limit, then moves it on.
  void Sleep(int milliseconds) override;

  int64_t Milliseconds();  // now, in milliseconds since 1970
  void SetRealMicroseconds(int real_us);
  // Sleeps so far; `on_sleep` runs on the sleeping thread after each sleep.
  int Sleeps();
  void ResetSleeps();
  void OnSleep(std::function<void()> on_sleep);

  // Sets the clock forward or back, as an operator might; a limit moves
  // with it.
  void Jump(double seconds);
  // The time will not pass `seconds` from now, until Release.
  void HoldAfter(double seconds);
  void Release();
  // Waits (at most 30 s) until a sleep stands at the limit.
  bool WaitBlocked();
  // Waits (real time, at most a minute) until `seconds` of this clock have
  // passed from now.
  bool Pass(int seconds);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_ms_;
  int64_t limit_ms_;
  bool blocked_ = false;
  int real_us_;
  int sleeps_ = 0;
  std::function<void()> on_sleep_;
};

}  // namespace orlen::db::testing
