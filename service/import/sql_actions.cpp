#include "service/import/sql_actions.h"

#include <exception>
#include <iterator>
#include <stdexcept>

#include "service/import/decisions.h"
#include "service/journal/journal_error.h"

namespace orlen {
namespace {

// What the access-control software finds in the rows the import writes.

// A division the import adds: filed under division 1001, shown in the colour
// "clWhite" (the software's own colour names).
constexpr int64_t kDivisionParent = 1001;
constexpr char kDivisionColor[] = "clWhite";

// Every key the import stores expires on 1 January 1900 (expd) and carries
// fixed values in the statement texts below: tip 1, flag1 255, expt -1, the
// other flags 0. Its schedule row (fb_tdg) grants the access scheme with
// schedule 8888 this year (graph1) and schedule 0 next year (graph2).
constexpr DateTime kKeyExpiry{1900, 1, 1, 0, 0, 0, 0};
constexpr int64_t kThisYearSchedule = 8888;
constexpr int64_t kNextYearSchedule = 0;

// The statements on fb_key. Firebird folds names without quotes to upper
// case, so "fb_KEY" and "fb_key" are the same table; the insertion for a new
// user is written so in the exchange's own statement texts, which are kept
// byte for byte (a trace of the customer's database shows them as it always
// has), hence the one word that differs.
constexpr char kInsertKey[] =
    "INSERT INTO fb_key "
    "(id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,flag3,flag4,odo,extcode,"
    "cid,dn) VALUES (:v1,:v22,:v2,:v3,0,:v5,1,:v16,:v7,255,-1,0,0,0,0,0,0,:v15)";
constexpr char kInsertKeyForNewUser[] =
    "INSERT INTO fb_KEY "
    "(id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,flag3,flag4,odo,extcode,"
    "cid,dn) VALUES (:v1,:v22,:v2,:v3,0,:v5,1,:v16,:v7,255,-1,0,0,0,0,0,0,:v15)";
// A takeover by an existing user keeps the key's mark (descr), which is the
// installation's already; a new user marks whatever key it takes.
constexpr char kTakeOverKey[] =
    "UPDATE fb_key SET "
    "uid=:v22,expd=:v2,fblock=0,gdate=:v5,tip=1,guid=:v16,inhex=:v7,flag1=255,expt=-1,flag2="
    "0,flag3=0,flag4=0,odo=0,extcode=0,cid=0,dn=:v15 WHERE id=:key";
constexpr char kTakeOverKeyForNewUser[] =
    "UPDATE fb_key SET "
    "uid=:v22,expd=:v2,descr=:v3,fblock=0,gdate=:v5,tip=1,guid=:v16,inhex=:v7,flag1=255,"
    "expt=-1,flag2=0,flag3=0,flag4=0,odo=0,extcode=0,cid=0,dn=:v15 WHERE id=:key";

// Change notices (fb_upd), through which the access-control software learns
// that it must load or drop a key: type 3 is a key, flag 1 "stored or
// changed", flag 2 "removed". A key's pending notices go before its new one.
constexpr char kKeyStored[] =
    "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,1,'now')";
constexpr char kKeyRemoved[] =
    "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,2,'now')";

// A user's owned keys as they go: a removal notice for each, and the keys.
constexpr char kNoticeOwnedKeysRemoved[] =
    "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM fb_key "
    "WHERE guid=:uid AND descr=:dop4";
constexpr char kDeleteOwnedKeys[] = "DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4";

// The other statements, each named once.
constexpr char kReadKeyRow[] =
    "SELECT a.id,a.descr,a.guid,a.dn,b.tabnum,b.dop4 FROM fb_key a LEFT JOIN fb_usr b ON "
    "(b.id=a.guid) WHERE a.id=:key";
constexpr char kCountOwnedUsers[] = "SELECT count(id) FROM fb_usr WHERE dop4=:dop4";
constexpr char kAddDivision[] =
    "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,:v2,:v3,:v4,:v5)";
constexpr char kDeleteSchedulesOfUser[] = "DELETE FROM fb_tdg WHERE userid=:id";
constexpr char kDeleteScheduleRefsOfUser[] = "DELETE FROM fb_tdg_r WHERE userid=:id";
constexpr char kDeleteDoRowsOfUser[] = "DELETE FROM fb_do WHERE dusr=:id";
constexpr char kDeleteUser[] = "DELETE FROM fb_usr WHERE id=:uid";
constexpr char kUpdateUser[] =
    "UPDATE fb_usr SET lname=:v1,fname=:v2,sname=:v3,podr=:v4 WHERE id=:id";
constexpr char kAddUser[] =
    "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES "
    "(:v1,:v2,:v3,:v4,:v5,:v6,:dop4)";
constexpr char kKeyExists[] = "SELECT guid FROM fb_key WHERE id=:key";
constexpr char kAddHistoryRow[] =
    "INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (:key,:dt,:v3,:v4)";
constexpr char kAddScheduleRow[] =
    "INSERT INTO fb_tdg (userid,td,gyear1,graph1,gyear2,graph2,flag1) VALUES "
    "(:user,:td,:y1,:g1,:y2,:g2,:fl)";
constexpr char kKeyDn[] = "SELECT dn FROM fb_key WHERE id=:key";
constexpr char kDeleteKey[] = "DELETE FROM fb_key WHERE id=:key";
constexpr char kDeleteScheduleRow[] = "DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn";
constexpr char kRenumberKey[] = "UPDATE fb_key SET dn=:olddn WHERE dn=:newdn AND guid=:user";
constexpr char kRenumberSchedule[] =
    "UPDATE fb_tdg SET flag1=:olddn WHERE flag1=:newdn AND userid=:user";
constexpr char kHighestDn[] = "SELECT max(dn) FROM fb_key WHERE guid=:user";
// The removal of everything owned: the owned users' rows elsewhere; the
// owned keys' pending notices, a removal notice for each, their history and
// door rows; the keys; the users.
constexpr const char* kRemoveAllOwned[] = {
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
};

DateTime DateOnly(DateTime t) {
  t.hour = t.minute = t.second = t.millisecond = 0;
  return t;
}

// A key given to an existing user comes after the user's keys.
bool ForExistingUser(KeyWrite how) {
  return how == KeyWrite::kInsertByChange || how == KeyWrite::kTakeOverByUser;
}

}  // namespace

std::optional<KeyRow> ReadKeyRow(db::Query& q, int64_t k) {
  q.SetSql(kReadKeyRow);
  q.SetParam("key", k);
  q.Open();
  if (!q.Next()) return std::nullopt;
  KeyRow row{q.AsText(1), q.AsInt64(2), q.AsInt32(3), q.AsText(4)};
  q.Close();
  return row;
}

int32_t CountOwnedUsers(db::Query& q, const std::string& exchange_id) {
  q.SetSql(kCountOwnedUsers);
  q.SetParam("dop4", exchange_id);
  q.Open();
  const int32_t count = q.Next() ? q.AsInt32(0) : 0;
  q.Close();
  return count;
}

std::vector<std::string> ImportStatements() {
  std::vector<std::string> texts(std::begin(kRemoveAllOwned), std::end(kRemoveAllOwned));
  for (const char* sql : {kInsertKey,
                          kInsertKeyForNewUser,
                          kTakeOverKey,
                          kTakeOverKeyForNewUser,
                          kDropKeyNotices,
                          kKeyStored,
                          kKeyRemoved,
                          kNoticeOwnedKeysRemoved,
                          kDeleteOwnedKeys,
                          kDropAllKeyNotices.sql,
                          kDeleteKeyHistory.sql,
                          kDeleteKeyDoors.sql,
                          kOwnedKeysOfUser,
                          kReadKeyRow,
                          kCountOwnedUsers,
                          kAddDivision,
                          kDeleteSchedulesOfUser,
                          kDeleteScheduleRefsOfUser,
                          kDeleteDoRowsOfUser,
                          kDeleteUser,
                          kUpdateUser,
                          kAddUser,
                          kKeyExists,
                          kAddHistoryRow,
                          kAddScheduleRow,
                          kKeyDn,
                          kDeleteKey,
                          kDeleteScheduleRow,
                          kRenumberKey,
                          kRenumberSchedule,
                          kHighestDn})
    texts.emplace_back(sql);
  return texts;
}

SqlActions::SqlActions(db::Statement& statement, std::string exchange_id, Clock& clock)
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
  db::Statement& s = Prepare(kAddDivision);
  s.SetParam("v1", id);
  s.SetParam("v2", kDivisionParent);
  s.SetParam("v3", name);
  s.SetParam("v4", kDivisionColor);
  s.SetParam("v5", "");
  s.Execute();
}

int32_t SqlActions::RemoveAllOwned() {
  db::Unit unit(statement_.GetTransaction());
  const int32_t count = CountOwnedUsers(unit_query_, exchange_id_);
  for (const char* sql : kRemoveAllOwned) {
    db::Statement& s = Prepare(sql);
    s.SetParam("dop4", exchange_id_);
    s.Execute();
  }
  unit.Commit();
  return count;
}

void SqlActions::DeleteUser(int64_t id) {
  // The user's rows elsewhere; the keys the installation owns of it, each
  // with a removal notice; the user.
  for (const char* sql : {kDeleteSchedulesOfUser, kDeleteScheduleRefsOfUser, kDeleteDoRowsOfUser}) {
    db::Statement& s = Prepare(sql);
    s.SetParam("id", id);
    s.Execute();
  }
  const std::vector<int64_t> keys = OwnedKeys(id);
  DeleteKeyRows(kDropAllKeyNotices, keys);
  ByOwnedKeys(kNoticeOwnedKeysRemoved, id);
  DeleteKeyRows(kDeleteKeyHistory, keys);
  DeleteKeyRows(kDeleteKeyDoors, keys);
  ByOwnedKeys(kDeleteOwnedKeys, id);
  db::Statement& s = Prepare(kDeleteUser);
  s.SetParam("uid", id);
  s.Execute();
}

void SqlActions::UpdateUser(const TUser& d, const TUser& j) {
  db::Statement& s = Prepare(kUpdateUser);
  s.SetParam("v1", j.lname);
  s.SetParam("v2", j.fname);
  s.SetParam("v3", j.pname);
  s.SetParam("v4", j.klass);
  s.SetParam("id", d.id);
  s.Execute();
}

void SqlActions::AddUser(int64_t id, const std::string& tabnum, const TUser& j) {
  db::Statement& s = Prepare(kAddUser);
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
  // Every schedule row of the user, those of keys others own included; then
  // the owned keys' history and door rows, their pending notices, a removal
  // notice for each, and the keys.
  db::Statement& s = Prepare(kDeleteSchedulesOfUser);
  s.SetParam("id", user_id);
  s.Execute();
  const std::vector<int64_t> keys = OwnedKeys(user_id);
  DeleteKeyRows(kDeleteKeyHistory, keys);
  DeleteKeyRows(kDeleteKeyDoors, keys);
  DeleteKeyRows(kDropAllKeyNotices, keys);
  ByOwnedKeys(kNoticeOwnedKeysRemoved, user_id);
  ByOwnedKeys(kDeleteOwnedKeys, user_id);
}

std::vector<int64_t> SqlActions::OwnedKeys(int64_t user_id) {
  db::Query& q = Select(kOwnedKeysOfUser);
  q.SetParam("uid", user_id);
  q.SetParam("dop4", exchange_id_);
  q.Open();
  std::vector<int64_t> keys;
  // A row without a number matched no row of the key's tables.
  while (q.Next())
    if (!q.IsNull(0)) keys.push_back(q.AsInt64(0));
  return keys;
}

void SqlActions::DeleteKeyRows(const KeyRowsDelete& rows, const std::vector<int64_t>& keys) {
  for (int64_t k : keys) {
    db::Statement& s = Prepare(rows.sql);
    if (rows.as_text)
      s.SetParam(rows.param, std::to_string(k));
    else
      s.SetParam(rows.param, k);
    s.Execute();
  }
}

void SqlActions::ByOwnedKeys(const char* sql, int64_t user_id) {
  db::Statement& s = Prepare(sql);
  s.SetParam("uid", user_id);
  s.SetParam("dop4", exchange_id_);
  s.Execute();
}

std::optional<KeyRow> SqlActions::FindKey(int32_t k) {
  return ReadKeyRow(unit_query_, k);
}

bool SqlActions::KeyExists(int32_t k) {
  db::Query& q = Select(kKeyExists);
  q.SetParam("key", int64_t{k});
  q.Open();
  const bool exists = q.Next();
  q.Close();
  return exists;
}

void SqlActions::StoreKey(const KeyGrant& key) {
  const DateTime now = clock_.Now();
  const int32_t dn = ForExistingUser(key.how) ? HighestDn(key.user_id, 0) + 1 : key.dn;
  WriteKeyRow(key, dn, now);
  AddHistoryRow(key, now);
  // No key of the user has this number yet, so a schedule row that has it is
  // left from a key that went without its row (one a new user took over);
  // kept, it would be a second row of this key.
  DeleteScheduleRow(key.user_id, dn);
  AddScheduleRow(key.user_id, key.scheme, dn, now);
  if (key.from) ReleaseKey(*key.from);
  NoticeKey(key.k, kKeyStored);
}

void SqlActions::WriteKeyRow(const KeyGrant& key, int32_t dn, const DateTime& now) {
  const char* sql = nullptr;
  switch (key.how) {
    case KeyWrite::kInsertByChange:
      sql = kInsertKey;
      break;
    case KeyWrite::kInsertForNewUser:
      sql = kInsertKeyForNewUser;
      break;
    case KeyWrite::kTakeOverByUser:
      sql = kTakeOverKey;
      break;
    case KeyWrite::kTakeOverByNewUser:
      sql = kTakeOverKeyForNewUser;
      break;
  }
  db::Statement& s = Prepare(sql);
  const bool insert =
      key.how == KeyWrite::kInsertByChange || key.how == KeyWrite::kInsertForNewUser;
  s.SetParam(insert ? "v1" : "key", int64_t{key.k});
  s.SetParam("v22", "");
  s.SetParam("v2", kKeyExpiry);
  if (key.how != KeyWrite::kTakeOverByUser) s.SetParam("v3", exchange_id_);
  s.SetParam("v5", DateOnly(now));
  s.SetParam("v16", key.user_id);
  s.SetParam("v7", "");
  s.SetParam("v15", int64_t{dn});
  s.Execute();
}

void SqlActions::AddHistoryRow(const KeyGrant& key, const DateTime& now) {
  db::Statement& s = Prepare(kAddHistoryRow);
  s.SetParam("key", int64_t{key.k});
  s.SetParam("dt", now);
  s.SetParam("v3", key.user_id);
  s.SetParam("v4", key.user_name);
  s.Execute();
}

void SqlActions::AddScheduleRow(int64_t user_id, int64_t scheme, int32_t dn, const DateTime& now) {
  db::Statement& s = Prepare(kAddScheduleRow);
  s.SetParam("user", user_id);
  s.SetParam("td", scheme);
  s.SetParam("y1", int64_t{now.year});
  s.SetParam("g1", kThisYearSchedule);
  s.SetParam("y2", int64_t{now.year + 1});
  s.SetParam("g2", kNextYearSchedule);
  s.SetParam("fl", int64_t{dn});
  s.Execute();
}

void SqlActions::ReleaseKey(const PreviousOwner& from) {
  const int32_t highest = HighestDn(from.id, -1);
  DeleteScheduleRow(from.id, from.dn);
  if (NeedsRenumbering(from.dn, highest)) Renumber(from.id, from.dn, highest);
}

void SqlActions::NoticeKey(int32_t k, const char* notice) {
  const std::string v2 = std::to_string(k);
  for (const char* sql : {kDropKeyNotices, notice}) {
    db::Statement& s = Prepare(sql);
    s.SetParam("v2", v2);
    s.Execute();
  }
}

void SqlActions::DeleteKey(int64_t user_id, int32_t k) {
  db::Query& q = Select(kKeyDn);
  q.SetParam("key", int64_t{k});
  q.Open();
  const int32_t dn = q.Next() ? q.AsInt32(0) : -1;
  q.Close();
  const int32_t highest = HighestDn(user_id, -1);

  DeleteScheduleRow(user_id, dn);
  DeleteKeyRows(kDeleteKeyHistory, {k});
  DeleteKeyRows(kDeleteKeyDoors, {k});
  db::Statement& s = Prepare(kDeleteKey);
  s.SetParam("key", int64_t{k});
  s.Execute();
  if (NeedsRenumbering(dn, highest)) Renumber(user_id, dn, highest);
  NoticeKey(k, kKeyRemoved);
}

void SqlActions::DeleteScheduleRow(int64_t user_id, int32_t dn) {
  db::Statement& s = Prepare(kDeleteScheduleRow);
  s.SetParam("id", user_id);
  s.SetParam("dn", int64_t{dn});
  s.Execute();
}

void SqlActions::Renumber(int64_t user_id, int32_t freed, int32_t highest) {
  for (const char* sql : {kRenumberKey, kRenumberSchedule}) {
    db::Statement& s = Prepare(sql);
    s.SetParam("olddn", int64_t{freed});
    s.SetParam("newdn", int64_t{highest});
    s.SetParam("user", user_id);
    s.Execute();
  }
}

int32_t SqlActions::HighestDn(int64_t user_id, int32_t no_row) {
  db::Query& q = Select(kHighestDn);
  q.SetParam("user", user_id);
  q.Open();
  const int32_t highest = q.Next() ? q.AsInt32(0) : no_row;
  q.Close();
  return highest;
}

}  // namespace orlen
