/*
 * Brings the database in line with a parsed reply, working on two in-memory user tables keyed by
 * personnel number. ImportUsers drives a session: it reads the elements and resolves divisions,
 * settles shared keys, loads the owned users, asks the brake, then hands over to Reconcile or
 * RemoveAllOwned. Divisions and the changes to single users pass through RunUnit, which keeps
 * three things in step: the database unit, the key lists in the tables (undo_) and the history
 * entries (noted_). LoadDivisions has to run before ImportUsers, because divisions are matched
 * against the list it fills.
 */
#include "service/import/store.h"

#include "service/import/payload.h"
#include "service/import/sql_actions.h"

namespace orlen {
namespace {

// Searches by record id, since the table is keyed by personnel number. Gives an empty string when
// no user has the id.
std::string TabnumOf(const UserTable& users, int64_t id) {
  for (const auto& [tabnum, user] : users)
    if (user.id == id) return tabnum;
  return std::string();
}

// Surname, first name and patronymic, as far as there are.
std::string FullName(const TUser& u) {
  // Empty parts leave no double space: "Ivanov", "" and "Petrovich" give "Ivanov Petrovich".
  std::string name;
  for (const std::string* part : {&u.lname, &u.fname, &u.pname})
    if (!part->empty()) name += (name.empty() ? "" : " ") + *part;
  return name;
}

}  // namespace

// The initialisers run in the order in which the header declares the members: own_actions_ must
// stay declared before actions_, which is bound to the object it holds. exchange_id is passed to
// SqlActions before it is moved into the member, so that move has to come later.
ImportStore::ImportStore(db::Query& query, db::Statement& statement, std::string exchange_id,
                         Clock& clock, ImportLog log)
    : query_(query),
      own_actions_(std::make_unique<SqlActions>(statement, exchange_id, clock)),
      actions_(*own_actions_),
      exchange_id_(std::move(exchange_id)),
      clock_(clock),
      log_(std::move(log)) {}

// own_actions_ stays null here; all calls go through actions_, so the rest of the class does not
// care which constructor ran.
ImportStore::ImportStore(db::Query& query, ImportActions& actions, std::string exchange_id,
                         Clock& clock, ImportLog log)
    : query_(query),
      actions_(actions),
      exchange_id_(std::move(exchange_id)),
      clock_(clock),
      log_(std::move(log)) {}

ImportStore::~ImportStore() = default;

// Both lists start empty, so they describe this unit alone. A refusal or an exception puts the key
// lists back and drops the entries; only after a commit does Flush hand the entries on, so the
// history never reports a change that was rolled back. The return value is the database's message,
// or nothing on success.
std::optional<std::string> ImportStore::RunUnit(const std::function<void()>& work) {
  undo_.clear();
  noted_.clear();
  std::optional<std::string> refused;
  try {
    refused = actions_.RunUnit(work);
  } catch (...) {
    Undo();
    noted_.clear();
    throw;
  }
  if (refused) Undo();
  undo_.clear();
  if (refused)
    noted_.clear();
  else
    Flush();
  return refused;
}

void ImportStore::Note(const char* kind, const std::string& tabnum, const TUser& user, int64_t key,
                       std::string other) {
  // The names are resolved now, not at Flush, so an entry keeps the name and division the passed
  // user had when it was noted.
  noted_.push_back({kind, tabnum, FullName(user), DivisionName(user.klass), key, std::move(other)});
}

void ImportStore::Flush() {
  // Without a sink the entries are simply dropped.
  if (history_ && !noted_.empty()) history_(noted_);
  noted_.clear();
}

// An id that is not in the list is returned as it is, so the text always shows something for the
// division.
std::string ImportStore::DivisionName(const std::string& id) const {
  for (const TDivision& d : divisions_.Items())
    if (d.id == id) return d.name;
  return id;
}

// An empty result means that the removals may go ahead; a count means that they are held. Each
// removal must name a user in db_users, because the result of Find is dereferenced unchecked.
std::optional<RemovalCount> ImportStore::DecideRemovals(const UserTable& db_users,
                                                        const UserTable& json_users) {
  std::vector<Removal> removals;
  const RemovalCount count = CountRemovals(db_users, json_users, &removals);
  if (!HoldRemovals(brake_, count, allowance_)) return std::nullopt;
  log_(RemovalsHeldLine(brake_, count), false);
  for (const Removal& r : removals) {
    const TUser& d = *db_users.Find(r.tabnum);
    held_back_.push_back({kRemovalHeld, r.tabnum, FullName(d), DivisionName(d.klass), r.key, ""});
  }
  return count;
}

void ImportStore::Undo() {
  // Goes backwards because one user can be remembered twice in a unit. If keys 5 and 7 are both
  // taken from the same holder, "5;7;" is saved first and the shorter list second; restoring the
  // oldest copy last brings back "5;7;". The pointers refer to table entries, which must therefore
  // stay in place while a unit runs.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) it->first->keys = it->second;
  undo_.clear();
}

void ImportStore::Refused(const std::string& what, const std::string& message) {
  log_(kImportError + what + ": " + message, false);
}

// Divisions and the access scheme ---------------------------------------------

int64_t ImportStore::LoadDivisions() {
  divisions_.Clear();
  db::Query& q = query_;
  q.SetSql("SELECT id,name FROM fb_pod");
  q.Open();
  while (q.Next()) divisions_.Add({q.AsText(0), q.AsText(1)});
  q.SetSql("SELECT id FROM fb_odo WHERE flag1=1");
  q.Open();
  // Only the first flagged row is read. The value is also kept in scheme_, which Reconcile later
  // overwrites with the scheme it is given.
  scheme_ = q.Next() ? q.AsInt64(0) : 0;
  q.Close();
  // Read: the transaction ends, so that none stands through the session.
  q.GetTransaction().Commit();
  return scheme_;
}

bool ImportStore::ResolveDivision(TUser& user) {
  if (const TDivision* found = divisions_.Find(user.klass)) {
    user.klass = found->id;
    return true;
  }
  // Checked before a new attempt, so a refused division costs one unit and one error line per
  // session, however many users name it.
  if (refused_divisions_.Find(user.klass)) return false;
  std::string id = MakeRecordId(clock_);
  const auto refused = RunUnit([&] { actions_.AddDivision(RecordNumber(id), user.klass); });
  if (refused) {
    refused_divisions_.Add({id, user.klass});
    Refused("Division \"" + user.klass + "\" passed over with its users", *refused);
    return false;
  }
  // Listed only after the commit, so users never get the number of a division that was not stored.
  // Later users with the same name find it here and cause no second insert.
  divisions_.Add({id, user.klass});
  log_(kImportInfo + std::string("New division added \"") + user.klass + "\"", false);
  user.klass = id;
  return true;
}

// Users -------------------------------------------------------------------------

std::optional<ImportCounters> ImportStore::ImportUsers(
    const std::vector<const nlohmann::json*>& elements, UserTable& json_users, UserTable& db_users,
    int64_t scheme, const Guard& guarded) {
  // Everything that belongs to one session is reset here, so a store can be used for several
  // sessions, even after one that ended in an exception while holding_ was set.
  json_users.Clear();
  db_users.Clear();
  refused_divisions_.Clear();
  passed_over_.clear();
  shared_keys_.clear();
  held_back_.clear();
  holding_ = false;
  for (const nlohmann::json* element : elements) {
    Element e = ReadElement(*element);
    if (!Usable(e)) continue;
    // A repeated personnel number ends the session before any user is touched. Divisions stored
    // for earlier elements remain, since each was committed in its own unit.
    if (json_users.Find(e.t)) throw ReplyError(RepeatedUserText(e.t));
    // A user of a refused division stays listed (so it is not removed) but
    // is neither changed nor added.
    if (!ResolveDivision(json_users.Add(e.t, UserFromElement(e)))) passed_over_.insert(e.t);
  }
  // Has to come before the brake and the comparison, which both read the key lists it settles.
  shared_keys_ = GiveEachKeyOneHolder(json_users);
  for (const SharedKey& k : shared_keys_) {
    for (const std::string& other : k.passed_over)
      log_(kImportError + std::string("Key ") + std::to_string(k.key) + " listed for #" + k.holder +
               " and #" + other + ": stays with #" + k.holder,
           false);
  }
  Debug("JSON-users count: " + std::to_string(json_users.size()));
  if (Stopping()) {
    ImportCounters stopped;
    stopped.stopped = true;
    return stopped;
  }
  // The owned users are loaded for the removal of everything too: the brake
  // weighs them, and the history names them.
  if (!guarded([&] { LoadOwnedUsers(db_users); })) return std::nullopt;
  const std::optional<RemovalCount> held = DecideRemovals(db_users, json_users);
  // The table is also empty when elements were present but none was usable. Without a hold this
  // leads to the removal of everything owned; with one, nothing is changed and the counters carry
  // the held count.
  if (json_users.empty()) {
    if (!held) return RemoveAllOwned(db_users);
    ImportCounters counters;
    counters.held = held;
    return counters;
  }
  Debug("DB-users count: " + std::to_string(db_users.size()));
  holding_ = held.has_value();
  ImportCounters counters = Reconcile(json_users, db_users, scheme);
  holding_ = false;
  counters.held = held;
  // Those of the divisions refused, besides the units refused.
  counters.users_passed_over += static_cast<int64_t>(passed_over_.size());
  counters.divisions_passed_over = static_cast<int64_t>(refused_divisions_.Items().size());
  return counters;
}

ImportCounters ImportStore::RemoveAllOwned(const UserTable& db_users) {
  ImportCounters counters;
  Debug("delete all");
  // Bypasses RunUnit: the actions make this one unit themselves and db_users is not modified, so
  // there are no key lists to put back. The entries are gathered beforehand and discarded if the
  // removal throws.
  noted_.clear();
  for (const auto& [tabnum, d] : db_users) {
    for (const std::string& piece : SplitKeyList(d.keys))
      if (!piece.empty()) Note(kKeyRemoved, tabnum, d, RecordNumber(piece));
    Note(kUserRemoved, tabnum, d);
  }
  try {
    counters.removed = actions_.RemoveAllOwned();
  } catch (...) {
    noted_.clear();
    throw;
  }
  Flush();
  return counters;
}

void ImportStore::LoadOwnedUsers(UserTable& db_users) {
  db::Query& q = query_;
  // The left join keeps users without keys, and the order by user id puts all rows of a user
  // together, which the loop relies on to notice the next user.
  q.SetSql(
      "SELECT a.tabnum,a.lname,a.fname,a.sname,a.podr,a.id,b.id,b.descr FROM fb_usr a LEFT JOIN "
      "fb_key b ON (b.guid=a.id) WHERE a.dop4=:dop4 ORDER BY a.id,b.id");
  q.SetParam("dop4", exchange_id_);
  q.Open();
  int64_t previous = 0;
  TUser* user = nullptr;
  while (q.Next()) {
    int64_t id = q.AsInt64(5);
    if (id < 1) continue;
    // Ids below 1 were skipped, so the initial 0 never equals a real id and user is set before its
    // first use. The pointer is replaced at each Add, so it is not used across a later one.
    if (id != previous) {
      TUser record;
      record.id = id;
      record.lname = q.AsText(1);
      record.fname = q.AsText(2);
      record.pname = q.AsText(3);
      record.klass = q.AsText(4);
      user = &db_users.Add(q.AsText(0), std::move(record));
      previous = id;
    }
    // Keys with another owner mark are left out: if user 7 has key 101 with our mark and 102 with
    // another, the list becomes "101;". Such keys are therefore never removed as surplus.
    if (q.AsText(7) == exchange_id_) user->keys += q.AsText(6) + ";";
  }
  q.GetTransaction().Commit();
}

ImportCounters ImportStore::Reconcile(UserTable& json_users, UserTable& db_users, int64_t scheme) {
  scheme_ = scheme;
  ImportCounters counters;
  // Deletions come as record ids and changes as personnel numbers, hence the extra TabnumOf lookup
  // in the first loop.
  Comparison c =
      CompareUsers(db_users, json_users, [&](const std::string& line) { log_(line, true); });

  // A stop is looked at before each unit.
  auto stopped = [&] {
    // The result is stored in the counters as well, so each early return below already reports the
    // stop.
    counters.stopped = Stopping();
    return counters.stopped;
  };
  // Held back by the brake, the users stay with their keys and rows.
  for (int64_t id : holding_ ? std::vector<int64_t>() : c.deletions) {
    if (stopped()) return counters;
    Debug("delete DB-user $" + std::to_string(id));
    const std::string gone = TabnumOf(db_users, id);
    if (auto refused = RunUnit([&] {
          const TUser& d = *db_users.Find(gone);
          for (const std::string& piece : SplitKeyList(d.keys))
            if (!piece.empty()) Note(kKeyRemoved, gone, d, RecordNumber(piece));
          Note(kUserRemoved, gone, d);
          actions_.DeleteUser(id);
        })) {
      Refused("User #" + gone + " passed over", *refused);
      ++counters.users_passed_over;
      continue;
    }
    ++counters.removed;
    actions_.UserCounted(UserOutcome::kDeleted, id);
  }

  for (const std::string& tabnum : c.changes) {
    if (passed_over_.contains(tabnum)) continue;
    if (stopped()) return counters;
    TUser& d = *db_users.Find(tabnum);
    const TUser& j = *json_users.Find(tabnum);
    bool changed = false;
    const auto refused = RunUnit([&] {
      changed = false;
      if (BasicDataDiffers(d, j)) {
        Debug("change basic DB-user data $" + std::to_string(d.id));
        actions_.UpdateUser(d, j);
        // The entry carries the new data, with the old name or division as the extra text.
        // Differences in letter case alone are not noted.
        if (DiffersIgnoringCase(d.lname, j.lname) || DiffersIgnoringCase(d.fname, j.fname) ||
            DiffersIgnoringCase(d.pname, j.pname))
          Note(kUserRenamed, tabnum, j, 0, FullName(d));
        if (DiffersIgnoringCase(d.klass, j.klass))
          Note(kUserMoved, tabnum, j, 0, DivisionName(d.klass));
        changed = true;
      }
      // Compared again here because an earlier user's unit may have taken a key from this one. If
      // the list was "5;7;", the reply says "7;" and key 5 has already moved, nothing is left to
      // do and the user is not counted as changed.
      if (j.keys != d.keys) {
        // Must precede ChangeKeys, which edits d.keys step by step; otherwise a refused unit would
        // leave the table ahead of the database.
        Remember(d);
        ChangeKeys(tabnum, d, j, db_users);
        changed = true;
      }
    });
    if (refused) {
      Refused("User #" + tabnum + " passed over", *refused);
      ++counters.users_passed_over;
      continue;
    }
    if (!changed) continue;
    ++counters.changed;  // once, whether its name, its keys or both changed
    actions_.UserCounted(UserOutcome::kModified, d.id);
  }

  // Named references, not a structured binding: the lambda below captures them.
  for (auto& entry : json_users) {
    const std::string& tabnum = entry.first;
    auto& j = entry.second;
    if (j.exists || passed_over_.contains(tabnum)) continue;
    if (stopped()) return counters;
    const std::string id = MakeRecordId(clock_);
    const int64_t number = RecordNumber(id);
    Debug("add new JSON-user to DB #" + tabnum + " $" + id);
    const auto refused = RunUnit([&] {
      Note(kUserAdded, tabnum, j);
      // The user's record and its keys share one unit, so a refusal over a key also takes back the
      // new user.
      actions_.AddUser(number, tabnum, j);
      if (!j.keys.empty()) NewUserKeys(tabnum, j, number, db_users);
    });
    if (refused) {
      Refused("User #" + tabnum + " passed over", *refused);
      ++counters.users_passed_over;
      continue;
    }
    ++counters.added;
    actions_.UserCounted(UserOutcome::kAdded, number);
  }
  return counters;
}

// Keys ----------------------------------------------------------------------------

void ImportStore::ChangeKeys(const std::string& tabnum, TUser& d, const TUser& j,
                             UserTable& db_users) {
  // Crosses off the held keys that are still wanted, stores the wanted ones that are missing, then
  // deletes what was not crossed off. With "101;102;" held and "102;103;" wanted, 102 is crossed
  // off, 103 is stored, 101 is deleted and d.keys ends as "102;103;".
  const std::string user = std::to_string(d.id);
  Debug("change DB-user keys $" + user);
  if (j.keys.empty()) {
    if (holding_) return;
    Debug("delete all DB-user keys $" + user);
    for (const std::string& piece : SplitKeyList(d.keys))
      if (!piece.empty()) Note(kKeyRemoved, tabnum, j, RecordNumber(piece));
    actions_.DeleteAllKeys(d.id);
    d.keys.clear();
    return;
  }

  std::vector<std::string> held = SplitKeyList(d.keys);
  for (const std::string& piece : SplitKeyList(j.keys)) {
    const int32_t k = KeyNumber31(piece);
    if (k < 1) continue;
    bool kept = false;
    for (std::string& h : held) {
      if (KeyNumber31(h) == k) {
        // "0" marks the key as kept: the deletion loop passes over numbers below 1.
        h = "0";
        kept = true;
        break;
      }
    }
    if (kept) continue;

    KeyGrant key{.how = KeyWrite::kInsertByChange,
                 .k = k,
                 .user_id = d.id,
                 .tabnum = tabnum,
                 .user_name = j.lname + " " + j.fname,
                 .scheme = scheme_};
    const std::optional<KeyRow> row = actions_.FindKey(k);
    if (!row) {
      Debug("create a new key " + std::to_string(k) + " for the DB-user $" + user);
      actions_.StoreKey(key);
      Note(kKeyStored, tabnum, j, k);
      d.keys += std::to_string(k) + ";";
      continue;
    }
    if (row->descr != exchange_id_) {  // somebody else's key stays where it is
      log_(kImportError + std::string("Key ") + std::to_string(k) + " listed for #" + tabnum +
               " is held by " +
               (row->holder_tabnum.empty() ? "user $" + std::to_string(row->guid)
                                           : "#" + row->holder_tabnum) +
               " of the installation \"" + row->descr + "\": stays there",
           false);
      actions_.KeyLeftAlone(d.id, k);
      continue;
    }
    key.how = KeyWrite::kTakeOverByUser;
    if (row->guid < 1) {
      Debug("assign an existing (ownerless) key " + std::to_string(k) + " for the DB-user $" +
            user);
      actions_.StoreKey(key);
      Note(kKeyStored, tabnum, j, k);
    } else {
      Debug("assign an existing (owner=$" + std::to_string(row->guid) + ") key " +
            std::to_string(k) + " for the DB-user $" + user);
      // The previous holder and its dn come from the row just read, so StoreKey can release the
      // key there.
      key.from = PreviousOwner{row->guid, row->dn, row->holder_tabnum};
      actions_.StoreKey(key);
      Note(kKeyMoved, tabnum, j, k,
           row->holder_tabnum.empty() ? "$" + std::to_string(row->guid) : "#" + row->holder_tabnum);
      // The owner's own change later in the session must not delete it again.
      if (TUser* o = db_users.Find(key.from->tabnum)) {
        // The other user's list is remembered too, since a refusal of this unit leaves the key
        // with that user.
        Remember(*o);
        o->keys = RemoveFromKeyList(o->keys, std::to_string(k));
      }
    }
    d.keys += std::to_string(k) + ";";
  }

  // While removals are held back the surplus keys stay, both in the database and in d.keys;
  // additions and moves above still take place.
  for (const std::string& h : holding_ ? std::vector<std::string>() : held) {
    const int32_t k = KeyNumber31(h);
    if (k < 1) continue;
    Debug("delete key " + std::to_string(k) + " for the DB-user $" + user);
    actions_.DeleteKey(d.id, k);
    Note(kKeyRemoved, tabnum, j, k);
    d.keys = RemoveFromKeyList(d.keys, std::to_string(k));
  }
}

void ImportStore::NewUserKeys(const std::string& tabnum, const TUser& j, int64_t user_id,
                              const UserTable& db_users) {
  // Numbers the new user's keys from 1 without gaps, because a skipped piece does not advance it:
  // "12;0;15;" gives key 12 the dn 1 and key 15 the dn 2.
  int32_t c = 0;
  for (const std::string& piece : SplitKeyList(j.keys)) {
    const int32_t k = KeyNumber31(piece);
    if (k < 1) continue;
    ++c;
    // A key that one of our own users still holds (one whose removal the
    // brake holds back, say) moves from that person to the new one.
    std::string from;
    for (const auto& [holder, d] : db_users)
      for (const std::string& h : SplitKeyList(d.keys))
        if (from.empty() && KeyNumber31(h) == k) from = "#" + holder;
    if (from.empty())
      Note(kKeyStored, tabnum, j, k);
    else
      Note(kKeyMoved, tabnum, j, k, from);
    actions_.StoreKey(
        {.how = actions_.KeyExists(k) ? KeyWrite::kTakeOverByNewUser : KeyWrite::kInsertForNewUser,
         .k = k,
         .user_id = user_id,
         .tabnum = tabnum,
         .user_name = j.lname + " " + j.fname,
         .scheme = scheme_,
         .dn = c});
  }
}

}  // namespace orlen
