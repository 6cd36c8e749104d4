#include "service/db/firebird.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/codepage.h"
#include "platform/shared_library.h"
#include "platform/utf8.h"
#include "platform/utf8_scope.h"
#include "service/db/sql_params.h"

namespace orlen::db {

using Firebird::CheckStatusWrapper;
using Firebird::IAttachment;
using Firebird::IMaster;
using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;

namespace {

constexpr unsigned kDialect = 3;
// Names the character set of the connection and of databases created here. It has to agree with
// the Win1251 conversions applied to SQL, parameters and results.
constexpr const char* kCharset = "WIN1251";
// Firebird counts dates from 17 November 1858 and times in 1/10000 s.
constexpr int64_t kDaysFrom1858To1970 = 40587;
constexpr int64_t kTimeUnitsPerMs = 10;

// Client libraries by path. They stay loaded for the life of the process: the
// client keeps threads and exit handlers of its own, unloading it is unsafe.
IMaster* LoadMaster(const std::string& path) {
  // The lock is held during loading too, so two connections opening at once load a path only once.
  // A failed load throws before anything is stored, and the next call tries again.
  static std::mutex mutex;
  static std::map<std::string, IMaster*> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  std::string error;
  using GetMaster = IMaster* (*)();
  auto get_master =
      reinterpret_cast<GetMaster>(LoadLibraryFunction(path, "fb_get_master_interface", error));
  if (get_master == nullptr) throw Error("Unable to load the Firebird client library: " + error);
  IMaster* master = get_master();
  loaded.emplace(path, master);
  return master;
}

// Every sequence of the text reads as a code point (ranges and overlong forms
// not looked at): such a message is taken as UTF-8, any other as the code page.
bool IsValidUtf8(std::string_view text) {
  char32_t cp = 0;
  for (size_t i = 0; i < text.size();)
    if (!NextCodePoint(text, i, cp)) return false;
  return true;
}

// Days and time units of Firebird's ISC_TIMESTAMP, rounded to milliseconds.
DateTime FromIsc(int64_t date, int64_t time) {
  const int64_t ms = (date - kDaysFrom1858To1970) * 86'400'000LL + (time + 5) / kTimeUnitsPerMs;
  return DateTimeOf(ms);
}

ISC_TIMESTAMP ToIsc(const DateTime& t) {
  const int64_t ms = StampOf(t);
  int64_t days = ms / 86'400'000LL;
  int64_t rest = ms % 86'400'000LL;
  if (rest < 0) {
    rest += 86'400'000LL;
    --days;
  }
  ISC_TIMESTAMP out;
  out.timestamp_date = static_cast<ISC_DATE>(days + kDaysFrom1858To1970);
  out.timestamp_time = static_cast<ISC_TIME>(rest * kTimeUnitsPerMs);
  return out;
}

// An object of the client library, released (or disposed of) at the end of
// the scope unless taken over first: what a failure half-way leaves goes.
template <typename T>
class Owned {
 public:
  explicit Owned(T* object) : object_(object) {}
  ~Owned() {
    if (object_ == nullptr) return;
    // Reference-counted interfaces have release(); the others, such as the parameter block
    // builder, only have dispose(). The choice is made at compile time for each T.
    if constexpr (requires { object_->release(); }) {
      object_->release();
    } else {
      object_->dispose();
    }
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* operator->() const { return object_; }
  // Empties the wrapper, so its destructor does nothing and the caller owns the object.
  T* Take() { return std::exchange(object_, nullptr); }

 private:
  T* object_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Connection

// One column of a result, as the statement describes it.
struct Column {
  unsigned type = 0;  // SQL_* without the nullable bit
  // Power of ten applied to the stored integer: 1234 with scale -2 stands for 12.34.
  int scale = 0;
  unsigned length = 0;
  // Byte positions within a fetched row, of the value and of its 16-bit null indicator.
  unsigned offset = 0;
  unsigned null_offset = 0;
  std::string name;
};

// A statement prepared on one attachment, reused for every run of its text.
struct PreparedStatement {
  // No destructor releases these two pointers; Connection::Close does, while the attachment still
  // exists.
  IStatement* statement = nullptr;
  IMessageMetadata* output = nullptr;  // null for statements without rows
  std::vector<Column> columns;
  unsigned output_length = 0;
};

// State shared by a connection and everything that runs on it. There is one status for all calls,
// so an error has to be read before the next call of Status() clears it.
struct Connection::Impl {
  IMaster* master = nullptr;
  IStatus* status_object = nullptr;
  std::unique_ptr<CheckStatusWrapper> status;
  IAttachment* attachment = nullptr;
  // Neither list owns its objects: they add themselves on construction and remove themselves on
  // destruction.
  std::vector<Transaction*> transactions;
  std::vector<Command*> commands;
  // Keyed by the positional WIN1251 text, so commands whose texts differ only in parameter names
  // share one statement.
  std::unordered_map<std::string, std::unique_ptr<PreparedStatement>> prepared;

  // The attachment is not touched here: ~Connection calls Close before this object goes.
  ~Impl() {
    if (status_object != nullptr) status_object->dispose();
  }

  // A fresh status for a call whose failure the caller handles itself.
  CheckStatusWrapper* Status() {
    status->init();
    return status.get();
  }

  // One call of the client library, `call(status)`, its failure thrown at
  // once: the next call clears the status, so an error left unchecked would
  // be lost.
  template <typename Call>
  auto Checked(Call call) {
    if constexpr (std::is_void_v<decltype(call(status.get()))>) {
      call(Status());
      Check();
    } else {
      auto result = call(Status());
      Check();
      return result;
    }
  }

  // The formatted message of the last call's error.
  std::string Message() {
    char buffer[2048];
    // One byte is held back and the returned length is capped to the same bound, so the copy stays
    // inside the buffer whatever length is reported.
    const unsigned length =
        master->getUtilInterface()->formatStatus(buffer, sizeof buffer - 1, status.get());
    std::string text(buffer, std::min<unsigned>(length, sizeof buffer - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return IsValidUtf8(text) ? text : Win1251ToUtf8(text);
  }

  void Check() {
    if (status->getState() & IStatus::STATE_ERRORS) throw Error(Message());
  }

  void LoadClient(const std::string& library) {
    // Reopening keeps the status made the first time. `master` is assigned last, because it is
    // what marks the client as loaded.
    if (master != nullptr) return;
    IMaster* m = LoadMaster(library);
    status_object = m->getStatus();
    status = std::make_unique<CheckStatusWrapper>(status_object);
    master = m;
  }

  // create: 0 attach, 1 create with forced writes, 2 create without them.
  std::vector<unsigned char> ConnectionParameters(const ConnectionSettings& s, int create) {
    auto* util = master->getUtilInterface();
    Owned<IXpbBuilder> dpb(
        Checked([&](auto* st) { return util->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0); }));
    const auto tag = [&](unsigned char item) {
      Checked([&](auto* st) { dpb->insertTag(st, item); });
    };
    const auto text = [&](unsigned char item, const std::string& value) {
      Checked([&](auto* st) { dpb->insertString(st, item, value.c_str()); });
    };
    const auto number = [&](unsigned char item, int value) {
      Checked([&](auto* st) { dpb->insertInt(st, item, value); });
    };
    // The database name, user and password are UTF-8 like every text of the
    // program; without this tag the client reads them in the system's
    // character set (on Windows the ANSI code page).
    tag(isc_dpb_utf8_filename);
    text(isc_dpb_user_name, s.user);
    text(isc_dpb_password, s.password);
    text(isc_dpb_lc_ctype, kCharset);
    number(isc_dpb_sql_dialect, kDialect);
    // These items describe the new database itself and are sent only when one is created.
    if (create) {
      text(isc_dpb_set_db_charset, kCharset);
      number(isc_dpb_page_size, 8192);
      number(isc_dpb_force_write, create == 1 ? 1 : 0);
    }
    // The buffer belongs to the builder, which is disposed of on return, hence the copy into a
    // vector.
    const unsigned char* buffer = Checked([&](auto* st) { return dpb->getBuffer(st); });
    const unsigned length = Checked([&](auto* st) { return dpb->getBufferLength(st); });
    return std::vector<unsigned char>(buffer, buffer + length);
  }

  void Attach(const ConnectionSettings& s, int create) {
    // The client converts names between UTF-8 and the system's character set
    // of the first attachment's thread; under the C locale that set is ASCII
    // and a folder named in Cyrillic gives "Invalid connection string".
    Utf8Scope utf8;
    LoadClient(s.library);
    const auto dpb = ConnectionParameters(s, create);
    auto* provider = master->getDispatcher();
    IAttachment* a =
        create ? provider->createDatabase(Status(), s.database.c_str(), dpb.size(), dpb.data())
               : provider->attachDatabase(Status(), s.database.c_str(), dpb.size(), dpb.data());
    // The message is kept aside rather than thrown at once, so that the provider is released on
    // both paths. `attachment` is set only on success, which leaves IsOpen false after a failure.
    const bool failed = status->getState() & IStatus::STATE_ERRORS;
    const std::string message = failed ? Message() : std::string();
    provider->release();
    if (failed) {
      if (a != nullptr) a->release();
      throw Error(message);
    }
    attachment = a;
  }
};

std::string ClientLibraryVersion(const std::string& library) {
  // The major number is in the upper bits and the minor in the low byte: 0x0305 gives "3.5".
  const unsigned version = LoadMaster(library)->getUtilInterface()->getClientVersion();
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

Connection::Connection(ConnectionSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {}

Connection::~Connection() {
  Close();
}

bool Connection::IsOpen() const {
  return impl_->attachment != nullptr;
}

// A failed ping does not close anything. IsOpen stays true and Open would return at once, so a
// caller that wants to reconnect has to call Close first.
bool Connection::Ping() {
  if (!IsOpen()) return false;
  impl_->attachment->ping(impl_->Status());
  return !(impl_->status->getState() & IStatus::STATE_ERRORS);
}

void Connection::Open() {
  if (IsOpen()) return;
  impl_->Attach(settings_, 0);
}

void Connection::CreateDatabase(bool forced_writes) {
  if (IsOpen()) throw Error("CreateDatabase on an open connection");
  impl_->Attach(settings_, forced_writes ? 1 : 2);
}

// Works from the inside out: results, transactions, statements, then the attachment. Client errors
// are not thrown, so a broken link can still be closed and the object opened again. Commands keep
// their SQL text and values and only lose their prepared statements.
void Connection::Close() {
  if (!IsOpen()) return;
  for (Command* command : impl_->commands) command->CloseResult();
  for (Transaction* transaction : impl_->transactions) transaction->Rollback();
  for (auto& [text, prepared] : impl_->prepared) {
    if (prepared->output != nullptr) prepared->output->release();
    prepared->statement->free(impl_->Status());
    // A successful free also gives up the interface. After a failed one the reference is still
    // held and has to be released here; detach, rollback and the cursor's close follow the same
    // pattern.
    if (impl_->status->getState() & IStatus::STATE_ERRORS) prepared->statement->release();
  }
  impl_->prepared.clear();
  // Translations hold plain pointers into the cache just cleared; without this the next Prepare
  // would use a freed statement.
  for (Command* command : impl_->commands) command->ForgetPrepared();
  impl_->attachment->detach(impl_->Status());
  if (impl_->status->getState() & IStatus::STATE_ERRORS) impl_->attachment->release();
  impl_->attachment = nullptr;
}

// Runs one text without parameters or rows in a transaction of its own and bypasses the statement
// cache. If it fails, Check throws and the local transaction's destructor rolls back.
void Connection::ExecuteImmediate(std::string_view sql) {
  if (!IsOpen()) throw Error("Database is not connected");
  Transaction transaction(*this);
  transaction.Start();
  const std::string text = Utf8ToWin1251(sql);
  impl_->attachment->execute(impl_->Status(), static_cast<ITransaction*>(transaction.handle_),
                             text.size(), text.c_str(), kDialect, nullptr, nullptr, nullptr,
                             nullptr);
  impl_->Check();
  transaction.Commit();
}

// ---------------------------------------------------------------------------
// Transaction

namespace {
// The transaction parameter block of each kind.
std::vector<unsigned char> TransactionParameters(Isolation isolation) {
  switch (isolation) {
    case Isolation::kReadCommitted:
      return {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
              isc_tpb_rec_version};
    case Isolation::kReadCommittedReadOnly:
      return {isc_tpb_version3, isc_tpb_read, isc_tpb_nowait, isc_tpb_read_committed,
              isc_tpb_rec_version};
    case Isolation::kSnapshot:
      break;
  }
  return {isc_tpb_version3, isc_tpb_read, isc_tpb_nowait, isc_tpb_concurrency};
}
}  // namespace

// Registers itself for Connection::Close. The connection has to outlive the transaction, whose
// destructor goes through it again.
Transaction::Transaction(Connection& connection, Isolation isolation)
    : connection_(connection), isolation_(isolation) {
  connection_.impl_->transactions.push_back(this);
}

Transaction::~Transaction() {
  Rollback();
  auto& list = connection_.impl_->transactions;
  std::erase(list, this);
}

bool Transaction::IsActive() const {
  return handle_ != nullptr;
}

void Transaction::Start() {
  if (IsActive()) return;
  auto& c = *connection_.impl_;
  if (c.attachment == nullptr) throw Error("Database is not connected");
  const std::vector<unsigned char> parameters = TransactionParameters(isolation_);
  ITransaction* t = c.attachment->startTransaction(
      c.Status(), static_cast<unsigned>(parameters.size()), parameters.data());
  c.Check();
  handle_ = t;
}

void Transaction::Commit() {
  if (!IsActive()) return;
  auto& c = *connection_.impl_;
  auto* t = static_cast<ITransaction*>(handle_);
  // Open results of this transaction are closed first, since their cursors do not survive the
  // commit. They stay closed even when the commit then fails.
  for (Command* command : c.commands) {
    if (&command->GetTransaction() == this) command->CloseResult();
  }
  t->commit(c.Status());
  c.Check();  // a failed commit leaves the transaction active
  handle_ = nullptr;
}

void Transaction::Rollback() {
  if (!IsActive()) return;
  auto& c = *connection_.impl_;
  auto* t = static_cast<ITransaction*>(handle_);
  // Cleared before the client is called, so the transaction counts as ended even if the rollback
  // fails. Client errors are not thrown, which lets destructors and error paths call this.
  handle_ = nullptr;
  // Before the result sets go: closing a cursor needs its transaction.
  for (Command* command : c.commands) {
    if (&command->GetTransaction() == this) command->CloseResult();
  }
  t->rollback(c.Status());
  if (c.status->getState() & IStatus::STATE_ERRORS) t->release();
}

// ---------------------------------------------------------------------------
// Command

namespace {

enum class Kind : unsigned char { kUnset, kInt64, kText, kDateTime };

// `kind` tells which member counts. There is no kind for NULL: a parameter is either unset, which
// Prepare refuses, or has a value.
struct Value {
  Kind kind = Kind::kUnset;
  int64_t number = 0;
  std::string text;  // WIN1251
  DateTime time;
};

// One SQL text as a command knows it: positional form and its names.
struct Translation {
  std::string positional;          // WIN1251
  std::vector<std::string> names;  // distinct, in order of first appearance
  std::vector<size_t> slot;        // for each "?", its index in names
  // The preparation on the connection's attachment; cleared when it closes.
  PreparedStatement* prepared = nullptr;
};

// Longest text a VARCHAR parameter can carry.
constexpr size_t kMaxTextParam = 32765;

// Doubling spares a rebuild of the input message for each slightly longer text: 10 bytes get 64,
// 65 get 128, and 20000 get 32768 capped to 32765. The result is never below the length, because
// SetParam refuses longer texts.
unsigned TextRoom(size_t length) {
  size_t room = 64;
  while (room < length) room *= 2;
  return static_cast<unsigned>(std::min(room, kMaxTextParam));
}

}  // namespace

struct Command::State {
  std::unordered_map<std::string, Translation> translations;
  // Points into `translations`; elements of an unordered_map keep their address when it grows, so
  // only clearing the map makes this invalid.
  Translation* current = nullptr;
  std::vector<Value> values;  // one per distinct name of current

  // The input message, rebuilt only when the kinds of the values change or a
  // text outgrows its room.
  std::vector<Kind> kinds;
  // Bytes reserved for each "?" of text type, without the two-byte length in front; 0 for other
  // types.
  std::vector<unsigned> room;
  IMessageMetadata* input = nullptr;
  std::vector<unsigned> offsets;
  std::vector<unsigned> null_offsets;
  std::vector<unsigned char> buffer;

  ~State() {
    if (input != nullptr) input->release();
  }

  // Every name of the current text has a value; throws Error otherwise.
  void RequireAllSet() const;
  // The input message does not fit the values: none yet, other kinds, or a
  // text beyond its room. Never for a text without parameters.
  bool InputOutgrown() const;
  // Describes the input message after the values and sizes its buffer.
  void BuildInput(Connection::Impl& c);
  // Copies the values into the input message's buffer.
  void FillInput();

  // The input message of the current text; none when it has no parameters.
  IMessageMetadata* Input() { return current->slot.empty() ? nullptr : input; }
  unsigned char* InputBuffer() { return current->slot.empty() ? nullptr : buffer.data(); }

  // Only the requested name is lowered, so the names kept from the SQL text have to be lower case
  // already. The reference is valid until the next SetSql.
  Value& Find(std::string_view name) {
    if (current == nullptr)
      throw Error("Parameter " + std::string(name) + " set before the SQL text");
    for (size_t i = 0; i < current->names.size(); ++i) {
      const std::string& candidate = current->names[i];
      if (candidate.size() == name.size() &&
          std::equal(name.begin(), name.end(), candidate.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
          })) {
        return values[i];
      }
    }
    throw Error("Parameter " + std::string(name) + " not found in the SQL text");
  }
};

Command::Command(Transaction& transaction)
    : transaction_(transaction), state_(std::make_unique<State>()) {
  transaction_.connection_.impl_->commands.push_back(this);
}

// Does not close a result: the derived part is already gone by now, and ~Query has closed its
// cursor.
Command::~Command() {
  auto& list = transaction_.connection_.impl_->commands;
  std::erase(list, this);
}

// Drops all bound values, even when the same text is set again, so every parameter has to be set
// anew after each call. The translation and its prepared statement are kept and found again by the
// text.
void Command::SetSql(std::string sql) {
  CloseResult();
  auto& s = *state_;
  // Texts built anew each time (filters) would pile up otherwise; a command
  // normally cycles through a few dozen fixed texts.
  if (s.translations.size() >= 256 && !s.translations.contains(sql)) s.translations.clear();
  auto [it, added] = s.translations.try_emplace(sql);
  Translation& t = it->second;
  if (added) {
    PositionalSql positional = TranslateNamedParams(sql);
    t.positional = Utf8ToWin1251(positional.sql);
    for (const std::string& name : positional.names) {
      // For placeholders x, y, x the slots become 0, 1, 0 and the names x, y. A new name's index
      // is taken before it is appended and equals the position it then gets.
      auto found = std::find(t.names.begin(), t.names.end(), name);
      t.slot.push_back(found - t.names.begin());
      if (found == t.names.end()) t.names.push_back(name);
    }
  }
  s.current = &t;
  s.values.assign(t.names.size(), Value{});
  sql_ = std::move(sql);
}

void Command::SetParam(std::string_view name, int64_t value) {
  Value& v = state_->Find(name);
  v.kind = Kind::kInt64;
  v.number = value;
}

void Command::SetParam(std::string_view name, std::string_view text) {
  Value& v = state_->Find(name);
  v.kind = Kind::kText;
  v.text = Utf8ToWin1251(text);
  // The limit applies to the converted text, one byte per character: 20000 Cyrillic letters pass,
  // although they take 40000 bytes in UTF-8. The parameter is left unset, so a caller that ignores
  // the error cannot run the statement.
  if (v.text.size() > kMaxTextParam) {
    v.kind = Kind::kUnset;
    throw Error("Parameter " + std::string(name) + ": text longer than 32765 bytes");
  }
}

// Only the pointers go. The translated text stays, so after a reconnect the next Prepare has just
// the preparation to repeat.
void Command::ForgetPrepared() {
  for (auto& [sql, translation] : state_->translations) translation.prepared = nullptr;
}

void Command::SetParam(std::string_view name, const DateTime& value) {
  Value& v = state_->Find(name);
  v.kind = Kind::kDateTime;
  v.time = value;
}

namespace {

// A text prepared on the connection's attachment with its output columns
// described. A failure on the way throws and leaves nothing behind.
std::unique_ptr<PreparedStatement> PrepareStatement(Connection::Impl& c, ITransaction* tra,
                                                    const std::string& positional) {
  Owned<IStatement> statement(c.Checked([&](auto* st) {
    return c.attachment->prepare(st, tra, positional.size(), positional.c_str(), kDialect,
                                 IStatement::PREPARE_PREFETCH_METADATA);
  }));
  Owned<IMessageMetadata> out(
      c.Checked([&](auto* st) { return statement->getOutputMetadata(st); }));
  auto prepared = std::make_unique<PreparedStatement>();
  const unsigned count = c.Checked([&](auto* st) { return out->getCount(st); });
  // A statement without output columns keeps `output` null, which is how Query::Open recognises
  // it.
  if (count > 0) {
    prepared->output_length = c.Checked([&](auto* st) { return out->getMessageLength(st); });
    for (unsigned i = 0; i < count; ++i) {
      Column column;
      // The lowest bit marks a nullable column and would spoil comparisons with the SQL_*
      // constants: 497 becomes 496, SQL_LONG.
      column.type = c.Checked([&](auto* st) { return out->getType(st, i); }) & ~1u;
      column.scale = c.Checked([&](auto* st) { return out->getScale(st, i); });
      column.length = c.Checked([&](auto* st) { return out->getLength(st, i); });
      column.offset = c.Checked([&](auto* st) { return out->getOffset(st, i); });
      column.null_offset = c.Checked([&](auto* st) { return out->getNullOffset(st, i); });
      prepared->columns.push_back(column);
    }
    prepared->output = out.Take();  // otherwise released: no rows, no message
  }
  // Taken over last, when no client call is left that could throw.
  prepared->statement = statement.Take();
  return prepared;
}

// The prepared statement of a text on the connection's attachment, prepared
// the first time and kept for the attachment's life. Only a complete
// preparation goes into the cache.
PreparedStatement* PrepareOnce(Connection::Impl& c, ITransaction* tra,
                               const std::string& positional) {
  // The transaction serves the preparation only; the statement can run in later ones. The returned
  // pointer stays valid as the map grows, because the map holds unique_ptrs.
  if (auto it = c.prepared.find(positional); it != c.prepared.end()) return it->second.get();
  std::unique_ptr<PreparedStatement> prepared = PrepareStatement(c, tra, positional);
  return c.prepared.emplace(positional, std::move(prepared)).first->second.get();
}

}  // namespace

void Command::State::RequireAllSet() const {
  for (size_t i = 0; i < current->names.size(); ++i) {
    if (values[i].kind == Kind::kUnset)
      throw Error("Parameter " + current->names[i] + " is not set");
  }
}

// Compares per "?", not per name, since a name used twice fills two fields. A different SQL text
// reuses the message if the number, kinds and sizes fit. With a room of 64, a text of 60 bytes
// fits and one of 70 asks for a rebuild.
bool Command::State::InputOutgrown() const {
  const size_t n = current->slot.size();
  if (n == 0) return false;
  if (input == nullptr || kinds.size() != n) return true;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = values[current->slot[i]];
    if (v.kind != kinds[i] || (v.kind == Kind::kText && v.text.size() > room[i])) return true;
  }
  return false;
}

void Command::State::BuildInput(Connection::Impl& c) {
  const size_t n = current->slot.size();
  // `kinds` and `room` are overwritten before client calls that may throw. The null `input` then
  // makes InputOutgrown ask for a rebuild, even though the kinds already match.
  if (input != nullptr) input->release();
  input = nullptr;  // until the new one is complete
  kinds.assign(n, Kind::kUnset);
  room.assign(n, 0);
  Owned<IMetadataBuilder> builder(c.Checked(
      [&](auto* st) { return c.master->getMetadataBuilder(st, static_cast<unsigned>(n)); }));
  for (unsigned i = 0; i < n; ++i) {
    const Value& v = values[current->slot[i]];
    kinds[i] = v.kind;
    switch (v.kind) {
      case Kind::kInt64:
        // Adding 1 sets the nullable bit, the one PrepareStatement masks off for output columns.
        c.Checked([&](auto* st) { builder->setType(st, i, SQL_INT64 + 1); });
        c.Checked([&](auto* st) { builder->setScale(st, i, 0); });
        break;
      case Kind::kText:
        room[i] = TextRoom(v.text.size());
        c.Checked([&](auto* st) { builder->setType(st, i, SQL_VARYING + 1); });
        c.Checked([&](auto* st) { builder->setLength(st, i, room[i]); });
        c.Checked([&](auto* st) { builder->setCharSet(st, i, kWin1251CharsetId); });
        break;
      case Kind::kDateTime:
        c.Checked([&](auto* st) { builder->setType(st, i, SQL_TIMESTAMP + 1); });
        break;
      // Not reached from Prepare, which calls RequireAllSet first.
      case Kind::kUnset:
        break;
    }
  }
  Owned<IMessageMetadata> built(c.Checked([&](auto* st) { return builder->getMetadata(st); }));
  offsets.resize(n);
  null_offsets.resize(n);
  // The client decides the layout, alignment included, so the positions are asked for rather than
  // added up.
  for (unsigned i = 0; i < n; ++i) {
    offsets[i] = c.Checked([&](auto* st) { return built->getOffset(st, i); });
    null_offsets[i] = c.Checked([&](auto* st) { return built->getNullOffset(st, i); });
  }
  buffer.assign(c.Checked([&](auto* st) { return built->getMessageLength(st); }), 0);
  input = built.Take();
}

void Command::State::FillInput() {
  for (size_t i = 0; i < current->slot.size(); ++i) {
    const Value& v = values[current->slot[i]];
    unsigned char* field = buffer.data() + offsets[i];
    // An indicator of 0 says that the field has a value. It is written for every field, as no
    // parameter is sent as NULL.
    const short not_null = 0;
    std::memcpy(buffer.data() + null_offsets[i], &not_null, sizeof not_null);
    switch (v.kind) {
      case Kind::kInt64:
        std::memcpy(field, &v.number, sizeof v.number);
        break;
      case Kind::kText: {
        // A VARYING field is a two-byte length followed by the bytes, so "abc" is stored as 3 and
        // three characters. The cast loses nothing at up to 32765 bytes, and what lies behind the
        // text is not read.
        const auto length = static_cast<uint16_t>(v.text.size());
        std::memcpy(field, &length, sizeof length);
        std::memcpy(field + sizeof length, v.text.data(), v.text.size());
        break;
      }
      case Kind::kDateTime: {
        const ISC_TIMESTAMP stamp = ToIsc(v.time);
        std::memcpy(field, &stamp, sizeof stamp);
        break;
      }
      case Kind::kUnset:
        break;
    }
  }
}

// Makes the command ready to run; Query::Open and Statement::Execute both begin with it.
void Command::Prepare() {
  auto& s = *state_;
  if (s.current == nullptr) throw Error("No SQL text");
  // Checked before the transaction starts, so a forgotten parameter does not leave one open.
  s.RequireAllSet();
  transaction_.Start();
  auto& c = *transaction_.connection_.impl_;
  Translation& t = *s.current;
  // Prepared once per attachment: closing the connection forgets it.
  if (t.prepared == nullptr)
    t.prepared = PrepareOnce(c, static_cast<ITransaction*>(transaction_.handle_), t.positional);
  // Input message: one field per "?", typed after the value bound to it.
  if (s.InputOutgrown()) s.BuildInput(c);
  // Done on every run: values may have changed while the message still fits.
  s.FillInput();
}

std::string Command::Plan() {
  auto& s = *state_;
  if (s.current == nullptr) throw Error("No SQL text");
  transaction_.Start();
  auto& c = *transaction_.connection_.impl_;
  Translation& t = *s.current;
  if (t.prepared == nullptr)
    t.prepared = PrepareOnce(c, static_cast<ITransaction*>(transaction_.handle_), t.positional);
  const char* plan = c.Checked([&](auto* st) { return t.prepared->statement->getPlan(st, false); });
  std::string text = plan == nullptr ? std::string() : AnsiToUtf8(plan);
  // The database puts a line break in front of each plan.
  const size_t first = text.find_first_not_of(" \r\n");
  text.erase(0, first == std::string::npos ? text.size() : first);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------
// Query

struct Query::Result {
  // Non-null exactly while the query is open.
  IResultSet* cursor = nullptr;
  // Borrowed from the connection's cache, not owned.
  PreparedStatement* prepared = nullptr;
  std::vector<unsigned char> row;
  // False between Open and the first Next; reading a column then throws.
  bool has_row = false;
};

Query::Query(Transaction& transaction)
    : Command(transaction), result_(std::make_unique<Result>()) {}

Query::~Query() {
  Close();
}

bool Query::IsOpen() const {
  return result_->cursor != nullptr;
}

void Query::Close() {
  result_->has_row = false;
  result_->prepared = nullptr;  // a closed result holds no statement
  if (result_->cursor == nullptr) return;
  auto& c = *transaction_.connection_.impl_;
  IResultSet* cursor = result_->cursor;
  // Cleared before the client call, so the query counts as closed even if closing fails on the
  // server.
  result_->cursor = nullptr;
  cursor->close(c.Status());
  if (c.status->getState() & IStatus::STATE_ERRORS) cursor->release();
}

// Always runs the statement again with the values now bound. The transaction that Prepare starts
// stays active after the query closes; ending it is left to the caller.
void Query::Open() {
  Close();
  Prepare();
  auto& c = *transaction_.connection_.impl_;
  PreparedStatement* prepared = state_->current->prepared;
  if (prepared->output == nullptr) throw Error("The SQL text of a query returns no rows");
  IResultSet* cursor =
      prepared->statement->openCursor(c.Status(), static_cast<ITransaction*>(transaction_.handle_),
                                      state_->Input(), state_->InputBuffer(), prepared->output, 0);
  c.Check();
  result_->cursor = cursor;
  result_->prepared = prepared;
  // fetchNext writes a whole row of this length, at the offsets held in the columns.
  result_->row.assign(prepared->output_length, 0);
}

bool Query::Next() {
  if (result_->cursor == nullptr) return false;
  auto& c = *transaction_.connection_.impl_;
  const int got = result_->cursor->fetchNext(c.Status(), result_->row.data());
  c.Check();
  // After the last row the query closes itself: ColumnCount then gives 0, and reading a column
  // throws instead of repeating the last row.
  if (got != IStatus::RESULT_OK) {
    Close();
    return false;
  }
  result_->has_row = true;
  return true;
}

int Query::ColumnCount() const {
  return result_->prepared == nullptr ? 0 : static_cast<int>(result_->prepared->columns.size());
}

namespace {

// Points into the row buffer and the cached statement, so it must not be kept past the next Next
// or Close.
struct Cell {
  const Column* column;
  const unsigned char* data;
  bool null;
};

// Copies the bytes instead of casting the pointer, which would depend on alignment and break the
// aliasing rules.
template <typename T>
T Load(const unsigned char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Gives 1 for zero or a negative n; the result fits 64 bits up to n = 18.
int64_t Pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

bool IsInteger(unsigned type) {
  return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
}

// The default branch stands for SQL_INT64; callers test IsInteger first.
int64_t RawInteger(const Cell& cell) {
  switch (cell.column->type) {
    case SQL_SHORT:
      return Load<int16_t>(cell.data);
    case SQL_LONG:
      return Load<int32_t>(cell.data);
    default:
      return Load<int64_t>(cell.data);
  }
}

// CHAR values arrive padded with spaces to the column's length, and these are removed. A VARCHAR
// carries its own length and keeps its trailing spaces.
std::string RawText(const Cell& cell) {
  if (cell.column->type == SQL_VARYING) {
    const auto length = Load<uint16_t>(cell.data);
    return std::string(reinterpret_cast<const char*>(cell.data) + 2, length);
  }
  std::string text(reinterpret_cast<const char*>(cell.data), cell.column->length);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string IntegerText(int64_t value, int scale) {
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  std::string text(digits, end);
  if (scale > 0) return text + std::string(static_cast<size_t>(scale), '0');
  if (scale == 0) return text;
  // The sign is cut from the text rather than the number negated, which would overflow for the
  // smallest value. With -5 and scale -2, "5" is padded to "005", the point goes in to make
  // "0.05", and the result is "-0.05".
  const bool negative = value < 0;
  std::string magnitude = negative ? text.substr(1) : text;
  const auto places = static_cast<size_t>(-scale);
  if (magnitude.size() <= places) magnitude.insert(0, places + 1 - magnitude.size(), '0');
  magnitude.insert(magnitude.size() - places, ".");
  return negative ? "-" + magnitude : magnitude;
}

std::string FloatText(double value) {
  char digits[64];
  // Writes the shortest digits that read back as the same double, with a point whatever the
  // locale.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end);
}

// Takes the whole text or throws: " +42 " gives 42, while "12a", "+" and an empty text are errors.
// A leading plus is skipped by hand because from_chars does not accept one.
int64_t ParseInteger(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  size_t start = begin;
  if (start < end && text[start] == '+') ++start;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
  if (start == end || ec != std::errc() || ptr != text.data() + end) {
    throw Error("'" + Win1251ToUtf8(text) + "' is not a valid integer value");
  }
  return value;
}

std::string TypeName(unsigned type) {
  switch (type) {
    case SQL_BLOB:
      return "BLOB";
    case SQL_ARRAY:
      return "ARRAY";
    default:
      return "type " + std::to_string(type);
  }
}

}  // namespace

namespace {

// Columns count from 0. The row is checked first, since without one `prepared` may be null.
Cell GetCell(const Query::Result& r, int column) {
  if (!r.has_row) throw Error("No current row");
  if (column < 0 || column >= static_cast<int>(r.prepared->columns.size())) {
    throw Error("Column index " + std::to_string(column) + " out of range");
  }
  const Column& c = r.prepared->columns[static_cast<size_t>(column)];
  return Cell{&c, r.row.data() + c.offset, Load<short>(r.row.data() + c.null_offset) != 0};
}

}  // namespace

bool Query::IsNull(int column) const {
  return GetCell(*result_, column).null;
}

// NULL reads as 0, so a caller that has to tell them apart asks IsNull.
int64_t Query::AsInt64(int column) const {
  const Cell cell = GetCell(*result_, column);
  if (cell.null) return 0;
  const unsigned type = cell.column->type;
  if (IsInteger(type)) {
    const int64_t raw = RawInteger(cell);
    const int scale = cell.column->scale;
    if (scale >= 0) return raw * Pow10(scale);
    // Scaled numbers round half away from zero.
    const int64_t unit = Pow10(-scale);
    const int64_t whole = raw / unit;
    const int64_t rest = raw % unit;
    // With scale -2, 1250 splits into 12 and 50 and gives 13, -1250 gives -13, and 1249 gives 12.
    if (2 * std::llabs(rest) >= unit) return whole + (raw < 0 ? -1 : 1);
    return whole;
  }
  if (type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT) {
    const double value = type == SQL_FLOAT ? Load<float>(cell.data) : Load<double>(cell.data);
    // Written as a negation so that NaN is refused as well. The bound lies just below 2^63, about
    // 9.22e18, and keeps llround within its range.
    if (!(std::fabs(value) < 9.2e18)) throw Error("Value out of range of a 64-bit integer");
    return std::llround(value);
  }
  if (type == SQL_TEXT || type == SQL_VARYING) return ParseInteger(RawText(cell));
  if (type == SQL_BOOLEAN) return *cell.data != 0 ? 1 : 0;
  throw Error("A column of " + TypeName(type) + " cannot be read as a number");
}

// Same conversions as AsInt64; a value that does not fit throws instead of being cut.
int32_t Query::AsInt32(int column) const {
  const int64_t value = AsInt64(column);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw Error("Value " + std::to_string(value) + " out of range of a 32-bit integer");
  }
  return static_cast<int32_t>(value);
}

DateTime Query::AsDateTime(int column) const {
  const Cell cell = GetCell(*result_, column);
  if (cell.null) return DateTime{};
  switch (cell.column->type) {
    case SQL_TIMESTAMP: {
      const auto stamp = Load<ISC_TIMESTAMP>(cell.data);
      return FromIsc(stamp.timestamp_date, stamp.timestamp_time);
    }
    case SQL_TYPE_DATE:
      return FromIsc(Load<ISC_DATE>(cell.data), 0);
    case SQL_TYPE_TIME: {
      // A time alone lies on the zero date, as it does in a date-time.
      DateTime t = DateTimeOf((Load<ISC_TIME>(cell.data) + 5) / kTimeUnitsPerMs);
      t.year = 1899;
      t.month = 12;
      t.day = 30;
      return t;
    }
    default:
      throw Error("A column of " + TypeName(cell.column->type) + " cannot be read as a date-time");
  }
}

std::string Query::AsText(int column) const {
  const Cell cell = GetCell(*result_, column);
  if (cell.null) return std::string();
  const unsigned type = cell.column->type;
  if (type == SQL_TEXT || type == SQL_VARYING) return Win1251ToUtf8(RawText(cell));
  if (IsInteger(type)) return IntegerText(RawInteger(cell), cell.column->scale);
  if (type == SQL_FLOAT) return FloatText(Load<float>(cell.data));
  if (type == SQL_DOUBLE || type == SQL_D_FLOAT) return FloatText(Load<double>(cell.data));
  if (type == SQL_BOOLEAN) return *cell.data != 0 ? "True" : "False";
  if (type == SQL_TIMESTAMP) return DateTimeText(AsDateTime(column));
  if (type == SQL_TYPE_DATE) return DateTimeText(AsDateTime(column)).substr(0, 10);
  if (type == SQL_TYPE_TIME) return DateTimeText(AsDateTime(column)).substr(11);
  throw Error("A column of " + TypeName(type) + " cannot be read as text");
}

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Transaction& transaction) : Command(transaction) {}

void Statement::Execute() {
  try {
    Prepare();
  } catch (...) {
    // Started for this statement alone, the transaction would stand until the
    // next one.
    if (!transaction_.in_unit_) transaction_.Rollback();
    throw;
  }
  auto& c = *transaction_.connection_.impl_;
  state_->current->prepared->statement->execute(
      c.Status(), static_cast<ITransaction*>(transaction_.handle_), state_->Input(),
      state_->InputBuffer(), nullptr, nullptr);
  if (c.status->getState() & IStatus::STATE_ERRORS) {
    const std::string message = c.Message();
    if (!transaction_.in_unit_) transaction_.Rollback();
    throw Error(message);
  }
  if (transaction_.in_unit_) return;
  try {
    transaction_.Commit();
  } catch (const Error&) {
    // Left active, the statement would be committed with the next one.
    transaction_.Rollback();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Unit

Unit::Unit(Transaction& transaction) : transaction_(transaction) {
  // Throwing from the constructor means that no destructor runs, so a refused second unit does not
  // roll back the first. The transaction itself starts with the first statement.
  if (transaction_.in_unit_) throw Error("A unit is already running on this transaction");
  transaction_.in_unit_ = true;
}

// Does nothing after a successful Commit; a unit left early, by an exception for example, is
// undone here.
Unit::~Unit() {
  Rollback();
}

void Unit::Commit() {
  if (!transaction_.in_unit_) return;
  try {
    transaction_.Commit();
  } catch (const Error&) {
    // The failed commit leaves the transaction active, so it is rolled back and the flag cleared
    // before the error goes on. The unit is over either way.
    Rollback();
    throw;
  }
  transaction_.in_unit_ = false;
}

void Unit::Rollback() {
  if (!transaction_.in_unit_) return;
  transaction_.in_unit_ = false;
  transaction_.Rollback();
}

}  // namespace orlen::db
