#include "service/import/sql_actions.h"

#include <exception>
#include <stdexcept>

#include "service/journal/journal_error.h"
#include "service/import/decisions.h"

namespace orlen {
namespace {

db::DateTime DateOnly(db::DateTime t) {
  t.hour = t.minute = t.second = t.millisecond = 0;
  return t;
}

constexpr db::DateTime kKeyExpiry{1900, 1, 1, 0, 0, 0, 0};

}  // namespace

std::optional<KeyRow> ReadKeyRow(db::Query& q, int64_t k) {
  q.SetSql(
      "SELECT a.id,a.descr,a.guid,a.dn,b.tabnum,b.dop4 FROM fb_key a LEFT JOIN fb_usr b ON "
      "(b.id=a.guid) WHERE a.id=:key");
  q.SetParam("key", k);
  q.Open();
  if (!q.Next()) return std::nullopt;
  KeyRow row{q.AsText(1), q.AsInt64(2), q.AsInt32(3), q.AsText(4)};
  q.Close();
  return row;
}

int32_t CountOwnedUsers(db::Query& q, const std::string& exchange_id) {
  q.SetSql("SELECT count(id) FROM fb_usr WHERE dop4=:dop4");
  q.SetParam("dop4", exchange_id);
  q.Open();
  const int32_t count = q.Next() ? q.AsInt32(0) : 0;
  q.Close();
  return count;
}

SqlActions::SqlActions(db::Statement& statement, std::string exchange_id, db::Clock& clock)
    : statement_(statement),
      unit_query_(statement.GetTransaction()),
      exchange_id_(std::move(exchange_id)),
      clock_(clock) {}

db::Statement& SqlActions::Prepare(const char* sql) {
  statement_.SetSql(sql);
  return statement_;
}

db::Query& SqlActions::Select(const char* sql) {
  unit_query_.SetSql(sql);
  return unit_query_;
}

std::optional<std::string> SqlActions::RunUnit(const std::function<void()>& work) {
  db::Unit unit(statement_.GetTransaction());
  std::exception_ptr error;
  std::string message;
  bool journal = false;
  try {
    work();
    unit.Commit();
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
  // A refusal is the database's answer about this unit alone; a connection
  // that is gone ends the session.
  if (journal || !statement_.GetTransaction().GetConnection().Ping()) std::rethrow_exception(error);
  return message;
}

void SqlActions::AddDivision(int64_t id, const std::string& name) {
  db::Statement& s =
      Prepare("INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,:v2,:v3,:v4,:v5)");
  s.SetParam("v1", id);
  s.SetParam("v2", int64_t{1001});
  s.SetParam("v3", name);
  s.SetParam("v4", "clWhite");
  s.SetParam("v5", "");
  s.Execute();
}

int32_t SqlActions::RemoveAllOwned() {
  db::Unit unit(statement_.GetTransaction());
  const int32_t count = CountOwnedUsers(unit_query_, exchange_id_);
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
  return count;
}

void SqlActions::DeleteUser(int64_t id) {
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

void SqlActions::UpdateUser(const TUser& d, const TUser& j) {
  db::Statement& s =
      Prepare("UPDATE fb_usr SET lname=:v1,fname=:v2,sname=:v3,podr=:v4 WHERE id=:id");
  s.SetParam("v1", j.lname);
  s.SetParam("v2", j.fname);
  s.SetParam("v3", j.pname);
  s.SetParam("v4", j.klass);
  s.SetParam("id", d.id);
  s.Execute();
}

void SqlActions::AddUser(int64_t id, const std::string& tabnum, const TUser& j) {
  db::Statement& s = Prepare(
      "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES "
      "(:v1,:v2,:v3,:v4,:v5,:v6,:dop4)");
  s.SetParam("v1", id);
  s.SetParam("v2", j.lname);
  s.SetParam("v3", j.fname);
  s.SetParam("v4", j.pname);
  s.SetParam("v5", tabnum);
  s.SetParam("v6", RecordNumber(j.klass));
  s.SetParam("dop4", exchange_id_);
  s.Execute();
}

void SqlActions::DeleteAllKeys(int64_t user_id) {
  db::Statement& s = Prepare("DELETE FROM fb_tdg WHERE userid=:id");
  s.SetParam("id", user_id);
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
    st.SetParam("uid", user_id);
    st.SetParam("dop4", exchange_id_);
    st.Execute();
  }
}

std::optional<KeyRow> SqlActions::FindKey(int32_t k) {
  return ReadKeyRow(unit_query_, k);
}

bool SqlActions::KeyExists(int32_t k) {
  db::Query& q = Select("SELECT guid FROM fb_key WHERE id=:key");
  q.SetParam("key", int64_t{k});
  q.Open();
  const bool exists = q.Next();
  q.Close();
  return exists;
}

void SqlActions::StoreKey(KeyWrite how, int32_t k, int64_t user_id, const std::string& /*tabnum*/,
                          int32_t dn, const TUser& j, int64_t scheme, const PreviousOwner* from) {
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
  // A key given to an existing user comes after the user's keys.
  if (how == KeyWrite::kInsertByChange || how == KeyWrite::kTakeOverByUser)
    dn = HighestDn(user_id, 0) + 1;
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
  schedule.SetParam("td", scheme);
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

void SqlActions::DeleteKey(int64_t user_id, int32_t k) {
  db::Query& q = Select("SELECT dn FROM fb_key WHERE id=:key");
  q.SetParam("key", int64_t{k});
  q.Open();
  const int32_t dn = q.Next() ? q.AsInt32(0) : -1;
  q.Close();
  const int32_t highest = HighestDn(user_id, -1);

  db::Statement& s = Prepare("DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn");
  s.SetParam("id", user_id);
  s.SetParam("dn", int64_t{dn});
  s.Execute();
  for (const char* sql :
       {"DELETE FROM fb_key_h WHERE id=:key", "DELETE FROM fb_gkey_odo WHERE keyid=:key",
        "DELETE FROM fb_key WHERE id=:key"}) {
    db::Statement& st = Prepare(sql);
    st.SetParam("key", int64_t{k});
    st.Execute();
  }
  if (NeedsRenumbering(dn, highest)) Renumber(user_id, dn, highest);
  const std::string v2 = std::to_string(k);
  db::Statement& del = Prepare("DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v2");
  del.SetParam("v2", v2);
  del.Execute();
  db::Statement& ins =
      Prepare("INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,2,'now')");
  ins.SetParam("v2", v2);
  ins.Execute();
}

void SqlActions::Renumber(int64_t user_id, int32_t freed, int32_t highest) {
  for (const char* sql : {"UPDATE fb_key SET dn=:olddn WHERE dn=:newdn AND guid=:user",
                          "UPDATE fb_tdg SET flag1=:olddn WHERE flag1=:newdn AND userid=:user"}) {
    db::Statement& s = Prepare(sql);
    s.SetParam("olddn", int64_t{freed});
    s.SetParam("newdn", int64_t{highest});
    s.SetParam("user", user_id);
    s.Execute();
  }
}

int32_t SqlActions::HighestDn(int64_t user_id, int32_t no_row) {
  db::Query& q = Select("SELECT max(dn) FROM fb_key WHERE guid=:user");
  q.SetParam("user", user_id);
  q.Open();
  const int32_t highest = q.Next() ? q.AsInt32(0) : no_row;
  q.Close();
  return highest;
}

}  // namespace orlen
