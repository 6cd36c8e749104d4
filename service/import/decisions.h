#pragma once
// The decisions of a reconciliation that need no database: which division a
// name means, which owned users go or change, and the arithmetic of key lists
// and key numbering.
#include <cstdint>
#include <functional>
#include <optional>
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

// The removal brake: a session holds all its removals back when it would
// remove more than `percent` % of the installation's owned users, or of its
// owned keys, and more than `count` of them. One wrong list (empty,
// truncated, stale) must not take away every door of the site at once.
// `percent` 0 turns the brake off.
struct RemovalBrake {
  int32_t percent = 10;
  int32_t count = 20;
  bool On() const { return percent > 0; }
};

// What a session would remove, out of what the installation owns.
struct RemovalCount {
  int32_t users = 0, owned_users = 0;
  int32_t keys = 0, owned_keys = 0;
  bool operator==(const RemovalCount&) const = default;
};

// The removals a reply means: the owned users it does not list, and the
// owned keys of `db_users` that no user of the reply lists. A key that the
// reply lists for somebody else moves and is no removal; for the users it
// does not list every owned key piece counts, for the others those the
// import may store (KeyNumber31). An empty `json_users` removes everything.
// `list`, when given, gets each removal: a user (key 0), then its keys that go.
struct Removal {
  std::string tabnum;
  int64_t key = 0;
};
RemovalCount CountRemovals(const UserTable& db_users, const UserTable& json_users,
                           std::vector<Removal>* list = nullptr);

// The operator's once-only leave: removals up to these numbers go through.
struct RemovalAllowance {
  int32_t users = 0, keys = 0;
};

// Holds the session's removals back: the brake is on, the count is over the
// limit, and no allowance covers it (a ceiling: a count above the allowance
// is held again).
bool HoldRemovals(const RemovalBrake& brake, const RemovalCount& count,
                  const std::optional<RemovalAllowance>& allowance);

// The journal's error line of a session that holds its removals back.
std::string RemovalsHeldLine(const RemovalBrake& brake, const RemovalCount& count);

// An allowance as the file holds it ("users=N keys=M"), and back; nothing
// for text that is not one.
std::string AllowanceText(const RemovalAllowance& allowance);
std::optional<RemovalAllowance> ParseAllowance(std::string_view text);

}  // namespace orlen
