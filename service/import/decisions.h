#pragma once
// The decisions of a reconciliation that need no database: which division a
// name means, which owned users go or change, and the arithmetic of key lists
// and key numbering.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/import/user.h"

namespace orlen {

// A division of the database, number and name as text.
struct TDivision {
  std::string id;
  std::string name;
};

// The divisions of a session in database order, new ones appended.
class DivisionList {
 public:
  void Clear();
  void Add(TDivision division);
  // The first division whose name equals `name` ignoring letter case (locale
  // rules, every script); nullptr when none does.
  const TDivision* Find(std::string_view name) const;
  const std::vector<TDivision>& Items() const { return items_; }

 private:
  std::vector<TDivision> items_;
  std::vector<std::string> upper_names_;  // upper-cased once, compared for every user
};

using DebugSink = std::function<void(const std::string&)>;

struct Comparison {
  std::vector<int64_t> deletions;    // numbers of owned users the reply no longer lists
  std::vector<std::string> changes;  // personnel numbers of owned users listed with other data
};

// Walks `db_users` in order, marks the reply users found (`exists`) and writes
// the comparison's debug lines to `debug`.
Comparison CompareUsers(const UserTable& db_users, UserTable& json_users, const DebugSink& debug);

// The texts differ even when both are upper-cased by the locale's rules.
bool DiffersIgnoringCase(const std::string& a, const std::string& b);

// Surname, first name, patronymic or division differ, ignoring letter case.
bool BasicDataDiffers(const TUser& d, const TUser& j);

// A record number in its decimal text form (a division's or user's id);
// throws std::runtime_error for anything else.
int64_t RecordNumber(const std::string& text);

// A key-list piece as a key number the import may store: its signed 32-bit
// decimal value, 0 for anything else (above 2147483647 included). Callers pass
// over values below 1.
int32_t KeyNumber31(std::string_view piece);

// A key list (the database's or a reply's "k") split at every ";" (a trailing
// ";" gives a last empty piece).
std::vector<std::string> SplitKeyList(std::string_view list);

// The key list without the key `k` (decimal text); the others keep their order.
std::string RemoveFromKeyList(std::string_view list, std::string_view k);

// A key that the reply lists for more than one user.
struct SharedKey {
  int32_t key = 0;
  std::string holder;                    // personnel number of the first user listing it
  std::vector<std::string> passed_over;  // the later ones, in the reply's order
};

// Gives each key of the reply one holder, so that a key listed for two users
// does not move between them at every session: the first user (in the
// table's order, the reply's) whose key list names it keeps it, and it is
// taken out of the later users' key lists. Only keys the import may store
// (KeyNumber31 of 1 or more) count. Returns the keys listed more than once,
// in the order their second listing came.
std::vector<SharedKey> GiveEachKeyOneHolder(UserTable& json_users);

// After a user's key numbered `freed` went, its highest-numbered key takes the
// freed number when both are known (not -1) and the freed one is the lower.
inline bool NeedsRenumbering(int32_t freed, int32_t highest) {
  return freed != -1 && highest != -1 && freed < highest;
}

}  // namespace orlen
