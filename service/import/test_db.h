#pragma once
// A fresh access-control database for one import test, opened in-process, and
// the few reads the tests check it with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/db/firebird.h"
#include "service/db/test_support.h"

namespace orlen::testing {

class TestDb {
 public:
  // The folder is named after the running test, so parallel tests never meet.
  TestDb()
      : folder_(std::string(
                    ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    db::testing::CreateTestDatabase(folder_.Path());
    connection_ = std::make_unique<db::Connection>(db::testing::EmbeddedSettings(MainFile()));
    connection_->Open();
  }

  const std::string& Folder() const { return folder_.Path(); }
  std::string MainFile() const { return folder_.Path() + "/cbase.fdb"; }
  db::Connection& Connection() { return *connection_; }

  void Run(std::string_view script) { db::RunScript(*connection_, script); }

  // Every row of a SELECT, its columns read as text and joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    return db::testing::Rows(*connection_, sql);
  }

 private:
  db::testing::TempFolder folder_;
  std::unique_ptr<db::Connection> connection_;
};

// Seed rows. Users and keys of the installation carry "EX"; the access scheme
// is 77, the divisions Sales (10) and Отдел кадров (11).
inline std::string User(int64_t id, const char* tabnum, const char* lname, const char* fname,
                        int64_t podr, const char* dop4 = "EX") {
  return "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES (" +
         std::to_string(id) + ",'" + lname + "','" + fname + "','','" + tabnum + "'," +
         std::to_string(podr) + ",'" + dop4 + "');\n";
}
inline std::string Key(int64_t id, int64_t guid, int dn, const char* descr = "EX") {
  std::string d = descr ? std::string("'") + descr + "'" : "NULL";
  return "INSERT INTO fb_key (id,descr,guid,dn) VALUES (" + std::to_string(id) + "," + d + "," +
         std::to_string(guid) + "," + std::to_string(dn) + ");\n" +
         "INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (" + std::to_string(id) +
         ",'2025-01-01'," + std::to_string(guid) + ",'old');\n";
}
inline std::string Tdg(int64_t userid, int flag1) {
  return "INSERT INTO fb_tdg (userid,td,gyear1,graph1,gyear2,graph2,flag1) VALUES (" +
         std::to_string(userid) + ",77,2025,8888,2026,0," + std::to_string(flag1) + ");\n";
}
inline std::string Notice(int type, int64_t id, int flag) {
  return "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (" + std::to_string(type) +
         "," + std::to_string(id) + "," + std::to_string(flag) + ",'2025-01-01');\n";
}

inline const char* kBase =
    "INSERT INTO fb_odo (id,name,flag1) VALUES (76,'Old',0);\n"
    "INSERT INTO fb_odo (id,name,flag1) VALUES (77,'Main',1);\n"
    "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (10,1001,'Sales','clWhite','');\n"
    "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (11,1001,'Отдел "
    "кадров','clWhite','');\n";

}  // namespace orlen::testing
