/*
 * Records what an import session decides as a plan, by answering its reads and noting its writes.
 * RunUnit starts an empty unit_, the change methods fill it, and UserCounted completes it and
 * files it under added, removed or changed; RemoveAllOwned puts its users in the plan directly.
 * keys_ and deleted_users_ lie over the unchanged database, so a later decision sees the noted
 * changes. SummarizeSession then cuts the finished plan to a reportable size, and SessionJson
 * turns that into JSON.
 */
#include "service/check/plan.h"

#include "service/import/decisions.h"
#include "service/import/sql_actions.h"

namespace orlen {
namespace {

using Json = nlohmann::ordered_json;

// Empty parts add no space: "Adams", "Ann" and an empty patronymic give "Adams Ann".
std::string FullName(const TUser& u) {
  std::string name = u.lname;
  for (const std::string* part : {&u.fname, &u.pname})
    if (!part->empty()) name += (name.empty() ? "" : " ") + *part;
  return name;
}

Json HolderJson(const KeyHolder& h) {
  return Json{
      {"key", h.key}, {"holder", h.holder_tabnum}, {"holder_id", h.holder_id}, {"owner", h.owner}};
}

}  // namespace

SessionSummary SummarizeSession(const SessionPlan& plan, const ImportCounters& counters,
                                const std::vector<TDivision>& divisions, size_t listed) {
  auto division_name = [&divisions](const std::string& id) {
    for (const TDivision& d : divisions)
      if (d.id == id) return d.name;
    return id;  // a number that names no division
  };
  // The limit cuts the user details alone: the counts come from the counters and new_divisions is
  // passed whole, so a report can tell how many users it leaves out.
  auto list = [&](const std::vector<UserPlan>& users) {
    std::vector<ListedUser> out;
    for (size_t i = 0; i < users.size() && i < listed; ++i) {
      const UserPlan& u = users[i];
      ListedUser& user = out.emplace_back();
      user.tabnum = u.tabnum;
      user.name = FullName(u.now);
      user.division = division_name(u.now.klass);
      // A difference in letter case alone does not count as a change, so "ADAMS" becoming "Adams"
      // sets no old_name.
      if (u.was) {
        const TUser& w = *u.was;
        if (DiffersIgnoringCase(w.lname, u.now.lname) ||
            DiffersIgnoringCase(w.fname, u.now.fname) || DiffersIgnoringCase(w.pname, u.now.pname))
          user.old_name = FullName(w);
        if (DiffersIgnoringCase(w.klass, u.now.klass)) user.old_division = division_name(w.klass);
      }
      user.keys_added = u.keys_added;
      user.keys_taken = u.keys_taken;
      user.keys_removed = u.keys_removed;
      user.keys_left_alone = u.keys_left_alone;
    }
    return out;
  };
  return SessionSummary{counters.added,   counters.removed,   counters.changed,  plan.new_divisions,
                        list(plan.added), list(plan.removed), list(plan.changed)};
}

nlohmann::ordered_json SessionJson(const SessionSummary& summary) {
  auto holders = [](const std::vector<KeyHolder>& list) {
    Json out = Json::array();
    for (const KeyHolder& h : list) out.push_back(HolderJson(h));
    return out;
  };
  auto users_json = [&](const std::vector<ListedUser>& users) {
    Json list = Json::array();
    for (const ListedUser& u : users) {
      Json user{{"tabnum", u.tabnum}, {"name", u.name}, {"division", u.division}};
      // The old values are members only when set, so a reader must test for them; the key lists
      // are present even when empty.
      if (u.old_name) user["old_name"] = *u.old_name;
      if (u.old_division) user["old_division"] = *u.old_division;
      user["keys_added"] = u.keys_added;
      user["keys_taken"] = holders(u.keys_taken);
      user["keys_removed"] = u.keys_removed;
      user["keys_left_alone"] = holders(u.keys_left_alone);
      list.push_back(std::move(user));
    }
    return list;
  };
  return Json{{"added", summary.added},
              {"removed", summary.removed},
              {"changed", summary.changed},
              {"new_divisions", summary.new_divisions},
              {"added_users", users_json(summary.added_users)},
              {"removed_users", users_json(summary.removed_users)},
              {"changed_users", users_json(summary.changed_users)}};
}

PlanActions::PlanActions(db::Transaction& transaction, std::string exchange_id,
                         const UserTable& json_users, const UserTable& db_users)
    : query_(transaction),
      exchange_id_(std::move(exchange_id)),
      json_users_(json_users),
      db_users_(db_users) {}

// unit_ is left filled after the work, so that UserCounted can still collect it. An exception
// passes through to the caller; a unit that finishes reports no error text.
std::optional<std::string> PlanActions::RunUnit(const std::function<void()>& work) {
  unit_ = UserPlan();
  work();  // a read that fails ends the check's session, as a lost connection ends the service's
  return std::nullopt;
}

void PlanActions::AddDivision(int64_t /*id*/, const std::string& name) {
  plan_.new_divisions.push_back(name);
}

// The join gives one row per key, or a single row with a null key for a user without keys. User
// 101 with keys 1 and 2 comes as two rows and becomes one UserPlan with both keys in keys_removed.
int32_t PlanActions::RemoveAllOwned() {
  // Every owned user goes with the installation's keys it holds.
  query_.SetSql(
      "SELECT a.id,a.tabnum,a.lname,a.fname,a.sname,a.podr,b.id FROM fb_usr a LEFT JOIN fb_key b "
      "ON (b.guid=a.id AND b.descr=a.dop4) WHERE a.dop4=:dop4 ORDER BY a.id,b.id");
  query_.SetParam("dop4", exchange_id_);
  query_.Open();
  while (query_.Next()) {
    const int64_t id = query_.AsInt64(0);
    // Comparing with the last user alone is enough because the rows are ordered by user id.
    if (plan_.removed.empty() || plan_.removed.back().id != id) {
      UserPlan& user = plan_.removed.emplace_back();
      user.id = id;
      user.tabnum = query_.AsText(1);
      user.now.lname = query_.AsText(2);
      user.now.fname = query_.AsText(3);
      user.now.pname = query_.AsText(4);
      user.now.klass = query_.AsText(5);
    }
    if (!query_.IsNull(6)) plan_.removed.back().keys_removed.push_back(query_.AsInt64(6));
  }
  return CountOwnedUsers(query_, exchange_id_);
}

// The id is remembered because a key with another installation's mark still names this user in the
// database; FindKey then blanks its holder_tabnum.
void PlanActions::DeleteUser(int64_t id) {
  RemoveOwnedKeys(id);
  deleted_users_.insert(id);
}

void PlanActions::UpdateUser(const TUser& d, const TUser& j) {
  unit_.was = d;
  unit_.now = j;
}

void PlanActions::AddUser(int64_t id, const std::string& tabnum, const TUser& j) {
  unit_.id = id;
  unit_.tabnum = tabnum;
  unit_.now = j;
}

void PlanActions::DeleteAllKeys(int64_t user_id) {
  RemoveOwnedKeys(user_id);
}

// The noted state wins over the database. An entry without a value means the key is gone and is
// returned as such, which differs from having no entry, where the database is read.
std::optional<KeyRow> PlanActions::FindKey(int32_t k) {
  if (auto it = keys_.find(k); it != keys_.end()) return it->second;
  std::optional<KeyRow> row = ReadKeyRow(query_, k);
  query_.Close();
  // The user that holds it may be gone by now: its keys of others stay.
  if (row && deleted_users_.contains(row->guid)) row->holder_tabnum.clear();
  return row;
}

bool PlanActions::KeyExists(int32_t k) {
  return FindKey(k).has_value();
}

// The earlier row must be read before keys_ is overwritten, as it decides how the key is listed.
// Without key.from, a row whose guid is 0 counts as held by nobody, so the key goes to keys_added
// like a new one.
void PlanActions::StoreKey(const KeyGrant& key) {
  const int32_t k = key.k;
  const std::optional<KeyRow> before = FindKey(k);
  if (key.from) {
    unit_.keys_taken.push_back({k, key.from->id, key.from->tabnum, exchange_id_});
  } else if (before && before->guid >= 1) {  // a new user takes it from whoever holds it
    unit_.keys_taken.push_back({k, before->guid, before->holder_tabnum, before->descr});
  } else {
    unit_.keys_added.push_back(k);
  }
  // Only the takeover by an existing user keeps the key's mark, which is the
  // installation's already.
  const std::string descr =
      key.how == KeyWrite::kTakeOverByUser && before ? before->descr : exchange_id_;
  // If N1 stores key 5 and N2 wants it later, FindKey now names N1 as its holder, though the
  // database has no such row.
  keys_[k] = KeyRow{descr, key.user_id, key.dn, key.tabnum};
}

void PlanActions::DeleteKey(int64_t /*user_id*/, int32_t k) {
  unit_.keys_removed.push_back(k);
  // The entry is emptied, not erased: without an entry, FindKey would read the database, where the
  // key still exists.
  keys_[k] = std::nullopt;
}

void PlanActions::KeyLeftAlone(int64_t /*user_id*/, int32_t k) {
  const std::optional<KeyRow> row = FindKey(k);
  if (row) unit_.keys_left_alone.push_back({k, row->guid, row->holder_tabnum, row->descr});
}

// Completes the unit with what the change methods were not given. An added user has its number
// from AddUser; the others get theirs from the database table, a deleted one with its old data and
// a modified one with its data from the reply, which also covers a unit that changed keys alone.
void PlanActions::UserCounted(UserOutcome outcome, int64_t user_id) {
  UserPlan user = std::move(unit_);
  unit_ = UserPlan();
  user.id = user_id;
  if (outcome != UserOutcome::kAdded) {
    if (const auto* d = DbUser(user_id)) {
      user.tabnum = d->first;
      if (outcome == UserOutcome::kDeleted) user.now = d->second;
      if (outcome == UserOutcome::kModified) {
        if (const TUser* j = json_users_.Find(d->first)) user.now = *j;
      }
    }
  }
  // The key changes are in the keys_ lists of the unit, so the users' own key lists are dropped.
  user.now.keys.clear();
  if (user.was) user.was->keys.clear();
  (outcome == UserOutcome::kAdded     ? plan_.added
   : outcome == UserOutcome::kDeleted ? plan_.removed
                                      : plan_.changed)
      .push_back(std::move(user));
}

// Joins two sources without counting a key twice: database rows with no noted change, then noted
// rows. If 101 has keys 5 and 6 in the database, 5 was noted as deleted and 9 as stored for it
// with the installation's mark, the result is 6, 9.
std::vector<int64_t> PlanActions::OwnedKeysOf(int64_t user_id) {
  std::vector<int64_t> owned;
  query_.SetSql("SELECT id FROM fb_key WHERE guid=:uid AND descr=:dop4 ORDER BY id");
  query_.SetParam("uid", user_id);
  query_.SetParam("dop4", exchange_id_);
  query_.Open();
  while (query_.Next()) {
    const int64_t id = query_.AsInt64(0);
    if (!keys_.contains(id)) owned.push_back(id);
  }
  for (const auto& [k, row] : keys_)
    if (row && row->guid == user_id && row->descr == exchange_id_) owned.push_back(k);
  return owned;
}

// The loop runs over a returned list, so changing keys_ inside it does not disturb the walk.
void PlanActions::RemoveOwnedKeys(int64_t user_id) {
  for (int64_t k : OwnedKeysOf(user_id)) {
    unit_.keys_removed.push_back(k);
    keys_[k] = std::nullopt;
  }
}

// The index is built at the first call that finds it empty and points into db_users_. The table
// must therefore be filled before that call, and its entries must stay in place afterwards.
const std::pair<const std::string, TUser>* PlanActions::DbUser(int64_t id) {
  if (db_user_index_.empty())
    for (const auto& entry : db_users_) db_user_index_.emplace(entry.second.id, &entry);
  auto it = db_user_index_.find(id);
  return it == db_user_index_.end() ? nullptr : it->second;
}

}  // namespace orlen
