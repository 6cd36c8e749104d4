/*
 * Matches the owned users of the database with the users of a reply by personnel number, and does
 * the text and number work on key lists that this needs. Letter case is ignored by upper-casing
 * both sides, for divisions as for user data. CompareUsers changes the reply table only by its
 * marks, while GiveEachKeyOneHolder rewrites the key lists in it. Which of the two runs first
 * therefore matters: the comparison sees the key lists as they stand at that moment.
 */
#include "service/import/decisions.h"

#include <charconv>
#include <stdexcept>
#include <unordered_map>

#include "platform/upper_case.h"

namespace orlen {

bool DiffersIgnoringCase(const std::string& a, const std::string& b) {
  return a != b && LocaleUpperCase(a) != LocaleUpperCase(b);
}

// Both vectors are emptied together, because Find pairs them by index.
void DivisionList::Clear() {
  items_.clear();
  upper_names_.clear();
}

void DivisionList::Add(TDivision division) {
  // The name has to be read before the next line moves it away.
  upper_names_.push_back(LocaleUpperCase(division.name));
  items_.push_back(std::move(division));
}

const TDivision* DivisionList::Find(std::string_view name) const {
  const std::string wanted = LocaleUpperCase(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (upper_names_[i] == wanted) return &items_[i];
  return nullptr;
}

Comparison CompareUsers(const UserTable& db_users, UserTable& json_users, const DebugSink& debug) {
  const std::string tag = "[ExImportThread][DEBUG]";
  Comparison result;
  for (const auto& [tabnum, d] : db_users) {
    debug(tag + "looking for a DB-user #" + tabnum + " $" + std::to_string(d.id) + " in the JSON");
    TUser* j = json_users.Find(tabnum);
    if (!j) {
      debug(tag + "DB-user #" + tabnum + " not found in the JSON");
      result.deletions.push_back(d.id);
      continue;
    }
    j->exists = true;
    debug(tag + "DB-user #" + tabnum + " found in the JSON");
    // Key lists are compared as text, so "1;2;" against "2;1;" counts as a change.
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
  // For "12a" the parser succeeds with 12 but stops at the letter; the check of the end refuses
  // such text.
  if (error != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("\"" + text + "\" is not a valid integer value");
  return value;
}

int32_t KeyNumber31(std::string_view piece) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

std::vector<std::string> SplitKeyList(std::string_view list) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    pieces.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string RemoveFromKeyList(std::string_view list, std::string_view k) {
  // The added ";" gives the first key a separator in front too, so that 5 is searched as ";5;" and
  // does not match inside 15 or 55.
  std::string text = ";" + std::string(list);
  const std::string needle = ";" + std::string(k) + ";";
  // Like a left-to-right replace-all: the search goes on behind each match, so
  // ";5;5;" loses only its first 5.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    text.replace(at, needle.size(), ";");
  text.erase(0, 1);
  // A lone ";" is left when an empty piece outlives the key, as in "5;;" without 5.
  return text == ";" ? "" : text;
}

namespace {

// The key list without the pieces that are key k; the others keep their
// order and their separators.
std::string WithoutKey(std::string_view list, int32_t k) {
  std::string out;
  bool first = true;
  for (const std::string& piece : SplitKeyList(list)) {
    // Compared as numbers, so a piece "031" goes with key 31 as well.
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
    // The pieces are copies, so user.keys can be rewritten inside the loop.
    for (const std::string& piece : SplitKeyList(user.keys)) {
      const int32_t k = KeyNumber31(piece);
      if (k < 1) continue;
      const auto [holder, first] = holders.try_emplace(k, tabnum);
      if (first || holder->second == tabnum) continue;
      user.keys = WithoutKey(user.keys, k);
      // shared.size() is read before the push below, so it is the index the new entry gets.
      auto [at, new_key] = shared_at.try_emplace(k, shared.size());
      if (new_key) shared.push_back({k, holder->second, {}});
      shared[at->second].passed_over.push_back(tabnum);
    }
  }
  return shared;
}

}  // namespace orlen
