#pragma once
// What the fault tests share: the test's own client of a database served by
// the Firebird server (it survives a server restart), events added in bulk,
// generated user lists and what the database must hold for them, the
// integrity of stored keys, the server stopped and started, the simulator's
// view of what it received, and the demo's site for the workers' tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/db/firebird.h"
#include "service/db/session.h"
#include "service/db/test_support.h"
#include "service/settings/worker_settings.h"
#include "tests/support/tcp_forwarder.h"
#include "tests/support/wait.h"

namespace orlen::faults {

using Rows = std::vector<std::string>;

using testing::WaitUntil;

// Raises the limit of open files of this process (and of the programs it
// starts afterwards) to `wanted`, or to the hard limit when that is lower.
// Gives the limit now in force.
long RaiseOpenFileLimit(long wanted);

// The test's own client of one database through the server ("localhost:" +
// file), SYSDBA with the server's password. A call that finds the link broken
// (the server went away meanwhile) opens a new one and tries once more.
class Database {
 public:
  explicit Database(std::string database);
  // Every row, its columns as text joined by "|".
  Rows Select(const std::string& sql);
  // One value (the first column of the first row) as a number; 0 for none.
  int64_t Number(const std::string& sql);
  // A statement without rows or parameters, committed (EXECUTE BLOCK too).
  void Execute(const std::string& sql);

 private:
  void Retry(const std::function<void()>& work);
  std::string database_;
  std::unique_ptr<db::Connection> connection_;
};

// Adds, in one statement, `exported` events that the export sends (its four
// kinds at the three doors of the demo's scheme, one in seven of them of the
// other installation's user 5001) and after every fourth of them one that it
// does not send (another kind, or a door outside the scheme). Ids follow the
// highest one. Gives the number of rows added.
int AddEvents(Database& database, int exported);

// The ids of the events that the export must send: its kinds at the doors of
// the scheme whose flag1 is 1.
std::set<int64_t> ExportedEventIds(Database& database);

// The exchange simulator's events file read back: each record's "i", a
// record stored twice twice. A last line not yet ended (the simulator is
// writing it) is left out.
std::multiset<int64_t> ReceivedEventIds(const std::string& events_file);

// What the simulator's answer log (--answer-log) says: the uploads, the
// records they held, those new to the simulator and so those sent again, and
// the resends that no answer explains. A record may be sent again only when
// the server had not acknowledged it: when the last-event answer that the
// sending run began with came before the upload that first stored it (an
// upload of a run killed before it read its answer). Resends beyond the
// records stored since the last last-event answer are unexplained. A last
// line not yet ended is left out.
struct AnswerLog {
  int64_t imports = 0;
  int64_t last_event_answers = 0;
  int64_t uploads = 0;
  int64_t records = 0;
  int64_t fresh = 0;
  int64_t unexplained_resends = 0;
  int64_t Resent() const { return records - fresh; }
};
AnswerLog ReadAnswerLog(const std::string& answer_log);

// One user of a reply: personnel number, full name (surname, first name and
// patronymic), key list (hexadecimal codes joined by ";") and division.
struct ReplyUser {
  std::string t, n, k, c;
};

// `count` users numbered from `first`, with one to three keys of their own
// each (codes from 10000000 on, fitting 31 bits) in the demo's divisions and
// two new ones.
std::vector<ReplyUser> MakeUsers(int count, int first = 1);
nlohmann::json ReplyJson(const std::vector<ReplyUser>& users);

// What the database must hold for a reply, in the form the Owned* functions
// read: "t|surname|first name|patronymic|division" and "t|key number", sorted.
Rows ExpectedUsers(const std::vector<ReplyUser>& users);
Rows ExpectedKeys(const std::vector<ReplyUser>& users);

// The users and keys the installation ("Orlenbridge") owns, in that form; a
// key whose holder is gone shows with an empty personnel number.
Rows OwnedUsers(Database& database);
Rows OwnedKeys(Database& database);

// Owned keys missing a part that storing them writes: their history row
// (fb_key_h), their schedule row (fb_tdg with the holder and the key's dn),
// their latest change notice (fb_upd, type 3, a notice of storage with
// flag_upd 1 and no removal notice after it). `any` counts each key once;
// `dn_gaps` counts users whose owned keys are not numbered 1, 2, 3 ...
// without a gap.
struct KeyDefects {
  int64_t without_history = 0;
  int64_t without_schedule = 0;
  int64_t without_notice = 0;
  int64_t any = 0;
  int64_t dn_gaps = 0;
};
KeyDefects CountKeyDefects(Database& database);

// From now on, records in a table of the test's own every key that the
// installation comes to own (a trigger on fb_key; what a transaction rolled
// back wrote is not recorded). Run before the service starts.
void RecordOwnedKeys(Database& database);
// Keys recorded as owned that the installation no longer holds and whose
// controllers were not told: no removal notice (fb_upd, type 3, flag_upd 2)
// that no notice of storage follows.
int64_t LostKeysWithoutRemovalNotice(Database& database);

// Stops and starts the Firebird server that the service reaches, and gives
// the service's "path" for a database folder so that the stop reaches it.
// With env ORLEN_FAULTS_FORWARDER=1 the service goes through a loopback
// forwarder that is cut instead (for trying the tests while others use the
// shared server); otherwise the real server on 127.0.0.1:3050 is stopped and
// started with scripts/firebird-server.sh. The destructor leaves the server
// running, also when a test failed halfway.
class DatabaseOutage {
 public:
  DatabaseOutage();
  ~DatabaseOutage();
  DatabaseOutage(const DatabaseOutage&) = delete;
  DatabaseOutage& operator=(const DatabaseOutage&) = delete;

  bool Forwarded() const { return forwarder_ != nullptr; }
  std::string ServicePath(const std::string& folder) const;
  // Throws std::runtime_error when the server still answers afterwards or
  // does not come back.
  void Stop();
  void Start();

 private:
  std::unique_ptr<testing::TcpForwarder> forwarder_;
  bool stopped_ = false;
};

// The fixture of the workers' fault tests: the demo's database in a folder of
// the test's own, served by the Firebird server so that nothing of it is
// written by this process, the test's client of it, and the journal in that
// folder. The test is skipped when the server is not running.
class DemoSiteTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A worker's settings for this database and the exchange server at `url`,
  // its sessions back to back.
  WorkerSettings WorkerSettingsFor(const std::string& url) const;

  std::unique_ptr<db::testing::TempFolder> folder_;
  std::string file_;     // "localhost:" + the folder + "/cbase.fdb"
  std::string journal_;  // the folder + "/journal/"
  std::unique_ptr<Database> database_;
};

}  // namespace orlen::faults
