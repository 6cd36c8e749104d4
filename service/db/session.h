#pragma once
// The database session of a worker, which the import and the export share:
// its connections and error state, Connect / Drop / Release under
// ConnectLock, the "DB:" connect-error rule and the statement-failure
// contract. How the worker's loop waits on that error state is the worker's
// (service/worker/pacing.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/db/firebird.h"
#include "shared/time/calendar.h"

namespace orlen::db {

// One line to the journal, already prefixed by the worker (the worker passes a
// function that calls MainLog with debug false).
using LogFunction = std::function<void(const std::string& line)>;
// The local wall-clock time, from the worker's clock.
using NowFunction = std::function<DateTime()>;

// The error state of one worker, the only one it keeps: the error pause and
// the "DB:" rule read it, and the operators' state is told from it.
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
  // read-committed; either way it only reads, and its user ends the
  // transaction after each reading.
  bool snapshot_query = false;
};

// db_name + "/cbase.fdb" and db_name + "/gbase.fdb", joined as plain text: a
// name ending in "/" gives "//cbase.fdb".
std::string MainDatabaseName(const std::string& db_name);
std::string PhotoDatabaseName(const std::string& db_name);

// A worker's session. Construction is Setup (connects nothing; ErrorTime =
// now()); destruction is Release (statements, transactions, connections in
// this order). Everything runs on the worker's own thread; only connect_lock
// is shared, and it is held around each attach only.
class Session {
 public:
  // error_prefix: "[ExImportThread][ERROR]" or "[ExExportThread][ERROR]".
  // now: the time an error is recorded at.
  Session(SessionSettings settings, std::mutex& connect_lock, std::string error_prefix,
          LogFunction log, NowFunction now);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const WorkerErrorState& State() const { return state_; }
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
  // message becomes LastError and ErrorTime is now, so that the worker's next
  // pass waits out the error pause. The worker's loop calls it for a stretch
  // that ended with Outcome::kStatementFailed.
  void StatementFailed(const std::string& message);

  // Ends every transaction of the session that is still active (rolled back:
  // the reads are done and the statements commit their own work). A worker
  // calls it when its exchange session ends, however it ends, so that none
  // stands while the connection waits for the next session. Never throws.
  void EndTransactions();

  // A worker error other than a connect error: LastError = text, logs the
  // error prefix + text, ErrorTime = now. The worker's loop records this way
  // each failed stretch that keeps the connection (a journal that cannot be
  // written among them), so that the error pause applies.
  void RecordError(const std::string& text);

  const std::string& MainDatabase() const { return main_name_; }  // db_name + "/cbase.fdb"

  // The session's objects, all on the main database. The query and the
  // statement each have a transaction of their own: the query's is read
  // only, the statement's writes.
  Connection& Main() { return *main_; }
  Query& GetQuery() { return *query_; }
  Statement& GetStatement() { return *statement_; }

 private:
  bool Open(Connection& connection);
  void Log(const std::string& text);

  SessionSettings settings_;
  std::mutex& connect_lock_;
  std::string error_prefix_;
  LogFunction log_;
  NowFunction now_;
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
