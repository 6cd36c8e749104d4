#include "service/import/store.h"

#include <charconv>
#include <exception>
#include <stdexcept>

#include "service/host/journal_error.h"
#include "service/import/payload.h"

namespace orlen {
namespace {

int64_t ToInt64(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("\"" + text + "\" is not a valid integer value");
  return value;
}

db::DateTime DateOnly(db::DateTime t) {
  t.hour = t.minute = t.second = t.millisecond = 0;
  return t;
}

constexpr db::DateTime kKeyExpiry{1900, 1, 1, 0, 0, 0, 0};

std::string TabnumOf(const UserTable& users, int64_t id) {
  for (const auto& [tabnum, user] : users)
    if (user.id == id) return tabnum;
  return std::string();
}

}  // namespace

ImportStore::ImportStore(db::Query& query, db::Statement& statement, std::string exchange_id,
                         db::Clock& clock, ImportLog log)
    : query_(query),
      statement_(statement),
      unit_query_(statement.GetTransaction()),
      exchange_id_(std::move(exchange_id)),
      clock_(clock),
      log_(std::move(log)) {}

db::Statement& ImportStore::Prepare(const char* sql) {
  statement_.SetSql(sql);
  return statement_;
}

db::Query& ImportStore::Select(const char* sql) {
  unit_query_.SetSql(sql);
  return unit_query_;
}

std::optional<std::string> ImportStore::RunUnit(const std::function<void()>& work) {
  undo_.clear();
  db::Unit unit(statement_.GetTransaction());
  std::exception_ptr error;
  std::string message;
  bool journal = false;
  try {
    work();
    unit.Commit();
    undo_.clear();
    return std::nullopt;
  } catch (const JournalError&) {
    error = std::current_exception();
    journal = true;
  } catch (const std::exception& e) {
    error = std::current_exception();
    message = e.what();
  } catch (...) {
    error = std::current_exception();
    message = "Unknown error";
  }
  unit.Rollback();
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) it->first->keys = it->second;
  undo_.clear();
  // A refusal is the database's answer about this unit alone; a connection
  // that is gone ends the session.
  if (journal || !statement_.GetTransaction().GetConnection().Ping()) std::rethrow_exception(error);
  return message;
}

void ImportStore::Refused(const std::string& what, const std::string& message) {
  log_("[ExImportThread][ERROR]" + what + ": " + message, false);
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
  scheme_ = q.Next() ? q.AsInt64(0) : 0;
  q.Close();
  return scheme_;
}

bool ImportStore::ResolveDivision(TUser& user) {
  if (const TDvs* found = divisions_.Find(user.klass)) {
    user.klass = found->id;
    return true;
  }
  if (refused_divisions_.Find(user.klass)) return false;
  std::string id = MakeRecordId();
  const auto refused = RunUnit([&] {
    db::Statement& s =
        Prepare("INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,:v2,:v3,:v4,:v5)");
    s.SetParam("v1", ToInt64(id));
    s.SetParam("v2", int64_t{1001});
    s.SetParam("v3", user.klass);
    s.SetParam("v4", "clWhite");
    s.SetParam("v5", "");
    s.Execute();
  });
  if (refused) {
    refused_divisions_.Add({id, user.klass});
    Refused("Division \"" + user.klass + "\" passed over with its users", *refused);
    return false;
  }
  divisions_.Add({id, user.klass});
  log_("[ExImportThread][INFO]New division added \"" + user.klass + "\"", false);
  user.klass = id;
  return true;
}

// Users -------------------------------------------------------------------------

std::optional<ImportCounters> ImportStore::ImportUsers(
    const std::vector<const nlohmann::json*>& elements, UserTable& json_users, UserTable& db_users,
    int64_t scheme, const Guard& guarded) {
  json_users.Clear();
  db_users.Clear();
  refused_divisions_.Clear();
  passed_over_.clear();
  for (const nlohmann::json* element : elements) {
    Element e = ReadElement(*element);
    if (!Usable(e)) continue;
    if (json_users.Find(e.t))
      throw ReplyError("JSON format error (field \"t\" twice: " + e.t + ")");
    // A user of a refused division stays listed (so it is not removed) but
    // is neither changed nor added.
    if (!ResolveDivision(json_users.Add(e.t, UserFromElement(e)))) passed_over_.insert(e.t);
  }
  Debug("JSON-users count: " + std::to_string(json_users.size()));
  if (json_users.empty()) return RemoveAllOwned();
  if (!guarded([&] { LoadOwnedUsers(db_users); })) return std::nullopt;
  Debug("DB-users count: " + std::to_string(db_users.size()));
  return Reconcile(json_users, db_users, scheme);
}

ImportCounters ImportStore::RemoveAllOwned() {
  ImportCounters counters;
  Debug("delete all");
  db::Unit unit(statement_.GetTransaction());
  db::Query& q = Select("SELECT count(id) FROM fb_usr WHERE dop4=:dop4");
  q.SetParam("dop4", exchange_id_);
  q.Open();
  counters.deleted = q.Next() ? q.AsInt32(0) : 0;
  q.Close();
  for (const char* sql : {
           "DELETE FROM fb_tdg WHERE userid IN (SELECT id FROM fb_usr WHERE dop4=:dop4)",
           "DELETE FROM fb_tdg_r WHERE userid IN (SELECT id FROM fb_usr WHERE dop4=:dop4)",
           "DELETE FROM fb_do WHERE dusr IN (SELECT id FROM fb_usr WHERE dop4=:dop4)",
           "DELETE FROM fb_upd WHERE id_upd IN (SELECT id FROM fb_key WHERE descr=:dop4)",
           "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM "
           "fb_key WHERE descr=:dop4",
           "DELETE FROM fb_key_h WHERE id IN (SELECT id FROM fb_key WHERE descr=:dop4)",
           "DELETE FROM fb_gkey_odo WHERE keyid IN (SELECT id FROM fb_key WHERE descr=:dop4)",
           "DELETE FROM fb_key WHERE descr=:dop4",
           "DELETE FROM fb_usr WHERE dop4=:dop4",
       }) {
    db::Statement& s = Prepare(sql);
    s.SetParam("dop4", exchange_id_);
    s.Execute();
  }
  unit.Commit();
  return counters;
}

void ImportStore::LoadOwnedUsers(UserTable& db_users) {
  db::Query& q = query_;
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
    if (q.AsText(7) == exchange_id_) user->keys += q.AsText(6) + ";";
  }
}

ImportCounters ImportStore::Reconcile(UserTable& json_users, UserTable& db_users, int64_t scheme) {
  scheme_ = scheme;
  ImportCounters counters;
  Comparison c =
      CompareUsers(db_users, json_users, [&](const std::string& line) { log_(line, true); });

  for (int64_t id : c.deletions) {
    Debug("delete DB-user $" + std::to_string(id));
    if (auto refused = RunUnit([&] { DeleteUser(id); })) {
      Refused("User #" + TabnumOf(db_users, id) + " passed over", *refused);
      continue;
    }
    ++counters.deleted;
  }

  for (const std::string& tabnum : c.changes) {
    if (passed_over_.contains(tabnum)) continue;
    TUser& d = *db_users.Find(tabnum);
    const TUser& j = *json_users.Find(tabnum);
    bool changed = false;
    const auto refused = RunUnit([&] {
      changed = false;
      if (BasicDataDiffers(d, j)) {
        Debug("change basic DB-user data $" + std::to_string(d.id));
        db::Statement& s =
            Prepare("UPDATE fb_usr SET lname=:v1,fname=:v2,sname=:v3,podr=:v4 WHERE id=:id");
        s.SetParam("v1", j.lname);
        s.SetParam("v2", j.fname);
        s.SetParam("v3", j.pname);
        s.SetParam("v4", j.klass);
        s.SetParam("id", d.id);
        s.Execute();
        changed = true;
      }
      if (j.keys != d.keys) {
        Remember(d);
        ChangeKeys(d, j, db_users);
        changed = true;
      }
    });
    if (refused) {
      Refused("User #" + tabnum + " passed over", *refused);
      continue;
    }
    if (changed) ++counters.modified;  // once, whether its name, its keys or both changed
  }

  // Named references, not a structured binding: the lambda below captures them.
  for (auto& entry : json_users) {
    const std::string& tabnum = entry.first;
    auto& j = entry.second;
    if (j.exists || passed_over_.contains(tabnum)) continue;
    std::string id = MakeRecordId();
    Debug("add new JSON-user to DB #" + tabnum + " $" + id);
    const auto refused = RunUnit([&] {
      db::Statement& s = Prepare(
          "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES "
          "(:v1,:v2,:v3,:v4,:v5,:v6,:dop4)");
      s.SetParam("v1", ToInt64(id));
      s.SetParam("v2", j.lname);
      s.SetParam("v3", j.fname);
      s.SetParam("v4", j.pname);
      s.SetParam("v5", tabnum);
      s.SetParam("v6", ToInt64(j.klass));
      s.SetParam("dop4", exchange_id_);
      s.Execute();
      if (!j.keys.empty()) NewUserKeys(j, ToInt64(id));
    });
    if (refused) {
      Refused("User #" + tabnum + " passed over", *refused);
      continue;
    }
    ++counters.added;
  }
  return counters;
}

void ImportStore::DeleteUser(int64_t id) {
  for (const char* sql :
       {"DELETE FROM fb_tdg WHERE userid=:id", "DELETE FROM fb_tdg_r WHERE userid=:id",
        "DELETE FROM fb_do WHERE dusr=:id"}) {
    db::Statement& s = Prepare(sql);
    s.SetParam("id", id);
    s.Execute();
  }
  for (const char* sql : {
           "DELETE FROM fb_upd WHERE id_upd IN (SELECT id FROM fb_key WHERE guid=:uid AND "
           "descr=:dop4)",
           "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM "
           "fb_key WHERE guid=:uid AND descr=:dop4",
           "DELETE FROM fb_key_h WHERE id IN (SELECT id FROM fb_key WHERE guid=:uid AND "
           "descr=:dop4)",
           "DELETE FROM fb_gkey_odo WHERE keyid IN (SELECT id FROM fb_key WHERE guid=:uid AND "
           "descr=:dop4)",
           "DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4",
       }) {
    db::Statement& s = Prepare(sql);
    s.SetParam("uid", id);
    s.SetParam("dop4", exchange_id_);
    s.Execute();
  }
  db::Statement& s = Prepare("DELETE FROM fb_usr WHERE id=:uid");
  s.SetParam("uid", id);
  s.Execute();
}

// Keys ----------------------------------------------------------------------------

void ImportStore::ChangeKeys(TUser& d, const TUser& j, UserTable& db_users) {
  const std::string user = std::to_string(d.id);
  Debug("change DB-user keys $" + user);
  if (j.keys.empty()) {
    Debug("delete all DB-user keys $" + user);
    db::Statement& s = Prepare("DELETE FROM fb_tdg WHERE userid=:id");
    s.SetParam("id", d.id);
    s.Execute();
    for (const char* sql : {
             "DELETE FROM fb_key_h WHERE id IN (SELECT id FROM fb_key WHERE guid=:uid AND "
             "descr=:dop4)",
             "DELETE FROM fb_gkey_odo WHERE keyid IN (SELECT id FROM fb_key WHERE guid=:uid AND "
             "descr=:dop4)",
             "DELETE FROM fb_upd WHERE id_upd IN (SELECT id FROM fb_key WHERE guid=:uid AND "
             "descr=:dop4)",
             "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM "
             "fb_key WHERE guid=:uid AND descr=:dop4",
             "DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4",
         }) {
      db::Statement& st = Prepare(sql);
      st.SetParam("uid", d.id);
      st.SetParam("dop4", exchange_id_);
      st.Execute();
    }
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
        h = "0";
        kept = true;
        break;
      }
    }
    if (kept) continue;

    db::Query& q = Select(
        "SELECT a.id,a.descr,a.guid,a.dn,b.tabnum,b.dop4 FROM fb_key a LEFT JOIN fb_usr b ON "
        "(b.id=a.guid) WHERE a.id=:key");
    q.SetParam("key", int64_t{k});
    q.Open();
    if (!q.Next()) {
      const int32_t dn = HighestDn(d.id, 0) + 1;
      Debug("create a new key " + std::to_string(k) + " for the DB-user $" + user);
      StoreKey(KeyWrite::kInsertByChange, k, d.id, dn, j, nullptr, nullptr);
      d.keys += std::to_string(k) + ";";
      continue;
    }
    const std::string descr = q.AsText(1);
    const int64_t owner = q.AsInt64(2);
    const int32_t previous_dn = q.AsInt32(3);
    const std::string owner_tabnum = q.AsText(4);
    q.Close();
    if (descr != exchange_id_) continue;  // somebody else's key stays where it is
    const int32_t dn = HighestDn(d.id, 0) + 1;
    if (owner < 1) {
      Debug("assign an existing (ownerless) key " + std::to_string(k) + " for the DB-user $" +
            user);
      StoreKey(KeyWrite::kTakeOverByUser, k, d.id, dn, j, nullptr, nullptr);
    } else {
      Debug("assign an existing (owner=$" + std::to_string(owner) + ") key " + std::to_string(k) +
            " for the DB-user $" + user);
      PreviousOwner from{owner, previous_dn, owner_tabnum};
      StoreKey(KeyWrite::kTakeOverByUser, k, d.id, dn, j, &from, &db_users);
    }
    d.keys += std::to_string(k) + ";";
  }

  for (const std::string& h : held) {
    const int32_t k = KeyNumber31(h);
    if (k >= 1) DeleteHeldKey(d, k);
  }
}

void ImportStore::DeleteHeldKey(TUser& d, int32_t k) {
  Debug("delete key " + std::to_string(k) + " for the DB-user $" + std::to_string(d.id));
  db::Query& q = Select("SELECT dn FROM fb_key WHERE id=:key");
  q.SetParam("key", int64_t{k});
  q.Open();
  const int32_t dn = q.Next() ? q.AsInt32(0) : -1;
  q.Close();
  const int32_t highest = HighestDn(d.id, -1);

  db::Statement& s = Prepare("DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn");
  s.SetParam("id", d.id);
  s.SetParam("dn", int64_t{dn});
  s.Execute();
  for (const char* sql :
       {"DELETE FROM fb_key_h WHERE id=:key", "DELETE FROM fb_gkey_odo WHERE keyid=:key",
        "DELETE FROM fb_key WHERE id=:key"}) {
    db::Statement& st = Prepare(sql);
    st.SetParam("key", int64_t{k});
    st.Execute();
  }
  if (NeedsRenumbering(dn, highest)) Renumber(d.id, dn, highest);
  const std::string v2 = std::to_string(k);
  db::Statement& del = Prepare("DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v2");
  del.SetParam("v2", v2);
  del.Execute();
  db::Statement& ins =
      Prepare("INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,2,'now')");
  ins.SetParam("v2", v2);
  ins.Execute();
  d.keys = RemoveFromKeyList(d.keys, v2);
}

void ImportStore::NewUserKeys(const TUser& j, int64_t user_id) {
  int32_t c = 0;
  for (const std::string& piece : SplitKeyList(j.keys)) {
    const int32_t k = KeyNumber31(piece);
    if (k < 1) continue;
    ++c;
    db::Query& q = Select("SELECT guid FROM fb_key WHERE id=:key");
    q.SetParam("key", int64_t{k});
    q.Open();
    const bool exists = q.Next();
    q.Close();
    StoreKey(exists ? KeyWrite::kTakeOverByNewUser : KeyWrite::kInsertForNewUser, k, user_id, c, j,
             nullptr, nullptr);
  }
}

void ImportStore::StoreKey(KeyWrite how, int32_t k, int64_t user_id, int32_t dn, const TUser& j,
                           const PreviousOwner* from, UserTable* db_users) {
  const db::DateTime now = clock_.Now();
  const char* sql = nullptr;
  switch (how) {
    case KeyWrite::kInsertByChange:
      sql =
          "INSERT INTO fb_key "
          "(id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,flag3,flag4,odo,extcode,"
          "cid,dn) VALUES (:v1,:v22,:v2,:v3,0,:v5,1,:v16,:v7,255,-1,0,0,0,0,0,0,:v15)";
      break;
    case KeyWrite::kInsertForNewUser:
      sql =
          "INSERT INTO fb_KEY "
          "(id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,flag3,flag4,odo,extcode,"
          "cid,dn) VALUES (:v1,:v22,:v2,:v3,0,:v5,1,:v16,:v7,255,-1,0,0,0,0,0,0,:v15)";
      break;
    case KeyWrite::kTakeOverByUser:
      sql =
          "UPDATE fb_key SET "
          "uid=:v22,expd=:v2,fblock=0,gdate=:v5,tip=1,guid=:v16,inhex=:v7,flag1=255,expt=-1,flag2="
          "0,flag3=0,flag4=0,odo=0,extcode=0,cid=0,dn=:v15 WHERE id=:key";
      break;
    case KeyWrite::kTakeOverByNewUser:
      sql =
          "UPDATE fb_key SET "
          "uid=:v22,expd=:v2,descr=:v3,fblock=0,gdate=:v5,tip=1,guid=:v16,inhex=:v7,flag1=255,"
          "expt=-1,flag2=0,flag3=0,flag4=0,odo=0,extcode=0,cid=0,dn=:v15 WHERE id=:key";
      break;
  }
  db::Statement& key = Prepare(sql);
  const bool insert = how == KeyWrite::kInsertByChange || how == KeyWrite::kInsertForNewUser;
  key.SetParam(insert ? "v1" : "key", int64_t{k});
  key.SetParam("v22", "");
  key.SetParam("v2", kKeyExpiry);
  if (how != KeyWrite::kTakeOverByUser) key.SetParam("v3", exchange_id_);
  key.SetParam("v5", DateOnly(now));
  key.SetParam("v16", user_id);
  key.SetParam("v7", "");
  key.SetParam("v15", int64_t{dn});
  key.Execute();

  db::Statement& history =
      Prepare("INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (:key,:dt,:v3,:v4)");
  history.SetParam("key", int64_t{k});
  history.SetParam("dt", now);
  history.SetParam("v3", user_id);
  history.SetParam("v4", j.lname + " " + j.fname);
  history.Execute();

  db::Statement& schedule = Prepare(
      "INSERT INTO fb_tdg (userid,td,gyear1,graph1,gyear2,graph2,flag1) VALUES "
      "(:user,:td,:y1,:g1,:y2,:g2,:fl)");
  schedule.SetParam("user", user_id);
  schedule.SetParam("td", scheme_);
  schedule.SetParam("y1", int64_t{now.year});
  schedule.SetParam("g1", int64_t{8888});
  schedule.SetParam("y2", int64_t{now.year + 1});
  schedule.SetParam("g2", int64_t{0});
  schedule.SetParam("fl", int64_t{dn});
  schedule.Execute();

  if (from) {
    const int32_t highest = HighestDn(from->id, -1);
    db::Statement& s = Prepare("DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn");
    s.SetParam("id", from->id);
    s.SetParam("dn", int64_t{from->dn});
    s.Execute();
    if (TUser* o = db_users->Find(from->tabnum)) {
      Remember(*o);
      o->keys = RemoveFromKeyList(o->keys, std::to_string(k));
    }
    if (NeedsRenumbering(from->dn, highest)) Renumber(from->id, from->dn, highest);
  }

  const std::string v2 = std::to_string(k);
  db::Statement& del = Prepare("DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v2");
  del.SetParam("v2", v2);
  del.Execute();
  db::Statement& notice =
      Prepare("INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,1,'now')");
  notice.SetParam("v2", v2);
  notice.Execute();
}

void ImportStore::Renumber(int64_t user_id, int32_t freed, int32_t highest) {
  for (const char* sql : {"UPDATE fb_key SET dn=:olddn WHERE dn=:newdn AND guid=:user",
                          "UPDATE fb_tdg SET flag1=:olddn WHERE flag1=:newdn AND userid=:user"}) {
    db::Statement& s = Prepare(sql);
    s.SetParam("olddn", int64_t{freed});
    s.SetParam("newdn", int64_t{highest});
    s.SetParam("user", user_id);
    s.Execute();
  }
}

int32_t ImportStore::HighestDn(int64_t user_id, int32_t no_row) {
  db::Query& q = Select("SELECT max(dn) FROM fb_key WHERE guid=:user");
  q.SetParam("user", user_id);
  q.Open();
  const int32_t highest = q.Next() ? q.AsInt32(0) : no_row;
  q.Close();
  return highest;
}

}  // namespace orlen
