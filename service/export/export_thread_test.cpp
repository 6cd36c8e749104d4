// The export worker against a real Firebird database and the exchange
// simulator run as its own process. The worker's clock is a test clock that
// the test moves: minutes of the loop pass in milliseconds, and a test can
// hold the clock to look at a settled state.
#include "service/export/export_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/program_folder.h"
#include "service/db/test_support.h"
#include "service/export/events.h"
#include "service/journal/journal.h"
#include "service/worker/test_clock.h"
#include "tests/support/files.h"
#include "tests/support/journal.h"
#include "tests/support/sim_process.h"
#include "tests/support/tcp_forwarder.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SimProcess;
using testing::TestClock;

// The main database's name as the worker joins it to its folder (with the
// system's separator) and logs it.
const std::string kMainFile = std::string(1, kPathSeparator) + "cbase.fdb";

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// The seed: a scheme of four doors (one listed by two schemes, one with its
// directions swapped, one with a short id, one whose access point is
// FFFFFFFF) and a door outside the scheme; one user.
constexpr char kSeed[] = R"(
INSERT INTO fb_odo (id, name, flag1) VALUES (1, 'Main', 1);
INSERT INTO fb_odo (id, name, flag1) VALUES (2, 'Other', 0);
INSERT INTO fb_odo (id, name, flag1) VALUES (3, 'Second', 1);
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'ABCD00000AC0');
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'ABCD00000AC1');
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'AB');
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'XYZWFFFFFFFF');
INSERT INTO fb_odo2 (ob, kont) VALUES (3, 'ABCD00000AC0');
INSERT INTO fb_odo2 (ob, kont) VALUES (2, 'ABCD00000AC9');
INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC0', 'Gate 1', 0);
INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC1', 'Дверь "Б"/2', 1);
INSERT INTO fb_dvs (id, name, vor) VALUES ('AB', 'Short', 0);
INSERT INTO fb_dvs (id, name, vor) VALUES ('XYZWFFFFFFFF', 'Neg', 0);
INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC9', 'Outside', 0);
INSERT INTO fb_usr (id, lname, tabnum) VALUES (7, 'Petrov', 'T-007');
)";

// Events of the seed: a leading event of another kind, four exported events
// (one with a user, one of a user that does not exist), one at the door
// outside the scheme, one of another kind after the first record.
constexpr char kEvents[] = R"(
INSERT INTO fb_evn VALUES (1501, '2026-12-13 07:00:00', 1, 1, 'ABCD00000AC0', NULL, '01');
INSERT INTO fb_evn VALUES (1502, '2026-12-13 07:01:00', 5, 0, 'ABCD00000AC1', 7, '02');
INSERT INTO fb_evn VALUES (1503, '2026-12-13 07:02:00', 2, 2, 'AB', NULL, '03');
INSERT INTO fb_evn VALUES (1504, '2026-12-13 07:03:00.250', 4, 2, 'XYZWFFFFFFFF', 999, '04');
INSERT INTO fb_evn VALUES (1505, '2026-12-13 07:04:00', 3, 0, 'ABCD00000AC9', NULL, '05');
INSERT INTO fb_evn VALUES (1506, '2026-12-13 07:05:00', 0, 0, 'ABCD00000AC0', NULL, '06');
INSERT INTO fb_evn VALUES (1520, '2026-12-13 08:00:00', 3, 0, 'ABCD00000AC0', NULL, '00A1B2C3');
)";

constexpr char kSeedBody[] =
    R"({"l":"L0042","z":3,"d":[)"
    R"({"i":1502,"type":1,"reason":0,"ap":2753,"e":"T-007","t":1797145260,"d":1,)"
    R"("ntd":"Дверь \"Б\"\/2","keyHex":"02"},)"
    R"({"i":1503,"type":2,"reason":0,"ap":0,"e":"","t":1797145320,"d":1,"ntd":"Short",)"
    R"("keyHex":"03"},)"
    R"({"i":1504,"type":2,"reason":0,"ap":-1,"e":"","t":1797145380,"d":2,"ntd":"Neg",)"
    R"("keyHex":"04"},)"
    R"({"i":1520,"type":1,"reason":0,"ap":2752,"e":"","t":1797148800,"d":1,"ntd":"Gate 1",)"
    R"("keyHex":"00A1B2C3"}]})";

constexpr char kDbOk[] = "[ExExportThread][INFO]DB connection successful ";
constexpr char kStartLeid0[] = "[ExExportThread][INFO]Start session (LEID=0)";
constexpr char kEndSeed[] = "[ExExportThread][INFO]End session. Events sent:4";

class ExportWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::make_unique<db::testing::TempFolder>(std::string("export-") + info->name());
    db::testing::CreateTestDatabase(folder_->Path());
    journal_ = folder_->Path() + "/journal/";
    fs::create_directories(journal_);
    SetJournalFolder(journal_);
    SetDebugMode(false);
    sim_dir_ = std::make_unique<testing::TempDir>();
    control_ = (*sim_dir_) / "control";
    events_file_ = (*sim_dir_) / "events.jsonl";
    db_ = std::make_unique<db::Connection>(
        db::testing::EmbeddedSettings(folder_->Path() + "/cbase.fdb"));
    db_->Open();
  }

  void TearDown() override {
    if (worker_) worker_->Terminate();
    clock_.RunFree();
    worker_.reset();
    sim_.reset();
    db_.reset();
    SetDebugMode(false);
  }

  void Sql(std::string_view script) { db::RunScript(*db_, script); }

  void StartSim(int port = 0) {
    sim_.reset();
    sim_ = std::make_unique<SimProcess>(
        *sim_dir_, std::vector<std::string>{"--port", std::to_string(port), "--verbose", "--events",
                                            events_file_, "--control", control_});
    ASSERT_GT(sim_->Port(), 0) << sim_->Stderr();
  }

  void SetFaults(const std::string& faults) { testing::WriteFile(control_, faults); }

  void StartWorker(uint16_t interval, std::string db_name = "") {
    WorkerSettings s;
    s.db_name = db_name.empty() ? folder_->Path() : db_name;
    s.db_lib = db::PackagedClientLibrary();
    s.db_user = "SYSDBA";
    s.db_pass = db::testing::ServerPassword();
    s.sig_url = sim_->Url("/export");
    s.sig_login = "L0042";
    s.interval = interval;
    s.offset = 3;
    s.export_batch = batch_;
    s.export_settle = settle_;
    worker_ = std::make_unique<TExExportThread>(s, clock_);
    worker_->Start();
  }

  // Asks the worker to stop and lets its clock run until it has.
  void StopWorker() {
    worker_->Terminate();
    clock_.RunFree();
    worker_->WaitFor();
    clock_.Release();
  }

  // Moves the clock on, a sleep at a time, until `done` holds.
  bool WaitUntil(const std::function<bool()>& done) { return clock_.RunUntil(done); }

  std::string DbOk() const { return kDbOk + folder_->Path() + kMainFile; }

  // The journal's messages, without their time stamps.
  std::vector<std::string> Messages() const {
    return testing::JournalMessages(journal_ + "orlenbridge.log");
  }

  bool WaitForMessage(const std::string& message, size_t times = 1) {
    bool seen = WaitUntil([&] { return Count(Messages(), message) >= times; });
    EXPECT_TRUE(seen) << "no " << times << " x " << message << "\n" << JournalText();
    return seen;
  }

  std::string JournalText() const {
    std::string text;
    for (const auto& m : Messages()) text += m + "\n";
    return text;
  }

  // The messages from the first one equal to `from` on.
  std::vector<std::string> MessagesFrom(const std::string& from) const {
    auto all = Messages();
    auto it = std::find(all.begin(), all.end(), from);
    return std::vector<std::string>(it, all.end());
  }

  // The messages from the one before the first that `line` begins, on: the
  // start of the session that line ends. (Held clocks take hold a moment
  // after a line is seen; a slow machine may run an empty session before.)
  std::vector<std::string> MessagesFromSessionOf(const std::string& line) const {
    const auto all = Messages();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const std::string& m) { return m.rfind(line, 0) == 0; });
    if (it == all.end() || it == all.begin()) return {};
    return std::vector<std::string>(it - 1, all.end());
  }

  // The messages from `from` on, without the debug lines.
  std::vector<std::string> PlainMessagesFrom(const std::string& from) const {
    std::vector<std::string> plain;
    for (auto& line : MessagesFrom(from))
      if (line.find("[DEBUG]") == std::string::npos) plain.push_back(line);
    return plain;
  }

  // What the simulator received: (kind, body) in order.
  std::vector<std::pair<std::string, std::string>> Requests() const {
    std::vector<std::pair<std::string, std::string>> requests;
    std::istringstream in(sim_->Stdout());
    std::string line, kind, last;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF on Windows
      if (line.rfind("> POST ", 0) == 0) {
        kind = line.substr(line.rfind('(') + 1);
        kind.pop_back();
      } else if (line.rfind("> ", 0) == 0) {
        last = line.substr(2);
      } else if (line.rfind("< ", 0) == 0 && !kind.empty()) {
        requests.emplace_back(kind, last);
        kind.clear();
      }
    }
    return requests;
  }

  std::vector<std::string> Uploads() const {
    std::vector<std::string> bodies;
    for (auto& [kind, body] : Requests())
      if (kind == "upload") bodies.push_back(body);
    return bodies;
  }

  size_t LastEventRequests() const {
    size_t n = 0;
    for (auto& [kind, body] : Requests()) n += kind == "last-event";
    return n;
  }

  // Dump files of the journal folder whose names begin with `prefix`.
  std::vector<std::string> Dumps(const std::string& prefix) const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(journal_)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && entry.is_regular_file())
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Names the dump files of the coming ten minutes (they are named after the
  // real time, which a loaded machine lets pass) as folders, so that writing
  // any of them fails.
  void BlockDumps(const std::string& prefix) {
    auto now = std::chrono::system_clock::now();
    for (int s = -2; s < 600; ++s) {
      std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
      const std::tm tm = *std::localtime(&t);  // no other thread calls it
      char name[64];
      std::strftime(name, sizeof name, "%Y%m%d%H%M%S", &tm);
      fs::create_directories(journal_ + prefix + name + ".json");
    }
  }

  TestClock clock_{{2026, 12, 13, 8, 0, 0, 0}};
  int32_t batch_ = kDefaultExportBatch;
  // The tests of other behaviour send without the settle time, as before it.
  int32_t settle_ = 0;
  std::unique_ptr<db::testing::TempFolder> folder_;
  std::unique_ptr<testing::TempDir> sim_dir_;
  std::string journal_, control_, events_file_;
  std::unique_ptr<db::Connection> db_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<TExExportThread> worker_;
};

TEST_F(ExportWorkerTest, SendsTheSchemeEventsAfterANullLeidByteForByte) {
  Sql(kSeed);
  Sql(kEvents);
  StartSim();
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]Start session (LEID=1520)"));
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:0"));
  StopWorker();

  std::vector<std::string> expected = {
      "[ExExportThread][INFO]Starts thread (interval:1)",
      DbOk(),
      kStartLeid0,
      kEndSeed,
      // The upload's reply holds the highest id the server has: no new request.
      "[ExExportThread][INFO]Start session (LEID=1520)",
      "[ExExportThread][INFO]End session. Events sent:0",
  };
  auto messages = Messages();
  messages.resize(std::min(messages.size(), expected.size()));
  EXPECT_EQ(messages, expected);

  std::vector<std::pair<std::string, std::string>> requests = {{"last-event", R"({"l":"L0042"})"},
                                                               {"upload", kSeedBody}};
  EXPECT_EQ(Requests(), requests);
  // Debug off: no debug lines, no dump files.
  EXPECT_EQ(JournalText().find("[DEBUG]"), std::string::npos);
  EXPECT_TRUE(Dumps("tx_").empty());
  EXPECT_TRUE(Dumps("rx_").empty());
}

TEST_F(ExportWorkerTest, DebugLinesAndTwoDumpsOfOneSecondInOneFile) {
  SetDebugMode(true);
  Sql(kSeed);
  Sql(kEvents);
  StartSim();
  // Every upload is acknowledged with 0, so every session sends all again.
  SetFaults("--only upload --answer-i 0");
  StartWorker(0);
  // Eight uploads at least, and two of them in one second of the real time
  // that names the dump files (a slow machine may take more for that).
  auto most_in_a_file = [&] {
    size_t most = 0;
    for (const auto& file : Dumps("tx_")) {
      const std::string text = ReadFile(file);
      most = std::max(most, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
    }
    return most;
  };
  ASSERT_TRUE(WaitUntil([&] { return Uploads().size() >= 8 && most_in_a_file() >= 2; }));
  StopWorker();

  auto first = MessagesFrom(kStartLeid0);
  ASSERT_GE(first.size(), 12u) << JournalText();
  first.resize(12);
  // The filter names each door once, in the order the database gave them.
  const std::string select = "[ExExportThread][DEBUG]select from FB_EVN where id>0 and ";
  ASSERT_EQ(first[1].rfind(select, 0), 0u) << first[1];
  std::vector<std::string> terms;
  std::string filter = first[1].substr(select.size()) + " OR ";
  for (size_t at = 0, next; (next = filter.find(" OR ", at)) != std::string::npos; at = next + 4)
    terms.push_back(filter.substr(at, next - at));
  std::sort(terms.begin(), terms.end());
  EXPECT_EQ(terms, (std::vector<std::string>{"a.dvs = 'AB'", "a.dvs = 'ABCD00000AC0'",
                                             "a.dvs = 'ABCD00000AC1'", "a.dvs = 'XYZWFFFFFFFF'"}));
  auto stamp = [](int h, int m) { return FormatLogTimestamp(2026, 12, 13, h, m, 0, 0); };
  std::vector<std::string> expected = {
      kStartLeid0,
      first[1],
      "[ExExportThread][DEBUG]eventID=1501 datetime=" + stamp(7, 0),
      "[ExExportThread][DEBUG]set garbage LEID=1501",
      "[ExExportThread][DEBUG]eventID=1502 datetime=" + stamp(7, 1),
      "[ExExportThread][DEBUG]set LEID=1502",
      "[ExExportThread][DEBUG]eventID=1503 datetime=" + stamp(7, 2),
      "[ExExportThread][DEBUG]set LEID=1503",
      "[ExExportThread][DEBUG]eventID=1504 datetime=" +
          FormatLogTimestamp(2026, 12, 13, 7, 3, 0, 250),
      "[ExExportThread][DEBUG]set LEID=1504",
      "[ExExportThread][DEBUG]eventID=1506 datetime=" + stamp(7, 5),  // no garbage line
      "[ExExportThread][DEBUG]eventID=1520 datetime=" + stamp(8, 0),
  };
  EXPECT_EQ(first, expected);

  // Every upload was dumped right before it was sent, one line each; uploads
  // of one second share one file.
  size_t uploads = Uploads().size();
  size_t lines = 0, most = 0;
  for (const auto& file : Dumps("tx_")) {
    std::string text = ReadFile(file);
    size_t in_file = 0;
    for (size_t at = 0; (at = text.find(std::string(kSeedBody) + "\r\n", at)) != std::string::npos;
         at += 1)
      ++in_file;
    EXPECT_EQ(text.size(), in_file * (std::string(kSeedBody).size() + 2)) << file;
    lines += in_file;
    most = std::max(most, in_file);
  }
  // The stop ends an upload in progress: the last one dumped may not have
  // reached the server, and its session then ended with the upload's error.
  const std::vector<std::string> journal = Messages();
  if (lines == uploads + 1) {
    ASSERT_FALSE(journal.empty());
    EXPECT_TRUE(
        journal.back().starts_with("[ExExportThread][ERROR]Export HTTP-request ResultCode="))
        << JournalText();
  } else {
    EXPECT_EQ(lines, uploads);
  }
  EXPECT_GE(most, 2u);
  EXPECT_TRUE(Dumps("rx_").empty());  // every reply had a usable "i"
}

// The replies to the last-event request, each from a fresh worker.
TEST_F(ExportWorkerTest, LastEventReplies) {
  SetDebugMode(true);
  Sql(kSeed);
  Sql(kEvents);
  const std::string field_i =
      "[ExExportThread][ERROR]LEID HTTP-request JSON format error (field \"i\")";
  const std::string unknown[] = {"[ExExportThread][INFO]Start session",
                                 "[ExExportThread][ERROR]Unknown LEID"};
  struct Case {
    std::string faults;
    std::vector<std::string> lines;  // after "DB connection successful"
    bool dumped;                     // the reply went to an rx_ file
  } cases[] = {
      {"--answer-i -1", {field_i}, true},
      {"--answer-i true", {field_i}, true},
      {"--answer-i \"15x\"", {field_i}, true},
      {"--no-i", {field_i}, true},
      {"--plain-text", {unknown[0], unknown[1]}, false},
      {"--non-object", {unknown[0], unknown[1]}, false},
      {"--garbage", {"[ExExportThread][ERROR]LEID HTTP-request JSON format error"}, false},
      {"--status 404 --answer-i null", {kStartLeid0, kEndSeed}, false},
      {"--answer-i \"+0\"", {kStartLeid0, kEndSeed}, false},
      {"--answer-i []", {kStartLeid0, kEndSeed}, false},
      {"--answer-i false", {kStartLeid0, kEndSeed}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    fs::remove_all(journal_);
    fs::create_directories(journal_);
    fs::remove(events_file_);
    SetFaults("--only last-event " + c.faults);
    StartSim();
    StartWorker(1);
    // An error is followed, after the pause, by the next request.
    bool failed = c.lines.back() != kEndSeed;
    ASSERT_TRUE(WaitUntil([&] { return LastEventRequests() >= (failed ? 2u : 1u); }));
    if (!failed) {
      ASSERT_TRUE(WaitForMessage(kEndSeed));
    }
    StopWorker();
    auto lines = PlainMessagesFrom(DbOk());
    ASSERT_GT(lines.size(), c.lines.size()) << JournalText();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + c.lines.size()),
              c.lines)
        << JournalText();
    auto rx = Dumps("rx_");
    EXPECT_EQ(!rx.empty(), c.dumped);
    if (c.dumped) {
      std::string reply = "{\"i\":" + c.faults.substr(c.faults.find(' ') + 1) + "}";
      if (c.faults == "--no-i") reply = "{\"result\":\"ok\"}";
      EXPECT_EQ(ReadFile(rx[0]).substr(0, reply.size() + 2), reply + "\r\n");
    }
    if (failed) {
      EXPECT_TRUE(Uploads().empty());
    }
  }
}

// The replies to the upload, each from a fresh worker.
TEST_F(ExportWorkerTest, UploadReplies) {
  SetDebugMode(true);
  Sql(kSeed);
  Sql(kEvents);
  const std::string again = "[ExExportThread][INFO]Start session (LEID=1520)";
  struct Case {
    std::string faults;
    std::vector<std::string> lines;  // after the end of the collection
    bool asks_again;                 // the next session begins with a last-event request
    bool dumped;
  } cases[] = {
      {"--answer-i -1",
       {"[ExExportThread][ERROR]Export HTTP-request JSON format error (field \"i\")", again},
       true,
       true},
      {"--no-i",
       {"[ExExportThread][ERROR]Export HTTP-request JSON format error (field \"i\")", again},
       true,
       true},
      {"--garbage",
       {"[ExExportThread][ERROR]Export HTTP-request JSON format error", again},
       true,
       false},
      {"--plain-text", {kEndSeed, again}, true, false},
      {"--non-object", {kEndSeed, again}, true, false},
      {"--status 500", {kEndSeed, again}, false, false},  // the status is never looked at
      {"--answer-i \"1520\"", {kEndSeed, again}, false, false},
      {"--answer-i 1520.7", {kEndSeed, again}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    fs::remove_all(journal_);
    fs::create_directories(journal_);
    fs::remove(events_file_);
    SetFaults("--only upload " + c.faults);
    StartSim();
    StartWorker(1);
    ASSERT_TRUE(WaitForMessage(again));
    StopWorker();
    auto plain = PlainMessagesFrom("[ExExportThread][DEBUG]eventID=1520 datetime=" +
                                   FormatLogTimestamp(2026, 12, 13, 8, 0, 0, 0));
    ASSERT_GE(plain.size(), c.lines.size()) << JournalText();
    plain.resize(c.lines.size());
    EXPECT_EQ(plain, c.lines) << JournalText();
    EXPECT_EQ(LastEventRequests(), c.asks_again ? 2u : 1u);
    EXPECT_EQ(!Dumps("rx_").empty(), c.dumped);
  }
}

TEST_F(ExportWorkerTest, ResendsWhatTheServerDidNotAcknowledge) {
  Sql(kSeed);
  std::string events;
  for (int id = 1490; id <= 1520; ++id)
    events += "INSERT INTO fb_evn VALUES (" + std::to_string(id) +
              ", '2026-12-13 08:00:00', 3, 0, 'ABCD00000AC0', NULL, 'K');\n";
  Sql(events);
  StartSim();
  SetFaults("--only upload --answer-i 1500");
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]Start session (LEID=1500)"));
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:20"));
  StopWorker();
  auto uploads = Uploads();
  ASSERT_GE(uploads.size(), 2u);
  auto ids = [](const std::string& body) {
    std::vector<int64_t> list;
    nlohmann::json json = nlohmann::json::parse(body);
    for (auto& record : json["d"]) list.push_back(record["i"]);
    return list;
  };
  EXPECT_EQ(ids(uploads[0]).size(), 31u);
  std::vector<int64_t> resent;
  for (int64_t id = 1501; id <= 1520; ++id) resent.push_back(id);
  EXPECT_EQ(ids(uploads[1]), resent);
  EXPECT_EQ(LastEventRequests(), 1u);
}

// A backlog of 25,000 records (27,505 events: every eleventh and the last
// five of kinds that are not exported) in bounded uploads, each from a fresh
// worker whose interval is a minute. The clock is held 30 s after the start:
// what happens by then came without an interval wait.
TEST_F(ExportWorkerTest, ABacklogGoesInBoundedUploads) {
  Sql(kSeed);
  db_->ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE i BIGINT = 1; BEGIN WHILE (i <= 27505) DO BEGIN "
      "INSERT INTO fb_evn VALUES (:i, '2026-12-13 08:00:00', IIF(MOD(:i, 11) = 0 OR :i > 27500, "
      "1, 3), 0, 'ABCD00000AC0', NULL, 'K'); i = i + 1; END END");
  std::vector<int64_t> records;
  for (int64_t id = 1; id <= 27500; ++id)
    if (id % 11 != 0) records.push_back(id);
  auto start = [](int64_t leid) {
    return "[ExExportThread][INFO]Start session (LEID=" + std::to_string(leid) + ")";
  };
  auto end = [](int sent) {
    return "[ExExportThread][INFO]End session. Events sent:" + std::to_string(sent);
  };
  const std::string field_i =
      "[ExExportThread][ERROR]Export HTTP-request JSON format error (field \"i\")";
  struct Upload {
    int64_t first, last;
    size_t count;
  };
  struct Case {
    int32_t batch;
    std::string faults;
    std::vector<std::string> held;   // the lines within the 30 s
    std::vector<Upload> uploads;     // within the 30 s
    std::vector<std::string> later;  // the next lines once the clock runs on
  } cases[] = {
      // The third upload is not full: the interval comes before the next
      // session, which moves the LEID over the trailing events.
      {10000,
       "",
       {start(0), end(10000), start(10999), end(10000), start(21999), end(5000)},
       {{1, 10999, 10000}, {11001, 21999, 10000}, {22001, 27499, 5000}},
       {start(27499), end(0), start(27505)}},
      {0, "", {start(0), end(25000)}, {{1, 27499, 25000}}, {start(27499), end(0)}},
      // The fifth upload is full, so a session follows at once; it finds only
      // events that are not exported.
      {5000,
       "",
       {start(0), end(5000), start(5499), end(5000), start(10999), end(5000), start(16499),
        end(5000), start(21999), end(5000), start(27499), end(0)},
       {{1, 5499, 5000},
        {5501, 10999, 5000},
        {11001, 16499, 5000},
        {16501, 21999, 5000},
        {22001, 27499, 5000}},
       {start(27505), end(0)}},
      // The server takes in half of the first batch: the rest goes again at
      // once; the same answer to the second batch moved nothing, so the
      // third waits for the interval.
      {10000,
       "--only upload --answer-i 5000",
       {start(0), end(10000), start(5000), end(10000)},
       {{1, 10999, 10000}, {5001, 16000, 10000}},
       {start(5000), end(10000)}},
      // No usable answer to a full batch: the error pause, then the server is
      // asked (it kept the records) and the next batch goes.
      {10000,
       "--only upload --no-i",
       {start(0), field_i},
       {{1, 10999, 10000}},
       {start(10999), field_i}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("batch " + std::to_string(c.batch) + " " + c.faults);
    fs::remove_all(journal_);
    fs::create_directories(journal_);
    fs::remove(events_file_);
    SetFaults(c.faults.empty() ? "--delay-ms 0" : c.faults);
    StartSim();
    batch_ = c.batch;
    clock_.HoldAfter(30);
    StartWorker(1);
    ASSERT_TRUE(clock_.WaitBlocked());
    auto plain = PlainMessagesFrom(DbOk());
    ASSERT_FALSE(plain.empty()) << JournalText();
    EXPECT_EQ(std::vector<std::string>(plain.begin() + 1, plain.end()), c.held) << JournalText();

    auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), c.uploads.size());
    std::vector<int64_t> sent;
    for (size_t i = 0; i < uploads.size(); ++i) {
      std::vector<int64_t> ids;
      nlohmann::json body = nlohmann::json::parse(uploads[i]);
      for (auto& record : body["d"]) ids.push_back(record["i"]);
      ASSERT_FALSE(ids.empty());
      EXPECT_EQ(ids.front(), c.uploads[i].first) << "upload " << i;
      EXPECT_EQ(ids.back(), c.uploads[i].last) << "upload " << i;
      EXPECT_EQ(ids.size(), c.uploads[i].count) << "upload " << i;
      sent.insert(sent.end(), ids.begin(), ids.end());
    }
    // Without faults every record went once, in order.
    if (c.faults.empty()) {
      EXPECT_EQ(sent, records);
    }

    const size_t held = plain.size();
    clock_.Release();
    ASSERT_TRUE(
        WaitUntil([&] { return PlainMessagesFrom(DbOk()).size() >= held + c.later.size(); }));
    StopWorker();
    plain = PlainMessagesFrom(DbOk());
    EXPECT_EQ(std::vector<std::string>(plain.begin() + held, plain.begin() + held + c.later.size()),
              c.later)
        << JournalText();
  }
}

// A backlog that would take minutes: 300 uploads of 100 records, the server
// taking 0.3 s over each. Each next batch is collected while the server
// takes the one before and goes out only after its answer: every record
// once and in order, and the debug lines of a batch within its own session.
// A stop between uploads ends the worker within about a second, the last
// session's closing line counting its upload; the next start asks the server
// and goes on from its last event, so nothing is skipped and nothing it
// acknowledged goes again.
TEST_F(ExportWorkerTest, ABacklogAgainstASlowServerAndAStopBetweenUploads) {
  Sql(kSeed);
  db_->ExecuteImmediate(
      "EXECUTE BLOCK AS DECLARE i BIGINT = 1; BEGIN WHILE (i <= 30000) DO BEGIN "
      "INSERT INTO fb_evn VALUES (:i, '2026-12-13 08:00:00', 3, 0, 'ABCD00000AC0', NULL, 'K'); "
      "i = i + 1; END END");
  auto start = [](int64_t leid) {
    return "[ExExportThread][INFO]Start session (LEID=" + std::to_string(leid) + ")";
  };
  const std::string end = "[ExExportThread][INFO]End session. Events sent:100";
  batch_ = 100;
  SetDebugMode(true);
  StartSim();
  SetFaults("--only upload --delay-ms 300");
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage(end, 3));
  const auto asked = std::chrono::steady_clock::now();
  StopWorker();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(seconds,
            30.0);  // an upload's answer and a loaded machine, where the backlog would take minutes

  // Session after session, each starting where the one before ended, its
  // debug lines (the query from its LEID, an event line per record) inside.
  const std::vector<std::string> lines = MessagesFrom(DbOk());
  int64_t leid = 0;
  size_t sessions = 0;
  for (size_t i = 1; i < lines.size();) {
    ASSERT_EQ(lines[i], start(leid)) << JournalText();
    ASSERT_LT(i + 1, lines.size());
    EXPECT_TRUE(lines[i + 1].starts_with("[ExExportThread][DEBUG]select from FB_EVN where id>" +
                                         std::to_string(leid) + " and "))
        << lines[i + 1];
    size_t events = 0;
    for (i += 2; i < lines.size() && lines[i].find("[INFO]") == std::string::npos &&
                 lines[i].find("[ERROR]") == std::string::npos;
         ++i)
      events += lines[i].starts_with("[ExExportThread][DEBUG]eventID=");
    EXPECT_EQ(events, 100u);
    ASSERT_LT(i, lines.size()) << JournalText();
    if (lines[i] != end) break;  // the stop may end the upload under way
    ++sessions;
    leid += 100;
    ++i;
  }
  EXPECT_GE(sessions, 3u);
  EXPECT_LE(Uploads().size(), sessions + 1);

  // The next start goes on from the server's last event.
  SetDebugMode(false);
  SetFaults("--delay-ms 0");
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage(start(30000)));
  StopWorker();
  EXPECT_EQ(LastEventRequests(), 2u);
  std::vector<int64_t> sent;
  for (const std::string& upload : Uploads()) {
    nlohmann::json body = nlohmann::json::parse(upload);
    for (auto& record : body["d"]) sent.push_back(record["i"]);
  }
  std::vector<int64_t> once(sent);
  std::sort(once.begin(), once.end());
  once.erase(std::unique(once.begin(), once.end()), once.end());
  ASSERT_EQ(once.size(), 30000u);
  EXPECT_EQ(once.front(), 1);
  EXPECT_EQ(once.back(), 30000);
  // Sent twice at most: the upload that a stop ended before its answer.
  EXPECT_LE(sent.size() - once.size(), sessions < Uploads().size() ? 100u : 0u);
  std::ifstream stored(events_file_);
  size_t stored_lines = 0;
  for (std::string line; std::getline(stored, line);) ++stored_lines;
  EXPECT_EQ(stored_lines, 30000u);
}

// An event committed during the settle wait below the settled id goes out in
// that session; one above it waits for the next. Chained batches keep the
// settled id: one wait for the three of them.
TEST_F(ExportWorkerTest, SettleTime) {
  SetDebugMode(true);
  Sql(kSeed);
  std::string events;
  for (int id : {1, 2, 3, 5, 6, 7, 8, 9, 10})
    events += "INSERT INTO fb_evn VALUES (" + std::to_string(id) +
              ", '2026-12-13 08:00:00', 3, 0, 'ABCD00000AC0', NULL, 'K');\n";
  Sql(events);
  StartSim();
  settle_ = 10;
  batch_ = 4;
  clock_.HoldAfter(5);  // inside the wait
  StartWorker(1);
  ASSERT_TRUE(clock_.WaitBlocked());
  EXPECT_EQ(Count(Messages(), kStartLeid0), 0u) << JournalText();
  EXPECT_TRUE(Uploads().empty());
  // Id 4 was taken before 10 and commits only now; 11 comes after the read.
  Sql(R"(
INSERT INTO fb_evn VALUES (4, '2026-12-13 08:00:00', 5, 0, 'ABCD00000AC0', NULL, 'K');
INSERT INTO fb_evn VALUES (11, '2026-12-13 08:00:00', 3, 0, 'ABCD00000AC0', NULL, 'K');
)");
  // The wait ends 10 s after it began, whatever the clock says meanwhile.
  clock_.Jump(3600);
  clock_.HoldAfter(5.5);
  ASSERT_TRUE(clock_.WaitBlocked());
  auto plain = PlainMessagesFrom(DbOk());
  const std::vector<std::string> chain = {
      kStartLeid0,
      "[ExExportThread][INFO]End session. Events sent:4",
      "[ExExportThread][INFO]Start session (LEID=4)",
      "[ExExportThread][INFO]End session. Events sent:4",
      "[ExExportThread][INFO]Start session (LEID=8)",
      "[ExExportThread][INFO]End session. Events sent:2",
  };
  EXPECT_EQ(std::vector<std::string>(plain.begin() + 1, plain.end()), chain) << JournalText();
  EXPECT_EQ(Count(Messages(), "[ExExportThread][DEBUG]events settled up to id=10"), 3u);
  auto ids = [this] {
    std::vector<int64_t> list;
    for (const auto& upload : Uploads()) {
      nlohmann::json body = nlohmann::json::parse(upload);
      for (auto& record : body["d"]) list.push_back(record["i"]);
    }
    return list;
  };
  EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // The next session, after the interval and a wait of its own, sends 11.
  clock_.Release();
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:1"));
  StopWorker();
  // One wait for it (later sessions, with nothing new, may follow meanwhile).
  const auto all = Messages();
  EXPECT_EQ(std::count(all.begin(),
                       std::find(all.begin(), all.end(),
                                 "[ExExportThread][INFO]End session. Events sent:1"),
                       "[ExExportThread][DEBUG]events settled up to id=11"),
            1);
  EXPECT_EQ(ids().back(), 11);
}

TEST_F(ExportWorkerTest, GarbageOnlySessionsMoveTheLeidWithoutAsking) {
  Sql(kSeed);
  Sql(R"(
INSERT INTO fb_evn VALUES (1, '2026-12-13 07:00:00', 1, 0, 'ABCD00000AC0', NULL, '01');
INSERT INTO fb_evn VALUES (2, '2026-12-13 07:00:00', 4, 0, 'ABCD00000AC1', NULL, '02');
INSERT INTO fb_evn VALUES (3, '2026-12-13 07:00:00', 3, 2, 'AB', NULL, '03');
)");
  StartSim();
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]Start session (LEID=3)"));
  clock_.HoldAfter(0);
  ASSERT_TRUE(clock_.WaitBlocked());
  Sql(R"(
INSERT INTO fb_evn VALUES (4, '2026-12-13 07:00:00', 7, 0, 'ABCD00000AC0', NULL, '04');
INSERT INTO fb_evn VALUES (5, '2026-12-13 07:00:00', 3, 0, 'ABCD00000AC0', NULL, '05');
)");
  clock_.Release();
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:1"));
  StopWorker();
  EXPECT_EQ(LastEventRequests(), 1u);
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_NE(Uploads()[0].find(R"("d":[{"i":5,"type":1,)"), std::string::npos) << Uploads()[0];
  auto from = MessagesFrom(kStartLeid0);
  ASSERT_GE(from.size(), 2u);
  EXPECT_EQ(from[1], "[ExExportThread][INFO]End session. Events sent:0");
}

TEST_F(ExportWorkerTest, EmptySchemeIsReportedUntilItFillsUp) {
  Sql(R"(
INSERT INTO fb_odo (id, name, flag1) VALUES (1, 'Main', 0);
INSERT INTO fb_odo2 (ob, kont) VALUES (1, 'ABCD00000AC0');
INSERT INTO fb_dvs (id, name, vor) VALUES ('ABCD00000AC0', 'Gate 1', 0);
)");
  Sql(kEvents);
  const std::string empty =
      "[ExExportThread][ERROR]Access scheme not found or access scheme is empty";
  StartSim();
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage(empty, 3));
  clock_.HoldAfter(0);
  ASSERT_TRUE(clock_.WaitBlocked());
  // The start line, then that error alone, once per pause.
  size_t errors = Count(Messages(), empty);
  EXPECT_EQ(Messages().size(), 1 + errors) << JournalText();
  EXPECT_TRUE(Requests().empty());
  Sql("UPDATE fb_odo SET flag1 = 1 WHERE id = 1;");
  clock_.Release();
  // Only the door ABCD00000AC0 is in this scheme.
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:1"));
  StopWorker();
  auto messages = Messages();
  std::vector<std::string> tail(messages.begin() + errors, messages.begin() + errors + 3);
  EXPECT_EQ(tail, (std::vector<std::string>{empty, DbOk(), kStartLeid0}));
}

TEST_F(ExportWorkerTest, IntervalAndAClockSetBack) {
  Sql(kSeed);
  Sql(kEvents);
  StartSim();
  // The first session comes at once, in the first pass (its 100 ms step).
  clock_.HoldAfter(0.1 + 299);
  StartWorker(5);
  ASSERT_TRUE(WaitForMessage(kEndSeed));
  ASSERT_TRUE(clock_.WaitBlocked());
  const std::string start = "[ExExportThread][INFO]Start session (LEID=1520)";
  EXPECT_EQ(Count(Messages(), start), 0u);
  clock_.HoldAfter(7);  // 306 s after the first session
  ASSERT_TRUE(clock_.WaitBlocked());
  EXPECT_EQ(Count(Messages(), start), 1u);
  // Two minutes later the clock goes back an hour: 58 minutes count as passed.
  clock_.HoldAfter(114);
  ASSERT_TRUE(clock_.WaitBlocked());
  EXPECT_EQ(Count(Messages(), start), 1u);
  clock_.Jump(-3600);
  clock_.HoldAfter(1);
  ASSERT_TRUE(clock_.WaitBlocked());
  EXPECT_EQ(Count(Messages(), start), 2u);
  StopWorker();
}

TEST_F(ExportWorkerTest, ServerDownThenBack) {
  Sql(kSeed);
  Sql(kEvents);
  StartSim();
  int port = sim_->Port();
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage(kEndSeed));
  clock_.HoldAfter(0);
  ASSERT_TRUE(clock_.WaitBlocked());
  sim_.reset();  // the server goes away
  Sql(R"(
INSERT INTO fb_evn VALUES (1521, '2026-12-13 09:00:00', 3, 0, 'ABCD00000AC0', NULL, 'A');
INSERT INTO fb_evn VALUES (1522, '2026-12-13 09:00:00', 5, 0, 'ABCD00000AC0', NULL, 'B');
)");
  clock_.HoldAfter(70);  // the next session is due 60 s after the first
  const std::string failed =
      "[ExExportThread][ERROR]Export HTTP-request ResultCode=500 (connection refused)";
  ASSERT_TRUE(WaitForMessage(failed));
  ASSERT_TRUE(clock_.WaitBlocked());  // inside the error pause
  StartSim(port);                     // back, with the events it kept
  clock_.Release();
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:2"));
  StopWorker();
  auto from = MessagesFromSessionOf(failed);
  ASSERT_GE(from.size(), 4u) << JournalText();
  EXPECT_EQ(from[0], "[ExExportThread][INFO]Start session (LEID=1520)");
  EXPECT_EQ(from[1], failed);
  EXPECT_EQ(from[2], "[ExExportThread][INFO]Start session (LEID=1520)");
  EXPECT_EQ(from[3], "[ExExportThread][INFO]End session. Events sent:2");
  // The restarted server was asked first, then got the two new events.
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].first, "last-event");
  EXPECT_NE(requests[1].second.find(R"("d":[{"i":1521,)"), std::string::npos);
  EXPECT_NE(requests[1].second.find(R"({"i":1522,)"), std::string::npos);
}

TEST_F(ExportWorkerTest, DatabaseLinkBreaksBeforeTheEventsAreRead) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  Sql(kSeed);
  Sql(kEvents);
  db_.reset();  // the server opens the file from now on
  testing::TcpForwarder forwarder;
  db::Connection through_server(db::testing::ServerSettings(folder_->Path() + "/cbase.fdb"));
  through_server.Open();
  StartSim();
  std::string db_name = "127.0.0.1/" + std::to_string(forwarder.Port()) + ":" + folder_->Path();
  StartWorker(1, db_name);
  ASSERT_TRUE(WaitForMessage(kEndSeed));
  clock_.HoldAfter(0);
  ASSERT_TRUE(clock_.WaitBlocked());
  db::RunScript(through_server,
                "INSERT INTO fb_evn VALUES (1521, '2026-12-13 09:00:00', 3, 0, "
                "'ABCD00000AC0', NULL, 'A');");
  forwarder.Stop();  // the link breaks and comes back at once
  forwarder.Start();
  clock_.Release();
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:1"));
  StopWorker();
  auto from = MessagesFromSessionOf("[ExExportThread][ERROR]");
  ASSERT_GE(from.size(), 5u) << JournalText();
  EXPECT_EQ(from[0], "[ExExportThread][INFO]Start session (LEID=1520)");
  EXPECT_EQ(from[1].rfind("[ExExportThread][ERROR]", 0), 0u);
  EXPECT_EQ(from[1].find("DB:"), std::string::npos);  // a statement failure, not a connect error
  EXPECT_EQ(from[2], kDbOk + db_name + kMainFile);
  EXPECT_EQ(from[3], "[ExExportThread][INFO]Start session (LEID=1520)");
  EXPECT_EQ(from[4], "[ExExportThread][INFO]End session. Events sent:1");
  EXPECT_EQ(LastEventRequests(), 2u);  // asked again after the failure
}

// A dump that cannot be written: before the upload it fails the upload; of a
// reply it is not reported.
TEST_F(ExportWorkerTest, DumpsThatCannotBeWritten) {
  SetDebugMode(true);
  Sql(kSeed);
  Sql(kEvents);
  struct Case {
    std::string blocked, faults;
    std::vector<std::string> lines;  // the first INFO and ERROR lines after "DB connection"
  } cases[] = {
      {"rx_",
       "--only last-event --answer-i -1",
       {"[ExExportThread][INFO]Start session", "[ExExportThread][ERROR]Unknown LEID"}},
      {"rx_",
       "--only upload --answer-i -1",
       {kStartLeid0, kEndSeed, "[ExExportThread][INFO]Start session (LEID=1520)"}},
      {"tx_", "", {kStartLeid0, "[ExExportThread][ERROR]Cannot open file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked + " " + c.faults);
    fs::remove_all(journal_);
    fs::create_directories(journal_);
    fs::remove(events_file_);
    BlockDumps(c.blocked);
    SetFaults(c.faults);
    StartSim();
    StartWorker(1);
    ASSERT_TRUE(WaitUntil([&] { return LastEventRequests() >= 2; })) << JournalText();
    StopWorker();
    auto plain = PlainMessagesFrom(DbOk());
    ASSERT_GT(plain.size(), c.lines.size()) << JournalText();
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // The dump's own message names the file; only its start is fixed.
      bool prefix = c.lines[i].ends_with("Cannot open file");
      EXPECT_EQ(prefix ? plain[i + 1].substr(0, c.lines[i].size()) : plain[i + 1], c.lines[i])
          << JournalText();
    }
    if (c.blocked == "tx_") {
      EXPECT_TRUE(Uploads().empty());
    }
  }
}

TEST_F(ExportWorkerTest, AJournalThatCannotBeWrittenDoesNotEndTheWorker) {
  Sql(kSeed);
  Sql(kEvents);
  StartSim();
  StartWorker(1);
  ASSERT_TRUE(WaitForMessage(kEndSeed));
  clock_.HoldAfter(0);
  ASSERT_TRUE(clock_.WaitBlocked());
  // A folder in the journal's place makes every entry fail.
  fs::rename(journal_ + "orlenbridge.log", journal_ + "before.log");
  fs::create_directories(journal_ + "orlenbridge.log");
  Sql("INSERT INTO fb_evn VALUES (1521, '2026-12-13 09:00:00', 3, 0, 'ABCD00000AC0', NULL, 'A');");
  clock_.Release();
  clock_.HoldAfter(600);  // ten sessions' worth of passes
  ASSERT_TRUE(clock_.WaitBlocked());
  fs::remove(journal_ + "orlenbridge.log");
  clock_.Release();
  ASSERT_TRUE(WaitForMessage("[ExExportThread][INFO]End session. Events sent:1"));
  StopWorker();
  EXPECT_EQ(Uploads().size(), 2u);
}

// The database's "=" ignores trailing blanks, so the filter passes an event of
// "ABCD00000AC0 " as one of door ABCD00000AC0; letter case it does not ignore.
TEST_F(ExportWorkerTest, DeviceIdWithATrailingBlankIsItsDoorsEvent) {
  Sql(kSeed);
  Sql("INSERT INTO fb_evn VALUES (1601, '2026-12-13 07:00:00', 3, 0, 'ABCD00000AC0 ', NULL, "
      "'01');\n"
      "INSERT INTO fb_evn VALUES (1602, '2026-12-13 07:01:00', 3, 0, 'abcd00000ac0', NULL, "
      "'02');\n");
  db::Transaction transaction(*db_);
  db::Query query(transaction);
  AccessScheme scheme;
  ASSERT_EQ(LoadAccessScheme(query, scheme), 4u);
  UploadBody body("L0042", 3);
  const Collected collected = CollectEvents(query, scheme, 0, body, {});
  EXPECT_EQ(collected.next_leid, 1601);
  EXPECT_EQ(collected.records, 1);
  EXPECT_EQ(body.Finish(),
            R"({"l":"L0042","z":3,"d":[{"i":1601,"type":1,"reason":0,"ap":2752,"e":"",)"
            R"("t":1797145200,"d":1,"ntd":"Gate 1","keyHex":"01"}]})");
}

// The settle read finds the highest id of any door after the LEID, however
// sparse the ids, and does not see an event that is not committed yet.
TEST_F(ExportWorkerTest, HighestEventIdAfterTheLeid) {
  Sql("INSERT INTO fb_evn VALUES (3, '2026-12-13 07:00:00', 3, 0, 'X', NULL, '01');\n"
      "INSERT INTO fb_evn VALUES (17, '2026-12-13 07:00:00', 3, 0, 'Y', NULL, '01');\n"
      "INSERT INTO fb_evn VALUES (1000000000000, '2026-12-13 07:00:00', 3, 0, 'X', NULL, "
      "'01');\n");
  struct Case {
    int64_t leid, highest;
  } cases[] = {
      {-1, 1000000000000},
      {0, 1000000000000},
      {16, 1000000000000},
      {999999999999, 1000000000000},
      {1000000000000, 1000000000000},
      {1000000000001, 1000000000001},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
  };
  db::Transaction pending_transaction(*db_);
  db::Query pending(pending_transaction);
  pending.SetSql(
      "EXECUTE BLOCK RETURNS (n INTEGER) AS BEGIN INSERT INTO fb_evn VALUES "
      "(2000000000000, '2026-12-13 07:00:00', 3, 0, 'X', NULL, '01'); n = 1; SUSPEND; END");
  pending.Open();  // inserted, not committed
  ASSERT_TRUE(pending.Next());

  db::Transaction transaction(*db_, db::Isolation::kSnapshot);
  db::Query query(transaction);
  for (const Case& c : cases) EXPECT_EQ(HighestEventId(query, c.leid), c.highest) << c.leid;
  pending.Close();
  pending_transaction.Commit();
  transaction.Commit();
  EXPECT_EQ(HighestEventId(query, 0), 2000000000000);
}

}  // namespace
}  // namespace orlen
