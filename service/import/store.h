#pragma once
// The import's work on the access-control database: divisions and the access
// scheme, the owned users, and their reconciliation with the reply, keys
// included. Runs on the worker's query and statement objects; every changing
// statement is committed on its own, so what ran before an error stays.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/db/session.h"
#include "service/import/decisions.h"
#include "service/import/user.h"

namespace orlen {

// The three counts of a session's closing line.
struct ImportCounters {
  int32_t added = 0;
  int32_t deleted = 0;
  int32_t modified = 0;
};

// A journal line of the import; debug lines only in debug mode.
using ImportLog = std::function<void(const std::string& line, bool debug)>;

class ImportStore {
 public:
  // clock: dates and years of the stored keys. exchange_id marks what the
  // installation owns.
  ImportStore(db::Query& query, db::Statement& statement, std::string exchange_id, db::Clock& clock,
              ImportLog log);

  // Runs a guarded stretch; false when it failed (and was reported).
  using Guard = std::function<bool(const std::function<void()>& stretch)>;

  // The users of a session once the access scheme is known: each element of
  // "d" read into json_users with its division resolved, then either
  // everything owned removed (nobody listed) or the owned users loaded, under
  // `guarded`, and reconciled. Both tables are cleared first. Nothing when the
  // guarded loading failed. Throws ReplyError for content that cannot be
  // read, and the database's errors.
  std::optional<ImportCounters> ImportUsers(const std::vector<const nlohmann::json*>& elements,
                                            UserTable& json_users, UserTable& db_users,
                                            int64_t scheme, const Guard& guarded);

  // Fills the division list anew and returns the access scheme, 0 for none.
  // Throws db::Error.
  int64_t LoadDivisions();

  // Replaces the division name in user.klass by the division's number,
  // storing a division that is missing. Throws db::Error.
  void ResolveDivision(TUser& user);

  // Everything the installation owns goes (the reply lists nobody). Returns
  // the counters (only deleted is set).
  ImportCounters RemoveAllOwned();

  // The owned users with their owned keys, into an empty table. Throws on
  // database errors and on two owned users with one personnel number.
  void LoadOwnedUsers(UserTable& db_users);

  // Comparison, deletions, changes and additions, in this order.
  ImportCounters Reconcile(UserTable& json_users, UserTable& db_users, int64_t scheme);

  const std::vector<TDvs>& Divisions() const { return divisions_.Items(); }

 private:
  enum class KeyWrite { kInsertByChange, kInsertForNewUser, kTakeOverByUser, kTakeOverByNewUser };
  struct PreviousOwner {
    int64_t id;
    int32_t dn;
    std::string tabnum;
  };

  void DeleteUser(int64_t id);
  void ChangeKeys(TUser& d, const TUser& j, UserTable& db_users);
  void DeleteHeldKey(TUser& d, int32_t k);
  void NewUserKeys(const TUser& j, int64_t user_id);
  void StoreKey(KeyWrite how, int32_t k, int64_t user_id, int32_t dn, const TUser& j,
                const PreviousOwner* from, UserTable* db_users);
  void Renumber(int64_t user_id, int32_t freed, int32_t highest);
  // The highest dn of a user's keys (NULL reads 0), or `no_row` without a row.
  int32_t HighestDn(int64_t user_id, int32_t no_row);

  db::Statement& Prepare(const char* sql);
  db::Query& Select(const char* sql);
  void Debug(const std::string& line) { log_("[ExImportThread][DEBUG]" + line, true); }

  db::Query& query_;
  db::Statement& statement_;
  std::string exchange_id_;
  db::Clock& clock_;
  ImportLog log_;
  DivisionList divisions_;
  int64_t scheme_ = 0;
};

}  // namespace orlen
