#pragma once
// A thin RAII layer over the Firebird OO API. The client library is loaded at
// run time from an exact path; nothing links against libfbclient. Every
// attachment, transaction, statement and result set is released on every path,
// and errors carry the client library's own formatted message.
//
// Objects of this layer belong to one thread at a time. Text is UTF-8 in the
// program and WIN1251 on the wire.
//
// Who must outlive whom: a Connection outlives every Transaction made on it,
// and a Transaction every Query, Statement and Unit made on it (each
// registers with its connection and leaves it in its destructor). The
// connection owns the prepared statements; closing it releases them, and
// every query and statement forgets them then, so nothing of them is held
// across Close/Open.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shared/time/calendar.h"

namespace orlen::db {

// Any failure of the database layer. what() is the database's message as the
// client library formats it (lines joined by "\n"), or our own text for
// failures before the database is reached (library not loadable, unknown
// parameter name, a column read that cannot convert).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the client library from exactly `library`, as a connection does, and
// gives its version ("3.0"). Throws Error when it cannot be loaded.
std::string ClientLibraryVersion(const std::string& library);

struct ConnectionSettings {
  std::string library;   // full path of the client library, loaded from exactly there
  std::string database;  // handed to the client as it stands: "/path/x.fdb", "host:/path/x.fdb"
  std::string user;
  std::string password;
};

class Transaction;
class Command;
class Query;
class Statement;
class Unit;

// One attachment: character set WIN1251, SQL dialect 3. Closing it releases
// every result set, statement and transaction made on it first.
class Connection {
 public:
  explicit Connection(ConnectionSettings settings);
  ~Connection();  // closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Loads the client library when needed and attaches. Does nothing when
  // already open. Throws Error.
  void Open();
  // Rolls back active transactions, releases prepared statements and detaches.
  // A broken link is released without complaint. Never throws.
  void Close();
  bool IsOpen() const;
  // Asks the server whether the attachment still works (one round trip).
  // False when the connection is closed or its link is gone. Never throws.
  bool Ping();
  const ConnectionSettings& Settings() const { return settings_; }

  // Creates the database file named in the settings (default character set
  // WIN1251, dialect 3, page size 8192) and leaves the connection open on it.
  // Without forced writes the database does not wait for the disk at each
  // commit (scratch databases of tests). For tests and tools; the service
  // never creates a database.
  void CreateDatabase(bool forced_writes = true);
  // Runs one statement without parameters or rows in a transaction of its own
  // and commits it (DDL of schema scripts). Throws Error.
  void ExecuteImmediate(std::string_view sql);

  struct Impl;  // opaque; shared with Transaction and Command

 private:
  friend class Transaction;
  friend class Command;
  friend class Query;
  friend class Statement;
  ConnectionSettings settings_;
  std::unique_ptr<Impl> impl_;
};

// How a transaction sees what others commit while it runs, and whether it
// may write. Whatever the kind, a transaction that stays active keeps the
// database from collecting the record versions newer than it, in every
// table: each one is ended as soon as its work is done.
enum class Isolation {
  // "write", "isc_tpb_nowait", "read_committed", "rec_version": each row as
  // last committed when it is read, so rows that another transaction commits
  // while a query runs can appear from the middle of its result on.
  kReadCommitted,
  // The same view, read only ("read" for "write"): for transactions that only
  // read.
  kReadCommittedReadOnly,
  // Read only, "isc_tpb_nowait", "concurrency": one consistent view of the
  // database as it was at the start, until the transaction ends.
  kSnapshot,
};

// A transaction on one connection, read-committed unless asked otherwise.
// Started on demand by the query or statement that uses it. The object
// outlives Close/Open of its connection; it is then simply not active.
class Transaction {
 public:
  explicit Transaction(Connection& connection, Isolation isolation = Isolation::kReadCommitted);
  ~Transaction();  // rolls back when active
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool IsActive() const;
  void Start();     // no-op when active; throws Error
  void Commit();    // no-op when not active; throws Error
  void Rollback();  // no-op when not active; never throws
  Connection& GetConnection() { return connection_; }

 private:
  friend class Connection;
  friend class Command;
  friend class Query;
  friend class Statement;
  friend class Unit;
  Connection& connection_;
  Isolation isolation_;
  void* handle_ = nullptr;  // ITransaction*
  bool in_unit_ = false;    // a Unit commits, not each statement
};

// What Query and Statement share: one SQL text at a time with named
// parameters (":name"; letters, digits, "_" and "$"; case-insensitive). Each
// text is translated to positional parameters once and prepared once per
// connection, then reused while the connection stays open. String literals,
// quoted names and comments are left alone, so 'now' stays a literal. A name
// used twice binds both places.
class Command {
 public:
  explicit Command(Transaction& transaction);
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Replaces the SQL text; closes an open result and forgets parameter values.
  void SetSql(std::string sql);
  const std::string& Sql() const { return sql_; }

  // Parameter values by name, without the colon. An unknown name throws
  // Error. The database converts the value to the column's type ("31" into a
  // BIGINT works; "" into a BIGINT fails there). Every parameter must be set
  // before the command runs.
  void SetParam(std::string_view name, int64_t value);
  void SetParam(std::string_view name, std::string_view text);
  void SetParam(std::string_view name, const char* text) { SetParam(name, std::string_view(text)); }
  void SetParam(std::string_view name, const std::string& text) {
    SetParam(name, std::string_view(text));
  }
  void SetParam(std::string_view name, const DateTime& value);

  // The plan the database chose for the text, as it words it ("PLAN (FB_KEY_H
  // INDEX (FB_KEY_H_ID))"): whether a condition is met along an index or by
  // reading the whole table. Prepares the text when needed (starting the
  // transaction); needs no parameter values and runs nothing. Throws Error.
  std::string Plan();

  Transaction& GetTransaction() { return transaction_; }

  struct State;

 protected:
  friend class Connection;
  friend class Transaction;
  // The connection closed: its prepared statements are gone.
  void ForgetPrepared();
  // Starts the transaction when needed, prepares the text on this connection
  // (or reuses it) and packs the parameter values.
  void Prepare();
  virtual void CloseResult() {}

  Transaction& transaction_;
  std::string sql_;
  std::unique_ptr<State> state_;
};

// One SELECT at a time; rows read in order; columns by position counted FROM 0
// (the first column of the select list is 0).
//
// Reading rules: NULL reads as 0, 0, the zero date-time and "". CHAR values
// lose their trailing blanks. A number read as text gives its decimal digits
// (scaled numbers with a decimal point). Text read as a number must hold a
// whole decimal number, else Error. A value outside 32 bits read as 32-bit is
// an Error.
class Query : public Command {
 public:
  explicit Query(Transaction& transaction);
  ~Query() override;

  // Starts the transaction when it is not active and runs the SELECT. Throws
  // Error.
  void Open();
  // Moves to the next row; false after the last one (the result is closed
  // then). Throws Error.
  bool Next();
  void Close();  // never throws
  bool IsOpen() const;

  int ColumnCount() const;  // of the open result; 0 when none is open
  bool IsNull(int column) const;
  int32_t AsInt32(int column) const;
  int64_t AsInt64(int column) const;
  DateTime AsDateTime(int column) const;
  std::string AsText(int column) const;

  struct Result;

 private:
  void CloseResult() override { Close(); }
  std::unique_ptr<Result> result_;
};

// One statement without rows (INSERT, UPDATE, DELETE, INSERT … SELECT).
// Execute starts the transaction when it is not active and commits right after
// the statement, so every statement is committed on its own. A statement that
// fails, or whose commit fails, is rolled back. Commit and rollback close the results of queries on
// the same transaction, so a query being read wants a transaction of its own.
// Inside a Unit on its transaction, Execute neither commits nor rolls back:
// the unit does.
class Statement : public Command {
 public:
  explicit Statement(Transaction& transaction);
  void Execute();  // throws Error
};

// Statements committed together. While a Unit lives, the statements run on its
// transaction wait for Commit(), which commits them all at once; a unit that
// ends without Commit() (a statement failed, an exception left the work) rolls
// them all back. Queries on the same transaction see what the unit has done so
// far. Units do not nest.
class Unit {
 public:
  explicit Unit(Transaction& transaction);  // throws Error inside another unit
  ~Unit();                                  // rolls back unless committed
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Commits everything the unit ran. A commit that fails rolls it all back
  // and throws Error.
  void Commit();
  // Rolls everything back now. Never throws.
  void Rollback();

 private:
  Transaction& transaction_;
};

// The character set id of WIN1251 in Firebird.
inline constexpr int kWin1251CharsetId = 52;

}  // namespace orlen::db
