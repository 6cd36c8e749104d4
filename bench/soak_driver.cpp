// The site around the service in bench/soak.sh (run by hand, not a test).
//   soak_driver create FOLDER      a site database in FOLDER
//   soak_driver users FILE PEOPLE  the first user list
//   soak_driver run SVC-DB SVC-FOLDER RAW-DB RAW-FOLDER USERS PROGRAM-FOLDER SVC-PID
//                   SPEED START-MS DAYS EVENTS-A-DAY PEOPLE
// While soak_service runs the import and the export on a clock SPEED times
// faster than the real one, "run" plays the rest of the site on the same
// simulated time:
// - a writer adds door events at EVENTS a simulated day, to both databases;
// - every simulated hour the user list changes a little (people added,
//   removed, renamed, keys moved to another person) and the exchange
//   simulator, which re-reads the file when it changes, hands it to the next
//   import;
// - the raw loop does the same changes to the second database with the same
//   kinds of statement as the import, each change in a short transaction of
//   its own: what the work itself makes the database grow by;
// - a stand-in for the installation's software takes the change notices
//   (fb_upd) from both every ten simulated minutes;
// - every simulated day (and at the end) one line of figures goes to
//   standard output.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"
#include "platform/local_time.h"
#include "service/db/firebird.h"
#include "service/db/scripts.h"
#include "service/db/test_support.h"
#include "shared/time/calendar.h"

namespace {

using orlen::DateTime;
using orlen::db::Connection;
using orlen::db::Statement;
using orlen::db::Transaction;

constexpr int kDepartments = 20;
constexpr int kDoors = 50;
constexpr char kOwner[] = "Orlenbridge";  // the service's mark on the users it owns

int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The simulated time, reckoned as soak_service's clock reckons it.
class SimTime {
 public:
  SimTime(double speed, int64_t start_ms) : speed_(speed), start_ms_(start_ms) {
    local_start_ms_ = orlen::StampOf(orlen::LocalNow()) - (RealMs() - start_ms_);
  }
  double Seconds() const { return (RealMs() - start_ms_) * speed_ / 1000.0; }  // since the start
  DateTime Now() const {
    return orlen::DateTimeOf(local_start_ms_ + static_cast<int64_t>(Seconds() * 1000));
  }
  // Waits (real time) until `seconds` of simulated time have passed since the start.
  void WaitUntil(double seconds) const {
    const double real_ms = seconds * 1000.0 / speed_ - static_cast<double>(RealMs() - start_ms_);
    if (real_ms > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(real_ms * 1000)));
  }

 private:
  double speed_;
  int64_t start_ms_;
  int64_t local_start_ms_;
};

struct Person {
  int64_t id = 0;  // fb_usr.id in the raw database
  std::string tabnum, surname, name, patronymic;
  int department = 0;
  std::vector<int64_t> keys;
};

std::string Hex(int64_t key) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(key));
  return text;
}

std::string FullName(const Person& p) {
  return p.surname + " " + p.name + " " + p.patronymic;
}

// The site's people, the list the exchange server hands out and the raw
// loop's copy of them.
class Site {
 public:
  explicit Site(int people) {
    for (int i = 0; i < people; ++i) Add();
  }

  void Write(const std::string& file) const {
    nlohmann::json d = nlohmann::json::array();
    for (const auto& [tabnum, p] : people_) {
      std::string keys;
      for (int64_t k : p.keys) keys += (keys.empty() ? "" : ";") + Hex(k);
      d.push_back({{"t", p.tabnum},
                   {"n", FullName(p)},
                   {"k", keys},
                   {"c", "Dept " + std::to_string(p.department)}});
    }
    const std::string part = file + ".new";
    std::ofstream(part) << nlohmann::json{{"d", d}}.dump();
    std::rename(part.c_str(), file.c_str());
  }

  Person& Add() {
    Person p;
    p.id = ++last_id_;
    char tabnum[24];
    std::snprintf(tabnum, sizeof tabnum, "S%06lld", static_cast<long long>(p.id));
    p.tabnum = tabnum;
    p.surname = "Surname" + std::to_string(p.id);
    p.name = "Name" + std::to_string(p.id % 97);
    p.patronymic = "Patronymic" + std::to_string(p.id % 31);
    p.department = static_cast<int>(p.id % kDepartments);
    const int keys = 2 + static_cast<int>(p.id % 2);
    for (int k = 0; k < keys; ++k) p.keys.push_back(++last_key_);
    return people_[p.tabnum] = p;
  }
  Person Remove(std::mt19937& rng) {
    auto it = Pick(rng);
    Person p = it->second;
    people_.erase(it);
    return p;
  }
  Person& Pick(std::mt19937& rng, int) { return Pick(rng)->second; }
  size_t Size() const { return people_.size(); }
  const std::map<std::string, Person>& People() const { return people_; }

 private:
  std::map<std::string, Person>::iterator Pick(std::mt19937& rng) {
    auto it = people_.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, people_.size() - 1)(rng));
    return it;
  }
  std::map<std::string, Person> people_;
  int64_t last_id_ = 0;
  int64_t last_key_ = 0x100000;
};

void Run(Connection& c, const std::string& sql,
         const std::vector<std::pair<std::string, std::string>>& text = {},
         const std::vector<std::pair<std::string, int64_t>>& numbers = {},
         const std::vector<std::pair<std::string, DateTime>>& times = {}) {
  Transaction t(c);
  Statement s(t);
  s.SetSql(sql);
  for (const auto& [n, v] : text) s.SetParam(n, v);
  for (const auto& [n, v] : numbers) s.SetParam(n, v);
  for (const auto& [n, v] : times) s.SetParam(n, v);
  s.Execute();
  t.Commit();
}

// The raw loop: each change as the import words it, one short transaction a
// statement.
void RawAddKey(Connection& c, const Person& p, int64_t key, int dn, const DateTime& now) {
  Run(c, "DELETE FROM fb_upd WHERE type_upd=3 AND id_upd=:v", {}, {{"v", key}});
  Run(c,
      "INSERT INTO fb_key (id,uid,expd,descr,fblock,gdate,tip,guid,inhex,flag1,expt,flag2,flag3,"
      "flag4,odo,extcode,cid,dn) VALUES (:v1,:v22,'1900-01-01',:v3,0,:v5,1,:v16,:v7,255,-1,0,0,0,"
      "0,0,0,:v15)",
      {{"v22", Hex(key)}, {"v3", kOwner}, {"v7", Hex(key)}},
      {{"v1", key}, {"v16", p.id}, {"v15", dn}}, {{"v5", now}});
  Run(c, "INSERT INTO fb_key_h (id,att,usr,usr_fn) VALUES (:key,:dt,:v3,:v4)",
      {{"v4", FullName(p)}}, {{"key", key}, {"v3", p.id}}, {{"dt", now}});
  Run(c,
      "INSERT INTO fb_tdg (userid,td,gyear1,graph1,gyear2,graph2,flag1) VALUES "
      "(:user,1,:y1,8888,:y2,0,:fl)",
      {}, {{"user", p.id}, {"y1", now.year}, {"y2", now.year + 1}, {"fl", dn}});
  Run(c, "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,1,'now')", {},
      {{"v2", key}});
}

void RawAdd(Connection& c, const Person& p, const DateTime& now) {
  Run(c,
      "INSERT INTO fb_usr (id,lname,fname,sname,tabnum,podr,dop4) VALUES "
      "(:v1,:v2,:v3,:v4,:v5,:v6,:dop4)",
      {{"v2", p.surname}, {"v3", p.name}, {"v4", p.patronymic}, {"v5", p.tabnum}, {"dop4", kOwner}},
      {{"v1", p.id}, {"v6", 100 + p.department}});
  int dn = 0;
  for (int64_t k : p.keys) RawAddKey(c, p, k, ++dn, now);
}

void RawRemove(Connection& c, const Person& p) {
  Run(c,
      "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) SELECT 3, id, 2, 'now' FROM fb_key "
      "WHERE guid=:uid AND descr=:dop4",
      {{"dop4", kOwner}}, {{"uid", p.id}});
  Run(c, "DELETE FROM fb_tdg WHERE userid=:id", {}, {{"id", p.id}});
  Run(c, "DELETE FROM fb_tdg_r WHERE userid=:id", {}, {{"id", p.id}});
  Run(c, "DELETE FROM fb_do WHERE dusr=:id", {}, {{"id", p.id}});
  Run(c, "DELETE FROM fb_key WHERE guid=:uid AND descr=:dop4", {{"dop4", kOwner}}, {{"uid", p.id}});
  Run(c, "DELETE FROM fb_usr WHERE id=:uid", {}, {{"uid", p.id}});
}

void RawRename(Connection& c, const Person& p) {
  Run(c, "UPDATE fb_usr SET lname=:v1,fname=:v2,sname=:v3,podr=:v4 WHERE id=:id",
      {{"v1", p.surname}, {"v2", p.name}, {"v3", p.patronymic}},
      {{"v4", 100 + p.department}, {"id", p.id}});
}

// A key taken from one person and given to another.
void RawMoveKey(Connection& c, const Person& from, int from_dn, const Person& to, int64_t key,
                const DateTime& now) {
  Run(c, "DELETE FROM fb_tdg WHERE userid=:id AND flag1=:dn", {},
      {{"id", from.id}, {"dn", from_dn}});
  Run(c, "INSERT INTO fb_upd (type_upd,id_upd,flag_upd,time_upd) VALUES (3,:v2,2,'now')", {},
      {{"v2", key}});
  Run(c, "DELETE FROM fb_key WHERE id=:key", {}, {{"key", key}});
  RawAddKey(c, to, key, static_cast<int>(to.keys.size()), now);
}

void CreateDatabase(const std::string& folder) {
  orlen::db::testing::CreateTestDatabase(folder);
  Connection db(orlen::db::testing::EmbeddedSettings(folder + "/cbase.fdb"));
  db.Open();
  db.ExecuteImmediate("INSERT INTO fb_odo (id, name, flag1) VALUES (1, 'Main', 1)");
  db.ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE d INTEGER = 10; BEGIN WHILE (d < " + std::to_string(10 + kDoors) +
      ") DO BEGIN INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD000000' || :d, 'Door ' || :d, "
      "MOD(:d, 2)); INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'ABCD000000' || :d); d = d + 1; "
      "END END");
}

struct Options {
  std::string svc_db, raw_db;  // "127.0.0.1/<port>:<folder>" (cbase.fdb inside)
  std::string svc_folder, raw_folder, users, program_folder;
  int svc_pid = 0;
  double speed = 720, days = 31, events_per_day = 40000;
  int64_t start_ms = 0;
  int people = 2000;
};

long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string ProcStatus(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      std::istringstream rest(line.substr(field.size() + 1));
      std::string v;
      rest >> v;
      return v;
    }
  return "-";
}

// Entries of a folder, "." and ".." left out; -1 when it cannot be read.
int Entries(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  closedir(d);
  return n;
}

// The journal's lines so far: sessions begun and errors.
struct JournalCount {
  long offset = 0;
  long imports = 0, exports = 0, errors = 0;
  std::string last_error;
  void Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // half a line: read again next time
      offset += static_cast<long>(line.size()) + 1;
      if (line.find("[ExImportThread][INFO]Start session #") != std::string::npos) ++imports;
      if (line.find("[ExExportThread][INFO]Start session") != std::string::npos) ++exports;
      if (line.find("[ERROR]") != std::string::npos) {
        ++errors;
        last_error = line;
      }
    }
  }
};

int RunSite(const Options& o) {
  const std::string password = orlen::db::testing::ServerPassword();
  auto connect = [&](const std::string& db) {
    auto c = std::make_unique<Connection>(orlen::db::ConnectionSettings{
        orlen::db::PackagedClientLibrary(), db + "/cbase.fdb", "SYSDBA", password});
    c->Open();
    return c;
  };
  const SimTime sim(o.speed, o.start_ms);
  const double end = o.days * 86400;
  std::atomic<bool> done{false};
  std::mutex site_lock;
  Site site(o.people);
  std::mt19937 rng(38);
  std::atomic<long> events{0}, changes{0}, raw_statements{0};

  // The raw loop's first import: the same people into the second database.
  auto raw = connect(o.raw_db);
  for (int d = 0; d < kDepartments; ++d)
    Run(*raw, "INSERT INTO fb_pod (id,parent,name,color,sname) VALUES (:v1,1001,:v3,'clWhite','')",
        {{"v3", "Dept " + std::to_string(d)}}, {{"v1", 100 + d}});
  for (const auto& [tabnum, p] : site.People()) RawAdd(*raw, p, sim.Now());

  std::thread writer([&] {
    auto svc = connect(o.svc_db);
    auto raw_events = connect(o.raw_db);
    int64_t id = 0;
    while (!done) {
      const auto due = static_cast<int64_t>(sim.Seconds() / 86400 * o.events_per_day);
      if (due > id) {
        const DateTime now = sim.Now();
        for (Connection* c : {svc.get(), raw_events.get()}) {
          Transaction t(*c);
          Statement s(t);
          s.SetSql(
              "INSERT INTO fb_evn (id, dt, evn, evnh, dvs, usr, ekeyh) VALUES (:i, :dt, :evn, 0, "
              ":dvs, :usr, :key)");
          for (int64_t i = id + 1; i <= due; ++i) {
            s.SetParam("i", i);
            s.SetParam("dt", now);
            s.SetParam("evn", 3 + 2 * (i % 2));
            s.SetParam("dvs", "ABCD000000" + std::to_string(10 + i % kDoors));
            s.SetParam("usr", 1 + i % o.people);
            s.SetParam("key", Hex(0x100000 + i % (o.people * 2)));
            s.Execute();
          }
          t.Commit();
        }
        events = due;
        id = due;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::thread churn([&] {
    for (int hour = 1; !done; ++hour) {
      sim.WaitUntil(hour * 3600.0 - 600);  // ten simulated minutes before the hour
      if (done) break;
      std::uniform_int_distribution<int> few(0, 3), fewer(0, 2);
      const DateTime now = sim.Now();
      std::lock_guard lock(site_lock);
      for (int n = few(rng); n > 0; --n) {
        RawAdd(*raw, site.Add(), now);
        ++changes;
      }
      for (int n = few(rng); n > 0 && site.Size() > 2; --n) {
        RawRemove(*raw, site.Remove(rng));
        ++changes;
      }
      for (int n = fewer(rng); n > 0; --n) {
        Person& p = site.Pick(rng, 0);
        p.surname += "a";  // a name corrected, or changed on marriage
        p.department = (p.department + 1) % kDepartments;
        RawRename(*raw, p);
        ++changes;
      }
      for (int n = fewer(rng); n > 0; --n) {
        Person& from = site.Pick(rng, 0);
        Person& to = site.Pick(rng, 0);
        if (&from == &to || from.keys.size() < 2) continue;
        const int from_dn = static_cast<int>(from.keys.size());
        const int64_t key = from.keys.back();
        from.keys.pop_back();
        to.keys.push_back(key);
        RawMoveKey(*raw, from, from_dn, to, key, now);
        ++changes;
      }
      site.Write(o.users);
    }
  });

  std::thread taker([&] {
    auto svc = connect(o.svc_db);
    auto raw_taker = connect(o.raw_db);
    for (int step = 1; !done; ++step) {
      sim.WaitUntil(step * 600.0);
      for (Connection* c : {svc.get(), raw_taker.get()}) Run(*c, "DELETE FROM fb_upd");
    }
  });

  auto svc_monitor = connect(o.svc_db);
  auto raw_monitor = connect(o.raw_db);
  const std::string journal = o.program_folder + "/orlenbridge.log";
  JournalCount count;
  std::printf(
      "# day  svc_db_bytes  raw_db_bytes  svc_gap  raw_gap  rss_kb  threads  fds  "
      "journal_bytes  folder_files  imports  exports  events  changes  errors\n");
  std::fflush(stdout);
  const std::string gap = "SELECT MON$NEXT_TRANSACTION - MON$OLDEST_SNAPSHOT FROM MON$DATABASE";
  const std::string fd_folder = "/proc/" + std::to_string(o.svc_pid) + "/fd";
  int status = 0;
  for (int day = 0;; ++day) {
    const double at = day * 86400.0 > end ? end : day * 86400.0;
    sim.WaitUntil(at);
    count.Read(journal);
    if (!std::ifstream("/proc/" + std::to_string(o.svc_pid) + "/status")) {
      std::fprintf(stderr, "soak_driver: the service (pid %d) has ended\n", o.svc_pid);
      status = 1;
      break;
    }
    try {
      std::printf(
          "%5.1f  %12ld  %12ld  %7lld  %7lld  %6s  %7s  %3d  %13ld  %12d  %7ld  %7ld  %6ld  %7ld  "
          "%6ld\n",
          at / 86400, FileSize(o.svc_folder + "/cbase.fdb"), FileSize(o.raw_folder + "/cbase.fdb"),
          static_cast<long long>(orlen::db::testing::Number(*svc_monitor, gap)),
          static_cast<long long>(orlen::db::testing::Number(*raw_monitor, gap)),
          ProcStatus(o.svc_pid, "VmRSS").c_str(), ProcStatus(o.svc_pid, "Threads").c_str(),
          Entries(fd_folder), FileSize(journal), Entries(o.program_folder), count.imports,
          count.exports, events.load(), changes.load(), count.errors);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "soak_driver: %s\n", e.what());
      status = 1;
      break;
    }
    std::fflush(stdout);
    if (at >= end) break;
  }
  if (!count.last_error.empty()) std::printf("# last error: %s\n", count.last_error.c_str());
  done = true;
  writer.join();
  churn.join();
  taker.join();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "create") {
      CreateDatabase(args[1]);
      return 0;
    }
    if (args.size() == 3 && args[0] == "users") {
      Site(std::atoi(args[2].c_str())).Write(args[1]);
      return 0;
    }
    if (args.size() == 13 && args[0] == "run") {
      Options o;
      o.svc_db = args[1];
      o.svc_folder = args[2];
      o.raw_db = args[3];
      o.raw_folder = args[4];
      o.users = args[5];
      o.program_folder = args[6];
      o.svc_pid = std::atoi(args[7].c_str());
      o.speed = std::atof(args[8].c_str());
      o.start_ms = std::atoll(args[9].c_str());
      o.days = std::atof(args[10].c_str());
      o.events_per_day = std::atof(args[11].c_str());
      o.people = std::atoi(args[12].c_str());
      return RunSite(o);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak_driver: %s\n", e.what());
    return 1;
  }
  std::fprintf(
      stderr,
      "usage: soak_driver create FOLDER | users FILE PEOPLE | run SVC-DB SVC-FOLDER RAW-DB "
      "RAW-FOLDER USERS PROGRAM-FOLDER SVC-PID SPEED START-MS DAYS EVENTS-A-DAY PEOPLE\n");
  return 2;
}
