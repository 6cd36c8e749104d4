#pragma once
// What an import session would do now, found by the import's own decisions
// (ImportStore) with nothing written: ImportActions that read the database in
// the check's read-only transaction and note each change instead of making
// it. A read that follows a noted change sees it, as the session's reads see
// its own statements, so later decisions of the session come out the same.
// What the plan cannot foresee is a unit the database would refuse.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/db/firebird.h"
#include "service/import/actions.h"
#include "service/import/decisions.h"
#include "service/import/store.h"
#include "service/import/user.h"

namespace orlen {

// A key that a user holds, seen by another user's change: taken over from
// it, or left with it.
struct KeyHolder {
  int64_t key = 0;
  int64_t holder_id = 0;
  std::string holder_tabnum;  // "" when the holder is no user any more
  std::string owner;          // the key's owner mark: the installation's, or another's
};

// One user's part of a session. Divisions are numbers (as text) here.
struct UserPlan {
  int64_t id = 0;  // the number it has, or would get
  std::string tabnum;
  TUser now;                          // as the session leaves it (name and division)
  std::optional<TUser> was;           // a changed user's name and division before, when they change
  std::vector<int64_t> keys_added;    // new keys, and keys nobody holds
  std::vector<KeyHolder> keys_taken;  // keys taken over from another user
  std::vector<int64_t> keys_removed;  // the installation's keys that go
  std::vector<KeyHolder> keys_left_alone;  // listed, but another installation's: not touched
};

struct SessionPlan {
  std::vector<std::string> new_divisions;
  // In the session's order: deletions, changes, additions.
  std::vector<UserPlan> added, removed, changed;
};

// One user of the plan as the check reports it: its division by name, and
// the name and division it had only where they change.
struct ListedUser {
  std::string tabnum;
  std::string name;  // surname, first name and patronymic
  std::string division;
  std::optional<std::string> old_name, old_division;
  std::vector<int64_t> keys_added;
  std::vector<KeyHolder> keys_taken;
  std::vector<int64_t> keys_removed;
  std::vector<KeyHolder> keys_left_alone;
};

// The plan as the check reports it: the session's counts, the new
// divisions, and the first users of each kind.
struct SessionSummary {
  int64_t added = 0, removed = 0, changed = 0;
  std::vector<std::string> new_divisions;
  std::vector<ListedUser> added_users, removed_users, changed_users;
};

// The summary of a plan with the first `listed` users of each kind; division
// numbers are named after `divisions`.
SessionSummary SummarizeSession(const SessionPlan& plan, const ImportCounters& counters,
                                const std::vector<TDivision>& divisions, size_t listed);
// The summary as the check's JSON report holds it.
nlohmann::ordered_json SessionJson(const SessionSummary& summary);

class PlanActions : public ImportActions {
 public:
  // Reads on `transaction` (the check's, read only). `json_users` and
  // `db_users` are the tables the store fills; the plan takes names from
  // them.
  PlanActions(db::Transaction& transaction, std::string exchange_id, const UserTable& json_users,
              const UserTable& db_users);

  const SessionPlan& Plan() const { return plan_; }

  std::optional<std::string> RunUnit(const std::function<void()>& work) override;
  void AddDivision(int64_t id, const std::string& name) override;
  int32_t RemoveAllOwned() override;
  void DeleteUser(int64_t id) override;
  void UpdateUser(const TUser& d, const TUser& j) override;
  void AddUser(int64_t id, const std::string& tabnum, const TUser& j) override;
  void DeleteAllKeys(int64_t user_id) override;
  std::optional<KeyRow> FindKey(int32_t k) override;
  bool KeyExists(int32_t k) override;
  void StoreKey(const KeyGrant& key) override;
  void DeleteKey(int64_t user_id, int32_t k) override;
  void KeyLeftAlone(int64_t user_id, int32_t k) override;
  void UserCounted(UserOutcome outcome, int64_t user_id) override;

 private:
  // The installation's keys that user `user_id` holds now.
  std::vector<int64_t> OwnedKeysOf(int64_t user_id);
  void RemoveOwnedKeys(int64_t user_id);
  // The database user with this number (from db_users).
  const std::pair<const std::string, TUser>* DbUser(int64_t id);

  db::Query query_;
  std::string exchange_id_;
  const UserTable& json_users_;
  const UserTable& db_users_;
  std::map<int64_t, const std::pair<const std::string, TUser>*> db_user_index_;

  // Keys as the noted changes left them; nothing for a key that is gone.
  // Keys not in here are as the database has them.
  std::map<int64_t, std::optional<KeyRow>> keys_;
  std::set<int64_t> deleted_users_;
  UserPlan unit_;  // what the running (or last) unit does
  SessionPlan plan_;
};

}  // namespace orlen
