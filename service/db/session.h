#pragma once
// The database session of a worker and the loop basics that the import and
// the export share: error state, Connect / Drop / Release under ConnectLock,
// the "DB:" connect-error rule, the statement-failure contract, the error
// pause and the idle wait, with an injectable clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/db/datetime.h"
#include "service/db/firebird.h"

namespace orlen::db {

// Local wall-clock time and sleeping. Tests of the worker loops pass their
// own so that minutes of the loop run in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;                // local wall-clock time
  virtual void Sleep(int milliseconds) = 0;  // blocks the calling thread
};

// The real clock: LocalNow() and std::this_thread::sleep_for.
Clock& SystemClock();

// One line to the journal, already prefixed by the worker (the worker passes a
// function that calls MainLog with debug false).
using LogFunction = std::function<void(const std::string& line)>;

// The error state of one worker.
struct WorkerErrorState {
  bool Connected = false;
  std::string LastError;  // never cleared, only replaced
  DateTime ErrorTime;     // the worker start time at first
};

struct SessionSettings {
  std::string db_name;  // folder of the database files, exactly as configured
  std::string db_lib;   // full path of the client library
  std::string db_user;
  std::string db_pass;
  bool photo = false;  // the import also opens db_name + "/gbase.fdb"
  // The query object reads in a snapshot (Isolation::kSnapshot) instead of
  // read-committed; its user ends the transaction after each reading.
  bool snapshot_query = false;
};

// db_name + "/cbase.fdb" and db_name + "/gbase.fdb", joined as plain text: a
// name ending in "/" gives "//cbase.fdb".
std::string MainDatabaseName(const std::string& db_name);
std::string PhotoDatabaseName(const std::string& db_name);

// A worker's session. Construction is Setup (connects nothing; ErrorTime =
// clock.Now()); destruction is Release (statements, transactions, connections
// in this order). Everything runs on the worker's own thread; only
// connect_lock is shared, and it is held around each attach only.
class Session {
 public:
  // error_prefix: "[ExImportThread][ERROR]" or "[ExExportThread][ERROR]".
  // terminated: the worker's termination flag, read by the waits.
  Session(SessionSettings settings, std::mutex& connect_lock, std::string error_prefix,
          LogFunction log, Clock& clock, const std::atomic<bool>& terminated);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  WorkerErrorState& State() { return state_; }
  bool Connected() const { return state_.Connected; }
  void SetConnected(bool connected) { state_.Connected = connected; }
  const std::string& LastError() const { return state_.LastError; }
  const DateTime& ErrorTime() const { return state_.ErrorTime; }

  // Connect: opens every connection that is not open yet (main first, then
  // photo), each attach under connect_lock. On a failure with message M:
  // "DB:" + M is stored in LastError and logged behind the error prefix only
  // when it differs from LastError; ErrorTime = now; returns false. Returns
  // true when every connection is open. Does not touch Connected: the worker
  // sets it (the export only after its access scheme has loaded).
  bool Connect();

  // Drop: closes every connection; Connected = false.
  void Drop();

  // Statement failure: logs the error prefix + message, then Drop. The
  // message becomes LastError and ErrorTime is now, so that the next pass
  // waits out the error pause: a failure that repeats is retried every 31 s,
  // not at every tick of the loop.
  void StatementFailed(const std::string& message);

  // Runs a guarded stretch: any exception from it is a statement failure (its
  // what(), or "Unknown error"). Returns false when it failed (the worker ends
  // its pass). A JournalError (service/journal/journal_error.h) is no statement
  // failure: it leaves the stretch as it came, for the top of the loop.
  bool RunGuarded(const std::function<void()>& stretch);

  // A worker error other than a connect error: LastError = text, logs the
  // error prefix + text, ErrorTime = now. The workers also record this way
  // whatever reaches the top of their loop (a journal that cannot be
  // written), so that the error pause applies.
  void RecordError(const std::string& text);

  // The error pause at the top of every pass: sleep 100 ms; then, while
  // LastError is not empty, not terminated and no more than 30 whole seconds
  // have passed since ErrorTime, sleep 100 ms steps.
  void ErrorPause();

  // The idle wait: 100 ms steps until `seconds` whole seconds have passed
  // since its start, ending early when terminated.
  void IdleWait(int seconds = 5);

  bool Terminated() const { return terminated_.load(); }
  DateTime Now() { return clock_.Now(); }
  Clock& GetClock() { return clock_; }

  const std::string& MainDatabase() const { return main_name_; }  // db_name + "/cbase.fdb"

  // The session's objects, all on the main database. The query and the
  // statement each have a transaction of their own.
  Connection& Main() { return *main_; }
  Query& GetQuery() { return *query_; }
  Statement& GetStatement() { return *statement_; }

  static constexpr int kSleepStepMs = 100;
  static constexpr int kErrorPauseSeconds = 30;  // pause while no more than this has passed

 private:
  bool Open(Connection& connection);
  void Log(const std::string& text);

  SessionSettings settings_;
  std::mutex& connect_lock_;
  std::string error_prefix_;
  LogFunction log_;
  Clock& clock_;
  const std::atomic<bool>& terminated_;
  WorkerErrorState state_;
  std::string main_name_;

  std::unique_ptr<Connection> main_;
  std::unique_ptr<Connection> photo_;  // import only
  std::unique_ptr<Transaction> query_transaction_;
  std::unique_ptr<Transaction> statement_transaction_;
  std::unique_ptr<Transaction> photo_transaction_;
  std::unique_ptr<Query> query_;
  std::unique_ptr<Statement> statement_;
  std::unique_ptr<Statement> photo_statement_;
};

}  // namespace orlen::db
