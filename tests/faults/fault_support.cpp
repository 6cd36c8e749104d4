/*
 * Prepares, disturbs and inspects a Firebird-backed site so that a test can set what should have
 * arrived against what did. Test users are generated by formula, and the rows expected for them
 * are built from the same values and sorted like the rows selected from the database. The SQL
 * helpers go through Database, which opens its connection on first use and replaces it after an
 * error, so they can be used again after DatabaseOutage has stopped and started the server. The
 * simulator's files are read separately, possibly while still being written.
 */
#include "tests/faults/fault_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "demo/site.h"
#include "service/journal/journal.h"

namespace orlen::faults {

using namespace std::chrono_literals;

long RaiseOpenFileLimit(long wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The target is capped at the hard limit, because setrlimit refuses a soft limit above it.
  const rlim_t target = std::min<rlim_t>(
      static_cast<rlim_t>(wanted),
      limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted) : limit.rlim_max);
  // The limit is only ever raised: a soft limit already above the target stays as it is.
  if (limit.rlim_cur < target) {
    limit.rlim_cur = target;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Read back rather than assumed, so that a refused setrlimit shows in the returned value.
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<long>(limit.rlim_cur);
}

// ---------------------------------------------------------------------------
// Database

Database::Database(std::string database) : database_(std::move(database)) {}

// Any db::Error counts as a broken link, a faulty statement included: the connection is dropped
// and the work runs once more on a new one. The second failure is thrown on, with connection_ left
// empty, so the next call starts by connecting. The work can therefore run twice and must bear
// that; it may rely on connection_ being set and opened.
void Database::Retry(const std::function<void()>& work) {
  for (int attempt = 0;; ++attempt) {
    try {
      if (!connection_) {
        connection_ = std::make_unique<db::Connection>(
            demo::Settings(database_, db::testing::ServerPassword()));
        connection_->Open();
      }
      work();
      return;
    } catch (const db::Error&) {
      connection_.reset();
      if (attempt > 0) throw;
    }
  }
}

Rows Database::Select(const std::string& sql) {
  Rows rows;
  // The result is assigned whole, so a second attempt replaces the rows of the first instead of
  // adding to them.
  Retry([&] { rows = db::testing::Rows(*connection_, sql); });
  return rows;
}

int64_t Database::Number(const std::string& sql) {
  const Rows rows = Select(sql);
  if (rows.empty() || rows[0].empty()) return 0;
  // Cuts the row at its first separator: "12|abc" gives 12. With a single column find gives npos
  // and the whole text is taken. Text that is not a number makes stoll throw.
  return std::stoll(rows[0].substr(0, rows[0].find('|')));
}

void Database::Execute(const std::string& sql) {
  Retry([&] { connection_->ExecuteImmediate(sql); });
}

// ---------------------------------------------------------------------------
// Events

namespace {

// The demo's doors (demo/seed.sql): three of the scheme, one outside it.
constexpr const char* kSchemeDoors[] = {"DR0100A10001", "DR0200A10002", "DR0300A10003"};
constexpr const char* kOutsideDoor = "DR0900A10009";

// The pairs of evnh and evn here are the four that AddEvents generates for rows to be sent; the
// two must change together, or the expected ids no longer fit the number asked for.
const char kExportedFilter[] =
    "a.dvs IN (SELECT o.kont FROM fb_odo2 o JOIN fb_odo s ON s.id=o.ob WHERE s.flag1=1) "
    "AND ((a.evnh=0 AND a.evn IN (3,5)) OR (a.evnh=2 AND a.evn IN (2,4)))";

}  // namespace

int AddEvents(Database& database, int exported) {
  // One extra row for every four sent: 20 gives 25 rows, of which r = 4, 9, 14, 19 and 24 are not
  // sent. The division rounds down, so 7 gives 8 rows with only r = 4 held back, and still exactly
  // 7 to send.
  const int rows = exported + exported / 4;
  // Row r: every fifth is not sent (odd ones another kind at a scheme door,
  // even ones an exported kind at the door outside the scheme); the others
  // go round the exported kinds and the scheme's doors.
  std::ostringstream sql;
  // The ELSE before the outside door belongs to the inner IF. So r = 9 becomes kind 1/7 at a
  // scheme door, while r = 4 keeps its exported kind 0/3 but moves to the outside door. Rows with
  // r divisible by 7 carry user 5001, whether they are sent or not.
  sql << "EXECUTE BLOCK AS\n"
         "DECLARE r INTEGER = 0;\n"
         "DECLARE n INTEGER;\n"
         "DECLARE id BIGINT;\n"
         "DECLARE evn INTEGER;\n"
         "DECLARE evnh INTEGER;\n"
         "DECLARE dvs VARCHAR(20);\n"
         "DECLARE usr BIGINT;\n"
         "BEGIN\n"
         "  SELECT COALESCE(MAX(id), 0) FROM fb_evn INTO :id;\n"
         "  WHILE (r < "
      << rows
      << ") DO BEGIN\n"
         "    id = id + 1;\n"
         "    n = MOD(r, 4);\n"
         "    evnh = CASE WHEN n < 2 THEN 0 ELSE 2 END;\n"
         "    evn = CASE n WHEN 0 THEN 3 WHEN 1 THEN 5 WHEN 2 THEN 2 ELSE 4 END;\n"
         "    dvs = CASE MOD(r, 3) WHEN 0 THEN '"
      << kSchemeDoors[0] << "' WHEN 1 THEN '" << kSchemeDoors[1] << "' ELSE '" << kSchemeDoors[2]
      << "' END;\n"
         "    IF (MOD(r, 5) = 4) THEN\n"
         "      IF (MOD(r, 2) = 1) THEN BEGIN evnh = 1; evn = 7; END\n"
         "      ELSE dvs = '"
      << kOutsideDoor
      << "';\n"
         "    usr = CASE WHEN MOD(r, 7) = 0 THEN 5001 ELSE NULL END;\n"
         "    INSERT INTO fb_evn (id,dt,evn,evnh,dvs,usr,ekeyh)\n"
         "      VALUES (:id, CURRENT_TIMESTAMP, :evn, :evnh, :dvs, :usr, '00FACE01');\n"
         "    r = r + 1;\n"
         "  END\n"
         "END";
  database.Execute(sql.str());
  return rows;
}

std::set<int64_t> ExportedEventIds(Database& database) {
  std::set<int64_t> ids;
  for (const std::string& row :
       database.Select(std::string("SELECT a.id FROM fb_evn a WHERE ") + kExportedFilter)) {
    ids.insert(std::stoll(row));
  }
  return ids;
}

// A file that does not exist yet gives an empty set, so callers can poll. A whole line that is not
// JSON or has no "i" throws.
std::multiset<int64_t> ReceivedEventIds(const std::string& events_file) {
  std::multiset<int64_t> ids;
  std::ifstream in(events_file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // The simulator may be writing the last line now: read only whole lines.
    if (in.eof()) break;
    // Blank lines are passed over because parsing one would throw.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ids.insert(nlohmann::json::parse(line).at("i").get<int64_t>());
  }
  return ids;
}

AnswerLog ReadAnswerLog(const std::string& answer_log) {
  AnswerLog log;
  std::ifstream in(answer_log, std::ios::binary);
  int64_t stored_since_last_event = 0;
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // not yet ended: the simulator is writing it
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "import") {
      ++log.imports;
    } else if (kind == "last-event") {
      ++log.last_event_answers;
      // A new last-event answer tells the sender what is stored, so earlier uploads no longer
      // excuse a resend.
      stored_since_last_event = 0;
    } else if (kind == "upload") {
      int64_t records = 0;
      int64_t fresh = 0;
      words >> records >> fresh;
      ++log.uploads;
      log.records += records;
      log.fresh += fresh;
      // After a last-event answer, "upload 5 5" followed by "upload 5 0" counts nothing: 5 - 0 - 5
      // = 0. With another last-event answer between the two, the second upload counts 5. The floor
      // at 0 keeps an upload with few resends from offsetting another's excess.
      log.unexplained_resends += std::max<int64_t>(0, records - fresh - stored_since_last_event);
      // Added only after the check above, so that an upload's own new records cannot excuse
      // resends within that same upload.
      stored_since_last_event += fresh;
    }
  }
  return log;
}

// ---------------------------------------------------------------------------
// Users

namespace {

constexpr const char* kSurnames[] = {"Иванов",  "Петров",   "Сидоров", "Кузнецов", "Смирнов",
                                     "Попов",   "Васильев", "Соколов", "Михайлов", "Новиков",
                                     "Фёдоров", "Морозов",  "Волков",  "Алексеев", "Лебедев"};
constexpr const char* kFirstNames[] = {"Иван", "Пётр",  "Анна", "Ольга", "Сергей",
                                       "Олег", "Мария", "Юрий", "Елена", "Николай"};
constexpr const char* kPatronymics[] = {"Иванович", "Петрович",  "Сергеевич",
                                        "Олегович", "Андреевич", "Юрьевич"};
// Two of the demo's divisions (one in other letter case) and two the import creates.
constexpr const char* kDivisions[] = {"Бухгалтерия", "ОХРАНА", "Цех 1", "Цех 2"};

// Empty parts in the middle are kept, but a separator at the end adds none: "a||b" gives three
// parts, "a|" one, and an empty text none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The expected row carries the spelling of the division the demo already has, not the one sent in
// the reply.
std::string DivisionAsStored(const std::string& name) {
  return name == "ОХРАНА" ? "Охрана" : name;
}

}  // namespace

// Everything follows from the number n, so the same range always gives the same users and ranges
// that do not overlap share no personnel number. Full names do repeat, every 150 numbers: 1 and
// 151 have the same one. Only t tells users apart.
std::vector<ReplyUser> MakeUsers(int count, int first) {
  std::vector<ReplyUser> users;
  for (int n = first; n < first + count; ++n) {
    ReplyUser u;
    char t[16];
    std::snprintf(t, sizeof t, "P%05d", n);
    u.t = t;
    u.n = std::string(kSurnames[n % 15]) + " " + kFirstNames[(n / 15) % 10] + " " +
          kPatronymics[n % 6];
    const int keys = 1 + n % 3;
    for (int k = 0; k < keys; ++k) {
      char code[16];
      // Each user has a block of four codes and uses at most three, so no two users share a key.
      // User 5 has 1 + 5 % 3 = 3 keys: 10000014, 10000015 and 10000016.
      std::snprintf(code, sizeof code, "%08X", 0x10000000 + n * 4 + k);
      u.k += (k > 0 ? ";" : "") + std::string(code);
    }
    u.c = kDivisions[n % 4];
    users.push_back(u);
  }
  return users;
}

nlohmann::json ReplyJson(const std::vector<ReplyUser>& users) {
  // Made an array explicitly, so that an empty user list gives "d": [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const ReplyUser& u : users) list.push_back({{"t", u.t}, {"n", u.n}, {"k", u.k}, {"c", u.c}});
  return {{"d", list}};
}

Rows ExpectedUsers(const std::vector<ReplyUser>& users) {
  Rows rows;
  for (const ReplyUser& u : users) {
    const std::vector<std::string> name = Split(u.n, ' ');
    // The name must have three parts separated by single spaces, as MakeUsers builds it; at()
    // throws when one is lacking.
    rows.push_back(u.t + "|" + name.at(0) + "|" + name.at(1) + "|" + name.at(2) + "|" +
                   DivisionAsStored(u.c));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

Rows ExpectedKeys(const std::vector<ReplyUser>& users) {
  Rows rows;
  for (const ReplyUser& u : users) {
    for (const std::string& code : Split(u.k, ';')) {
      // The reply holds hexadecimal codes but the database a number, so "10000014" is expected as
      // 268435476.
      if (!code.empty()) rows.push_back(u.t + "|" + std::to_string(std::stoll(code, nullptr, 16)));
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Sorted here and not by the query, so that the order is the byte order of ExpectedUsers whatever
// the collation of the database. A user without a division shows an empty last column.
Rows OwnedUsers(Database& database) {
  Rows rows = database.Select(
      "SELECT u.tabnum,u.lname,u.fname,u.sname,COALESCE(p.name,'') FROM fb_usr u "
      "LEFT JOIN fb_pod p ON p.id=u.podr WHERE u.dop4='Orlenbridge'");
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The outer join keeps keys whose holder is missing; an inner join would hide them from the
// comparison.
Rows OwnedKeys(Database& database) {
  Rows rows = database.Select(
      "SELECT COALESCE(u.tabnum,''),k.id FROM fb_key k LEFT JOIN fb_usr u ON u.id=k.guid "
      "WHERE k.descr='Orlenbridge'");
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The three conditions are written once and used both singly and joined by OR, so a key lacking
// both history and schedule adds one to each of those counts but only one to `any`.
KeyDefects CountKeyDefects(Database& database) {
  KeyDefects d;
  const std::string owned = "FROM fb_key k WHERE k.descr='Orlenbridge' AND ";
  const std::string history = "NOT EXISTS (SELECT 1 FROM fb_key_h h WHERE h.id=k.id)";
  const std::string schedule =
      "NOT EXISTS (SELECT 1 FROM fb_tdg t WHERE t.userid=k.guid AND t.flag1=k.dn)";
  // A storage notice counts only if no other kind of notice for the key has a strictly later time;
  // one with the same time does not cancel it.
  const std::string notice =
      "NOT EXISTS (SELECT 1 FROM fb_upd n WHERE n.type_upd=3 AND n.id_upd=k.id AND n.flag_upd=1 "
      "AND NOT EXISTS (SELECT 1 FROM fb_upd m WHERE m.type_upd=3 AND m.id_upd=k.id AND "
      "m.flag_upd<>1 AND m.time_upd>n.time_upd))";
  d.without_history = database.Number("SELECT count(*) " + owned + history);
  d.without_schedule = database.Number("SELECT count(*) " + owned + schedule);
  d.without_notice = database.Number("SELECT count(*) " + owned + notice);
  d.any = database.Number("SELECT count(*) " + owned + "(" + history + " OR " + schedule + " OR " +
                          notice + ")");
  std::map<std::string, std::vector<int>> numbers;
  for (const std::string& row :
       database.Select("SELECT k.guid,k.dn FROM fb_key k WHERE k.descr='Orlenbridge'")) {
    const std::vector<std::string> columns = Split(row, '|');
    numbers[columns.at(0)].push_back(std::stoi(columns.at(1)));
  }
  for (auto& [user, dns] : numbers) {
    std::sort(dns.begin(), dns.end());
    for (size_t i = 0; i < dns.size(); ++i) {
      // After sorting, position i must hold i + 1. Numbers 1, 2, 4 fail at the third place, and so
      // do duplicates such as 1, 1, 2 at the second. The break counts each user once.
      if (dns[i] != static_cast<int>(i) + 1) {
        ++d.dn_gaps;
        break;
      }
    }
  }
  return d;
}

// The table has to exist before the trigger that names it. The trigger fires on every insert or
// update of an owned key, so one id may be recorded many times.
void RecordOwnedKeys(Database& database) {
  database.Execute("CREATE TABLE test_owned_keys (id BIGINT)");
  database.Execute(
      "CREATE TRIGGER test_owned_keys_record FOR fb_key AFTER INSERT OR UPDATE AS BEGIN "
      "IF (NEW.descr = 'Orlenbridge') THEN INSERT INTO test_owned_keys (id) VALUES (NEW.id); END");
}

int64_t LostKeysWithoutRemovalNotice(Database& database) {
  // DISTINCT is needed because the trigger repeats ids. A key whose row remains but whose descr
  // has changed counts as no longer held, just like a deleted one.
  return database.Number(
      "SELECT count(DISTINCT o.id) FROM test_owned_keys o WHERE NOT EXISTS (SELECT 1 FROM fb_key "
      "k WHERE k.id=o.id AND k.descr='Orlenbridge') AND NOT EXISTS (SELECT 1 FROM fb_upd n WHERE "
      "n.type_upd=3 AND n.id_upd=o.id AND n.flag_upd=2 AND NOT EXISTS (SELECT 1 FROM fb_upd m "
      "WHERE m.type_upd=3 AND m.id_upd=o.id AND m.flag_upd<>2 AND m.time_upd>n.time_upd))");
}

// ---------------------------------------------------------------------------
// DatabaseOutage

namespace {

// ORLEN_SOURCE in the environment takes precedence over the source folder compiled in. The
// script's output is discarded, so callers find out the result by probing the server.
std::string ServerScript(const std::string& arguments) {
  const char* source = std::getenv("ORLEN_SOURCE");
  return std::string(source != nullptr ? source : ORLEN_SOURCE_DIR) +
         "/scripts/firebird-server.sh " + arguments + " >/dev/null 2>&1";
}

}  // namespace

DatabaseOutage::DatabaseOutage() {
  const char* forwarder = std::getenv("ORLEN_FAULTS_FORWARDER");
  if (forwarder != nullptr && std::string(forwarder) == "1") {
    forwarder_ = std::make_unique<testing::TcpForwarder>(3050);
  }
}

DatabaseOutage::~DatabaseOutage() {
  if (stopped_) {
    try {
      // Start can throw, and an exception leaving a destructor would end the whole test program.
      Start();
    } catch (const std::exception&) {
    }
  }
}

std::string DatabaseOutage::ServicePath(const std::string& folder) const {
  // Firebird's form for a port other than the default is host/port:path.
  if (forwarder_) return "127.0.0.1/" + std::to_string(forwarder_->Port()) + ":" + folder;
  return "localhost:" + folder;
}

void DatabaseOutage::Stop() {
  // Set before anything is stopped, so that the destructor starts the server again even if the
  // stop throws halfway.
  stopped_ = true;
  if (forwarder_) {
    forwarder_->Stop();
    return;
  }
  // At once: a server that takes SIGTERM with connections open can go on
  // serving them for the script's grace time, long enough for a session to
  // end before the outage it was meant to meet.
  std::system(ServerScript("stop 0").c_str());
  if (!WaitUntil([] { return !db::testing::ServerRunning(); }, 15s))
    throw std::runtime_error("the Firebird server on 127.0.0.1:3050 is still running");
}

void DatabaseOutage::Start() {
  if (forwarder_) {
    forwarder_->Start();
  } else {
    std::system(ServerScript("start " + db::testing::ServerPassword()).c_str());
    if (!db::testing::ServerRunning())
      throw std::runtime_error("the Firebird server on 127.0.0.1:3050 did not start again");
  }
  // Reached only when the start succeeded; after a throw the flag stays set and the destructor
  // tries once more.
  stopped_ = false;
}

void DemoSiteTest::SetUp() {
  // GTEST_SKIP returns from this function only, leaving the members below unset. A derived SetUp
  // has to check IsSkipped() before it uses them.
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  folder_ = std::make_unique<db::testing::TempFolder>("faults-" + name);
  demo::CreateDatabase("localhost:" + folder_->Path(), db::testing::ServerPassword(), false);
  file_ = "localhost:" + folder_->Path() + "/cbase.fdb";
  database_ = std::make_unique<Database>(file_);
  journal_ = folder_->Path() + "/journal/";
  // The folder is created before the journal is directed to it. The journal folder and debug mode
  // are set through free functions rather than on the fixture, so each test sets them anew.
  std::filesystem::create_directories(journal_);
  SetJournalFolder(journal_);
  SetDebugMode(false);
}

WorkerSettings DemoSiteTest::WorkerSettingsFor(const std::string& url) const {
  WorkerSettings s;
  s.db_name = "localhost:" + folder_->Path();
  s.db_lib = db::PackagedClientLibrary();
  s.db_user = "SYSDBA";
  s.db_pass = db::testing::ServerPassword();
  s.sig_url = url;
  s.sig_login = "site";
  s.interval = 0;
  return s;
}

}  // namespace orlen::faults
