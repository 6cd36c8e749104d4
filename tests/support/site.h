#pragma once
// An installation run end to end in a temporary folder: a database served by
// the Firebird server, the exchange simulator, orlenbridge_svc and the demo's
// event generator, each a real process started from the built programs (env
// ORLEN_BIN). The set-up is the demo's own (demo/site.h).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo/site.h"
#include "service/db/firebird.h"
#include "tests/support/process.h"

namespace orlen::e2e {

using testing::Process;

// The folder /tmp/orlen-e2e-<pid>-<name> holds
//   db/        cbase.fdb (schema and demo data) and gbase.fdb, made by the server
//   exchange/  users.json (the demo's list) and events.jsonl of the simulator
//   service/   the program folder, made by InstallService
// plus the programs' standard output and error. Needs the Firebird server on
// 127.0.0.1:3050 and SYSDBA's password in ORLEN_FB_PASSWORD (else masterkey).
class Site {
 public:
  // Creates the folder, the database and the user list. Throws.
  explicit Site(const std::string& name);
  ~Site();  // ends the programs still running, then removes the folder
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  const std::string& Root() const { return root_; }
  std::string DatabaseFolder() const;  // "localhost:" + root + "/db", the "path" of the ini
  std::string ProgramFolder() const;   // root + "/service/"
  std::string UsersFile() const;       // the simulator's user list
  std::string EventsFile() const;      // the events the simulator received

  // Starts the simulator on a free port with the user list and the events
  // file, plus `extra_args` (fault options): the built one, or `program`.
  // Throws when it does not come up.
  void StartSimulator(const std::vector<std::string>& extra_args = {},
                      const std::string& program = "");
  int SimulatorPort() const { return simulator_port_; }
  Process* Simulator() { return simulator_.get(); }

  // `settings` with this site's database, password, exchange address and a
  // free statistics port.
  demo::ServiceSettings SiteSettings(demo::ServiceSettings settings) const;
  // Fills the program folder with SiteSettings(settings); gives the settings
  // written.
  demo::ServiceSettings InstallService(demo::ServiceSettings settings);
  // Starts the program folder's orlenbridge_svc; `options` as for Process
  // (NOTIFY_SOCKET, say).
  void StartService(testing::ProcessOptions options = {});
  Process* Service() { return service_.get(); }
  // SIGTERM, then waits: the exit status, or nothing after `limit`.
  std::optional<int> StopService(std::chrono::seconds limit = std::chrono::seconds(30));

  // Runs the event generator (orlenbridge_demo events) to its end: `count`
  // events `every_ms` apart. Gives its exit status.
  int AddEvents(int count, int every_ms);

  // The journal's messages, time stamps cut off, in order.
  std::vector<std::string> Journal() const;
  // Looks at the journal until `done` holds (testing::WaitUntil); false after
  // `limit`.
  bool WaitForJournal(const std::function<bool(const std::vector<std::string>&)>& done,
                      std::chrono::seconds limit);
  // Waits for a message that begins with `prefix`.
  bool WaitForMessage(const std::string& prefix, std::chrono::seconds limit);

  // Every row of a SELECT on cbase.fdb, through the server, each row's columns
  // read as text and joined by "|".
  std::vector<std::string> Rows(const std::string& sql);

  // The event records the simulator holds, in the order it received them.
  std::vector<nlohmann::json> ReceivedEvents() const;
  // The event records of every upload the service dumped (tx_ files, debug
  // on), in the order sent.
  std::vector<nlohmann::json> SentEvents() const;

  // The demo's user list, and a new one for the simulator (renamed over the
  // old, so the simulator never reads half of it).
  static nlohmann::json DemoUsers();
  void WriteUsers(const nlohmann::json& users);

 private:
  std::string root_;
  int simulator_port_ = 0;
  std::unique_ptr<Process> simulator_;
  std::unique_ptr<Process> service_;
  std::unique_ptr<db::Connection> connection_;
};

}  // namespace orlen::e2e
