#pragma once
// The import's work on the access-control database: divisions and the access
// scheme, the owned users, and their reconciliation with the reply, keys
// included. The loads run on the worker's query object, each ending its
// transaction when it has read (the object only reads); every change goes
// through ImportActions (actions.h), the statements of sql_actions.h for the
// service, each user's changes a unit of their own. A unit that the database
// refuses while the connection still works is reported, and the session goes
// on without it; a unit that finds the connection gone throws, and the
// session ends.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "service/db/firebird.h"
#include "service/import/actions.h"
#include "service/import/decisions.h"
#include "service/import/history.h"
#include "service/import/tags.h"
#include "service/import/user.h"
#include "service/worker/pacing.h"
#include "shared/status/service_state.h"

namespace orlen {

// What a session counted (ImportCounts: the three counts of its closing line,
// the users whose unit or division the database refused, and those
// divisions), and how it ended.
struct ImportCounters : ImportCounts {
  bool stopped = false;  // a stop ended the session before its last unit
  // The removals the brake held back (nothing removed), when it did.
  std::optional<RemovalCount> held;
};

// A journal line of the import; debug lines only in debug mode.
using ImportLog = std::function<void(const std::string& line, bool debug)>;

class ImportStore {
 public:
  // clock: the numbers of new divisions and users, dates and years of the
  // stored keys. exchange_id marks what the installation owns.
  ImportStore(db::Query& query, db::Statement& statement, std::string exchange_id, Clock& clock,
              ImportLog log);
  // The changes go to `actions` instead, which must outlive the store.
  ImportStore(db::Query& query, ImportActions& actions, std::string exchange_id, Clock& clock,
              ImportLog log);
  ~ImportStore();

  // Once `stop` is set the session ends before its next unit: what the units
  // so far stored stays, the counters count it and say `stopped`, and the
  // rest is left to the next session. Units are small (a user, a division),
  // so a stop waits for one of them, not for a session of thousands.
  void StopWhen(const std::atomic<bool>& stop) { stop_ = &stop; }

  // The removal brake of the sessions (on with its defaults unless set), and
  // the operator's once-only allowance for this session.
  void BrakeRemovals(const RemovalBrake& brake, std::optional<RemovalAllowance> allowance) {
    brake_ = brake;
    allowance_ = allowance;
  }

  // Every change to people and keys goes to `sink` right after its unit was
  // committed (history.h); the removals held back too.
  using HistorySink = std::function<void(const std::vector<HistoryEntry>&)>;
  void RecordChanges(HistorySink sink) { history_ = std::move(sink); }
  // The removals the last ImportUsers held back, a "removal held" entry
  // each: the users first, then the keys.
  const std::vector<HistoryEntry>& HeldBack() const { return held_back_; }

  // Runs a guarded stretch; false when it failed (and was reported).
  using Guard = std::function<bool(const std::function<void()>& stretch)>;

  // The users of a session once the access scheme is known: each element of
  // "d" read into json_users with its division resolved, each key given one
  // holder (GiveEachKeyOneHolder), then either
  // everything owned removed (nobody listed) or the owned users loaded, under
  // `guarded`, and reconciled. Both tables are cleared first. Nothing when the
  // guarded loading failed. A user whose division the database refuses is
  // passed over: kept from removal, neither changed nor added. Throws
  // ReplyError for content that cannot be read, and the database's errors
  // when the connection is gone or the removal of everything fails.
  std::optional<ImportCounters> ImportUsers(const std::vector<const nlohmann::json*>& elements,
                                            UserTable& json_users, UserTable& db_users,
                                            int64_t scheme, const Guard& guarded);

  // Fills the division list anew and returns the access scheme, 0 for none.
  // Throws db::Error.
  int64_t LoadDivisions();

  // Replaces the division name in user.klass by the division's number,
  // storing a division that is missing (a unit of its own). False when the
  // database refused to store it: one error line names the division, and
  // later users with that name get false without another line. Throws
  // db::Error when the connection is gone.
  bool ResolveDivision(TUser& user);

  // Everything the installation owns goes (the reply lists nobody), in one
  // unit; `db_users` (loaded) names them in the history. Returns the counters
  // (only deleted is set). Throws on any error.
  ImportCounters RemoveAllOwned(const UserTable& db_users);

  // The owned users with their owned keys, into an empty table. Throws on
  // database errors and on two owned users with one personnel number.
  void LoadOwnedUsers(UserTable& db_users);

  // Comparison, deletions, changes and additions, in this order, a unit for
  // each user. A user whose unit the database refuses gets one error line
  // with its personnel number and the database's message, and is not
  // counted. Throws when the connection is gone.
  ImportCounters Reconcile(UserTable& json_users, UserTable& db_users, int64_t scheme);

  const std::vector<TDivision>& Divisions() const { return divisions_.Items(); }
  // The keys that the reply last read lists for more than one user
  // (GiveEachKeyOneHolder); ImportUsers writes one error line for each
  // listing passed over.
  const std::vector<SharedKey>& SharedKeys() const { return shared_keys_; }

 private:
  // Runs `work` as one unit through the actions; when the unit does not
  // commit, the key lists it changed in the user tables are put back.
  std::optional<std::string> RunUnit(const std::function<void()>& work);
  // A user's key list as it was before the running unit changed it.
  void Remember(TUser& user) { undo_.emplace_back(&user, user.keys); }
  void Undo();
  // The error line of a unit passed over: "[ExImportThread][ERROR]" + what +
  // ": " + the database's message.
  void Refused(const std::string& what, const std::string& message);

  void ChangeKeys(const std::string& tabnum, TUser& d, const TUser& j, UserTable& db_users);
  void NewUserKeys(const std::string& tabnum, const TUser& j, int64_t user_id,
                   const UserTable& db_users);
  // The brake's decision on what the reply means for `db_users`: when it
  // holds, the error line, the entries of HeldBack(), and true.
  std::optional<RemovalCount> DecideRemovals(const UserTable& db_users,
                                             const UserTable& json_users);
  // A change of the running unit, for the history once it is committed.
  void Note(const char* kind, const std::string& tabnum, const TUser& user, int64_t key = 0,
            std::string other = "");
  void Flush();
  std::string DivisionName(const std::string& id) const;
  void Debug(const std::string& line) { log_(kImportDebug + line, true); }
  bool Stopping() const { return stop_ != nullptr && *stop_; }

  db::Query& query_;  // the loads, outside the units
  std::unique_ptr<ImportActions> own_actions_;
  ImportActions& actions_;
  std::string exchange_id_;
  Clock& clock_;
  ImportLog log_;
  DivisionList divisions_;
  DivisionList refused_divisions_;               // of this session
  std::unordered_set<std::string> passed_over_;  // personnel numbers, this session
  std::vector<SharedKey> shared_keys_;           // of this session's reply
  std::vector<std::pair<TUser*, std::string>> undo_;
  int64_t scheme_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  RemovalBrake brake_;
  std::optional<RemovalAllowance> allowance_;
  bool holding_ = false;  // this session's removals are held back
  HistorySink history_;
  std::vector<HistoryEntry> noted_;  // by the running unit
  std::vector<HistoryEntry> held_back_;
};

}  // namespace orlen
