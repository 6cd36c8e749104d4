#pragma once
// The changes a reconciliation makes, one call per change. The decisions
// (store.cpp) are made once, whoever carries them out: the service runs the
// statements (sql_actions.h); the commissioning check only notes what would
// change (service/check/plan.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/import/user.h"

namespace orlen {

// A key as the reconciliation finds it in fb_key.
struct KeyRow {
  std::string descr;          // the owner mark
  int64_t guid = 0;           // the holder's user number, below 1 for none
  int32_t dn = 0;             // the key's number within its holder
  std::string holder_tabnum;  // the holder's personnel number, "" when there is no such user
};

// How a key is stored.
enum class KeyWrite {
  kInsertByChange,     // a new key for an existing user
  kInsertForNewUser,   // a new key for a new user
  kTakeOverByUser,     // an existing key of the installation for an existing user
  kTakeOverByNewUser,  // an existing key, whoever holds it, for a new user
};

// The user a key is moved away from.
struct PreviousOwner {
  int64_t id;
  int32_t dn;          // the key's number within that user
  std::string tabnum;  // "" when the user is not in the database
};

// A key given to a user (ImportActions::StoreKey).
struct KeyGrant {
  KeyWrite how;
  int32_t k;              // the key number
  int64_t user_id;        // the user who gets it
  std::string tabnum;     // that user's personnel number
  std::string user_name;  // surname, a blank and first name from the reply: its history row
  int64_t scheme;         // the access scheme its schedule row grants
  // Its number within a new user; a key given to an existing user gets one
  // above the user's highest.
  int32_t dn = 0;
  std::optional<PreviousOwner> from = std::nullopt;  // the user it is moved away from, when it is
};

// What the reconciliation counted, user by user.
enum class UserOutcome { kAdded, kDeleted, kModified };

class ImportActions {
 public:
  virtual ~ImportActions() = default;

  // Runs `work` as one unit: committed as a whole, or rolled back as a whole.
  // Returns the database's message when it refused the unit and the
  // connection still works; throws when the connection is gone.
  virtual std::optional<std::string> RunUnit(const std::function<void()>& work) = 0;

  virtual void AddDivision(int64_t id, const std::string& name) = 0;
  // Everything the installation owns goes, as a unit of its own. Returns the
  // number of owned users there were.
  virtual int32_t RemoveAllOwned() = 0;
  virtual void DeleteUser(int64_t id) = 0;
  // Name and division of database user `d` become those of reply user `j`.
  virtual void UpdateUser(const TUser& d, const TUser& j) = 0;
  virtual void AddUser(int64_t id, const std::string& tabnum, const TUser& j) = 0;

  // The installation's keys of a user, all of them.
  virtual void DeleteAllKeys(int64_t user_id) = 0;
  virtual std::optional<KeyRow> FindKey(int32_t k) = 0;
  virtual bool KeyExists(int32_t k) = 0;
  // The key stored for the user, with its history row, schedule row and
  // change notice; the user it is moved away from cleaned up.
  virtual void StoreKey(const KeyGrant& key) = 0;
  // A key the user holds and the reply no longer lists.
  virtual void DeleteKey(int64_t user_id, int32_t k) = 0;

  // Notes without database work, for a report of what a session does.
  // A key the reply lists for the user that somebody else owns: it stays
  // where it is.
  virtual void KeyLeftAlone(int64_t /*user_id*/, int32_t /*k*/) {}
  // A user the session's counters counted, after its unit was committed.
  virtual void UserCounted(UserOutcome /*outcome*/, int64_t /*user_id*/) {}
};

}  // namespace orlen
