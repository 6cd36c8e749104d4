#pragma once
// The statements of the import: each change of a reconciliation as the
// service makes it in the access-control database.
//
// The changes are made in units, each committed as a whole or not at all: one
// new division; one new user with its keys; one changed user with its name and
// all its key changes; one deleted user; the removal of everything owned. A
// kill or a lost connection therefore never leaves a key without its history
// row, schedule row or change notice, nor a removed key without its removal
// notice. A unit that the database refuses while the connection still works
// is rolled back and its message returned; a unit that finds the connection
// gone throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/import/actions.h"
#include "service/worker/pacing.h"

namespace orlen {

// A statement that deletes one key's rows from a table that grows with the
// installation's history (change notices, key history, key doors). The
// removal of a user's keys reads their numbers first (along fb_key's index)
// and runs these per key: a condition "IN (SELECT id FROM fb_key ...)" on
// such a table is planned as a read of the whole table for every statement,
// seconds each once the history holds a million rows, where an index on the
// column finds a key's rows at once. The effect is the same rows deleted in
// the same place of the unit. Without an index on the column a per-key
// delete reads the whole table too (-check says so).
struct KeyRowsDelete {
  const char* table;
  const char* column;
  const char* sql;
  const char* param;
  bool as_text;  // the key number bound as its decimal text, as the notices have it
  // The statement that deletes from the table for every key stored as well,
  // or none.
  const char* stored_sql;
};
// A key's pending change notices of its type go before each new notice, for
// every key stored or removed.
inline constexpr char kDropKeyNotices[] = "DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v2";
// Every pending notice of the key, whatever its type.
inline constexpr KeyRowsDelete kDropAllKeyNotices{
    "fb_upd", "id_upd", "DELETE FROM fb_upd WHERE id_upd=:v2", "v2", true, kDropKeyNotices};
inline constexpr KeyRowsDelete kDeleteKeyHistory{
    "fb_key_h", "id", "DELETE FROM fb_key_h WHERE id=:key", "key", false, nullptr};
inline constexpr KeyRowsDelete kDeleteKeyDoors{
    "fb_gkey_odo", "keyid", "DELETE FROM fb_gkey_odo WHERE keyid=:key", "key", false, nullptr};
inline constexpr const KeyRowsDelete* kKeyRowsDeletes[] = {&kDropAllKeyNotices, &kDeleteKeyHistory,
                                                           &kDeleteKeyDoors};

// The numbers of a user's keys that the installation owns.
inline constexpr char kOwnedKeysOfUser[] = "SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4";

// The key k with its owner mark, holder and the holder's personnel number.
std::optional<KeyRow> ReadKeyRow(db::Query& query, int64_t k);

// The number of users that carry the installation's mark.
int32_t CountOwnedUsers(db::Query& query, const std::string& exchange_id);

// Every SQL text the actions below run, the reads among them, each once:
// what a database user must be allowed to do for the import's sessions.
std::vector<std::string> ImportStatements();

class SqlActions : public ImportActions {
 public:
  // Runs on `statement`'s transaction, with a query of its own on it for the
  // reads that must see the running unit's changes. clock: dates and years of
  // the stored keys. exchange_id marks what the installation owns.
  SqlActions(db::Statement& statement, std::string exchange_id, Clock& clock);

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

 private:
  // The steps of StoreKey, in this order.
  void WriteKeyRow(const KeyGrant& key, int32_t dn, const DateTime& now);
  void AddHistoryRow(const KeyGrant& key, const DateTime& now);
  void AddScheduleRow(int64_t user_id, int64_t scheme, int32_t dn, const DateTime& now);
  // The key's schedule row at the user it was moved away from goes, and that
  // user's highest key takes its number.
  void ReleaseKey(const PreviousOwner& from);
  // The key's pending notices, then `notice` (kKeyStored or kKeyRemoved).
  void NoticeKey(int32_t k, const char* notice);

  // The numbers of the user's owned keys, read in the running unit.
  std::vector<int64_t> OwnedKeys(int64_t user_id);
  // `rows` deleted for each of `keys`, in order.
  void DeleteKeyRows(const KeyRowsDelete& rows, const std::vector<int64_t>& keys);
  // A statement on the user's owned keys (:uid, :dop4).
  void ByOwnedKeys(const char* sql, int64_t user_id);

  // The user's schedule row of its key numbered `dn`.
  void DeleteScheduleRow(int64_t user_id, int32_t dn);
  void Renumber(int64_t user_id, int32_t freed, int32_t highest);
  // The highest dn of a user's keys (NULL reads 0), or `no_row` without a row.
  int32_t HighestDn(int64_t user_id, int32_t no_row);
  db::Statement& Prepare(const char* sql);
  // A read inside a unit, on the unit's own transaction.
  db::Query& Select(const char* sql);

  db::Statement& statement_;
  db::Query unit_query_;
  std::string exchange_id_;
  Clock& clock_;
};

}  // namespace orlen
