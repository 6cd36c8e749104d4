/*
 * Decides what a session does with the users the database owns against those a JSON reply lists,
 * working only on values passed in. CompareUsers sorts owned users into deletions and changes, and
 * CountRemovals with HoldRemovals judges whether the removals are too many to carry out.
 * GiveEachKeyOneHolder rewrites the reply's key lists, so CompareUsers gives other changes when it
 * runs before it; CountRemovals does not mind, as each shared key stays with its first user. Key
 * lists go through SplitKeyList and KeyNumber31 almost everywhere, which keeps the rule for a
 * usable key in one place.
 */
#include "service/import/decisions.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "platform/upper_case.h"
#include "service/import/tags.h"

namespace orlen {

bool DiffersIgnoringCase(const std::string& a, const std::string& b) {
  // Equal texts are settled by the plain comparison and skip both upper-casings.
  return a != b && LocaleUpperCase(a) != LocaleUpperCase(b);
}

void DivisionList::Clear() {
  items_.clear();
  upper_names_.clear();
}

void DivisionList::Add(TDivision division) {
  // Both vectors must grow together, since Find pairs them by index. The name is upper-cased
  // before the move, which may leave it empty.
  upper_names_.push_back(LocaleUpperCase(division.name));
  items_.push_back(std::move(division));
}

// The pointer leads into items_, so a later Add or Clear can leave it dangling.
const TDivision* DivisionList::Find(std::string_view name) const {
  const std::string wanted = LocaleUpperCase(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (upper_names_[i] == wanted) return &items_[i];
  return nullptr;
}

Comparison CompareUsers(const UserTable& db_users, UserTable& json_users, const DebugSink& debug) {
  const std::string tag = kImportDebug;
  Comparison result;
  for (const auto& [tabnum, d] : db_users) {
    debug(tag + "looking for a DB-user #" + tabnum + " $" + std::to_string(d.id) + " in the JSON");
    // The lookup is exact: an owned "t5" does not match a listed "T5" and becomes a deletion.
    TUser* j = json_users.Find(tabnum);
    if (!j) {
      debug(tag + "DB-user #" + tabnum + " not found in the JSON");
      result.deletions.push_back(d.id);
      continue;
    }
    j->exists = true;
    debug(tag + "DB-user #" + tabnum + " found in the JSON");
    // Keys are compared as text, so "1;2" against "1;2;" or another order also counts as a change.
    if (BasicDataDiffers(d, *j) || DiffersIgnoringCase(d.keys, j->keys))
      result.changes.push_back(tabnum);
  }
  return result;
}

bool BasicDataDiffers(const TUser& d, const TUser& j) {
  return DiffersIgnoringCase(d.lname, j.lname) || DiffersIgnoringCase(d.fname, j.fname) ||
         DiffersIgnoringCase(d.pname, j.pname) || DiffersIgnoringCase(d.klass, j.klass);
}

int64_t RecordNumber(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x", of which from_chars would otherwise take
  // the 12.
  if (error != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("\"" + text + "\" is not a valid integer value");
  return value;
}

int32_t KeyNumber31(std::string_view piece) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // For "1F" value already holds 1 here, so the failure path returns a literal 0.
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

std::vector<std::string> SplitKeyList(std::string_view list) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    // With npos as the length, substr takes the rest. An empty list therefore yields one empty
    // piece, never an empty vector.
    pieces.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string RemoveFromKeyList(std::string_view list, std::string_view k) {
  // The added ";" gives the first key a separator on both sides, so 5 is found in "5;55;" without
  // touching 55. A last key with no ";" behind it is not found.
  std::string text = ";" + std::string(list);
  const std::string needle = ";" + std::string(k) + ";";
  // Like a left-to-right replace-all: the search goes on behind each match, so
  // ";5;5;" loses only its first 5.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    text.replace(at, needle.size(), ";");
  // "5;" without 5 is ";" here and becomes empty. The test below handles a lone separator, as
  // "5;;" leaves.
  text.erase(0, 1);
  return text == ";" ? "" : text;
}

namespace {

// The key list without the pieces that are key k; the others keep their
// order and their separators.
std::string WithoutKey(std::string_view list, int32_t k) {
  std::string out;
  // A flag rather than out.empty(), because an empty first piece leaves out empty and its
  // separator would be lost.
  bool first = true;
  for (const std::string& piece : SplitKeyList(list)) {
    if (KeyNumber31(piece) == k) continue;
    if (!first) out += ';';
    out += piece;
    first = false;
  }
  return out;
}

}  // namespace

std::vector<SharedKey> GiveEachKeyOneHolder(UserTable& json_users) {
  std::unordered_map<int32_t, std::string> holders;
  std::unordered_map<int32_t, size_t> shared_at;  // index in `shared`
  std::vector<SharedKey> shared;
  for (auto& [tabnum, user] : json_users) {
    // The pieces are copies, so rewriting user.keys inside the loop does not disturb the walk.
    for (const std::string& piece : SplitKeyList(user.keys)) {
      const int32_t k = KeyNumber31(piece);
      if (k < 1) continue;
      const auto [holder, first] = holders.try_emplace(k, tabnum);
      // A key repeated within one user's own list is not shared.
      if (first || holder->second == tabnum) continue;
      user.keys = WithoutKey(user.keys, k);
      // size() is taken before the push_back, so it is the index of the entry about to be added.
      auto [at, new_key] = shared_at.try_emplace(k, shared.size());
      if (new_key) shared.push_back({k, holder->second, {}});
      shared[at->second].passed_over.push_back(tabnum);
    }
  }
  return shared;
}

namespace {

// More than `count` and more than `percent` % of `owned`.
bool OverLimit(const RemovalBrake& brake, int32_t removed, int32_t owned) {
  // Multiplying in 64 bits avoids rounding and overflow: at 10 %, 21 of 200 gives 2100 > 2000,
  // while 21 of 210 gives 2100 > 2100 and stays within.
  return removed > brake.count && int64_t{removed} * 100 > int64_t{brake.percent} * owned;
}

}  // namespace

RemovalCount CountRemovals(const UserTable& db_users, const UserTable& json_users,
                           std::vector<Removal>* list) {
  // Collected over the whole reply first, since a key may move to any user in it.
  std::unordered_set<int32_t> listed;
  for (const auto& [tabnum, j] : json_users)
    for (const std::string& piece : SplitKeyList(j.keys))
      if (int32_t k = KeyNumber31(piece); k >= 1) listed.insert(k);
  RemovalCount c;
  for (const auto& [tabnum, d] : db_users) {
    ++c.owned_users;
    const bool goes = json_users.Find(tabnum) == nullptr;
    if (goes) {
      ++c.users;
      if (list) list->push_back({tabnum, 0});
    }
    for (const std::string& piece : SplitKeyList(d.keys)) {
      if (piece.empty()) continue;
      ++c.owned_keys;
      const int32_t k = KeyNumber31(piece);
      // Only numbers of 1 or more were inserted, so a k of 0 never matches.
      if (listed.contains(k)) continue;  // moves to, or stays with, a listed user
      if (!goes && k < 1) continue;      // the import never removes it
      ++c.keys;
      if (list) {
        // Parsed again in 64 bits, because k is 0 for a key such as 4294967295.
        int64_t number = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), number);
        list->push_back({tabnum, number});
      }
    }
  }
  return c;
}

bool HoldRemovals(const RemovalBrake& brake, const RemovalCount& count,
                  const std::optional<RemovalAllowance>& allowance) {
  if (!brake.On()) return false;
  if (!OverLimit(brake, count.users, count.owned_users) &&
      !OverLimit(brake, count.keys, count.owned_keys))
    return false;
  // Both numbers must fit; one above its ceiling is enough to hold everything.
  return !allowance || count.users > allowance->users || count.keys > allowance->keys;
}

std::string RemovalsHeldLine(const RemovalBrake& brake, const RemovalCount& count) {
  const std::string limit = "more than " + std::to_string(brake.percent) + " % and more than " +
                            std::to_string(brake.count);
  return kImportError + std::string("Removals held back: the list would remove ") +
         std::to_string(count.users) + " of " + std::to_string(count.owned_users) + " users and " +
         std::to_string(count.keys) + " of " + std::to_string(count.owned_keys) + " keys (limit " +
         limit + "); orlenbridge_svc -allow-removals lets them through once";
}

std::string AllowanceText(const RemovalAllowance& a) {
  return "users=" + std::to_string(a.users) + " keys=" + std::to_string(a.keys) + "\r\n";
}

std::optional<RemovalAllowance> ParseAllowance(std::string_view text) {
  RemovalAllowance a;
  int found = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of(" \r\n", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    // Steps over one separator, so "\r\n" yields an empty word, which is passed over for lack of
    // "=".
    at = end + 1;
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    int32_t value = 0;
    const std::string_view digits = word.substr(eq + 1);
    auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || p != digits.data() + digits.size() || value < 0)
      return std::nullopt;
    // Bits 1 and 2 record which names were seen, in either order; only 3 means both. A repeated
    // name takes its last value.
    if (word.substr(0, eq) == "users") a.users = value, found |= 1;
    if (word.substr(0, eq) == "keys") a.keys = value, found |= 2;
  }
  if (found != 3) return std::nullopt;
  return a;
}

}  // namespace orlen
