// The service killed (SIGKILL) 30 times at random moments while it imports
// 2,000 users with their keys and exports 100,000 events, and started again
// each time, as a service manager would. The user list switches between two
// versions (users removed, renamed, moved to another division, keys moved,
// dropped and added, users added), so that kills also land in changes and
// removals; the exchange server answers uploads after a second, so that kills
// also land between an upload and its answer.
//
// At the end the database must have converged to the reply (fb_usr and the
// owned fb_key rows as it asks, and a further session changes nothing) and
// the exchange server must hold every exported event, with an event sent
// twice only where the server had not acknowledged it. The import commits
// what it does for one user as a whole, so no kill may leave an owned key
// without its history row, schedule row or latest change notice, nor a key
// that the installation gave up without its removal notice: the test counts
// both (docs/reliability.md).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include "service/db/test_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;

constexpr int kKills = 30;
constexpr int kUsers = 2000;
constexpr int kEventsAtStart = 50000;
constexpr int kEventsPerRun = 1667;  // 50,000 + 30 x 1,667 = 100,010 exported events
constexpr int kShortestRunMs = 300;
constexpr int kLongestRunMs = 2500;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ";") + part;
  return text;
}

// The second list: of the users numbered n, those with n mod 20 = 0 removed,
// n mod 15 = 1 renamed, n mod 40 = 5 in another division, n mod 25 = 2 giving
// their last key to the next user, n mod 30 = 3 losing their first key (when
// they have two or more), and 100 new users.
std::vector<ReplyUser> ChangedUsers(const std::vector<ReplyUser>& first) {
  std::vector<ReplyUser> users = first;
  for (size_t i = 0; i < users.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    ReplyUser& u = users[i];
    if (n % 15 == 1) u.n = Split(u.n, ' ')[0] + " Григорий " + Split(u.n, ' ')[2];
    if (n % 40 == 5) u.c = "Цех 2";
    std::vector<std::string> keys = Split(u.k, ';');
    if (n % 30 == 3 && keys.size() >= 2) keys.erase(keys.begin());
    if (n % 25 == 2 && i + 1 < users.size() && (n + 1) % 20 != 0 && keys.size() >= 2) {
      users[i + 1].k += ";" + keys.back();
      keys.pop_back();
    }
    u.k = Join(keys);
  }
  std::vector<ReplyUser> kept;
  for (size_t i = 0; i < users.size(); ++i)
    if ((i + 1) % 20 != 0) kept.push_back(users[i]);
  for (const ReplyUser& added : MakeUsers(100, 5001)) kept.push_back(added);
  return kept;
}

TEST(KilledProcess, ThirtyKillsWhileImportingAndExporting) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  e2e::Site site("kills");
  const std::vector<ReplyUser> first = MakeUsers(kUsers);
  const std::vector<ReplyUser> second = ChangedUsers(first);
  site.WriteUsers(ReplyJson(first));
  const std::string answers = site.Root() + "/exchange/answers.log";
  const std::string control = site.Root() + "/exchange/control";
  testing::WriteFile(control, "--only upload --delay-ms 1000");
  site.StartSimulator({"--answer-log", answers, "--control", control});
  demo::ServiceSettings settings;
  settings.import_interval = 0;
  settings.export_interval = 0;
  settings.debug = false;
  // The runs last 0.3 to 2.5 s, less than the settle time, and the events are
  // committed in id order: without the wait the kills meet the export's
  // collection and uploads, as they should.
  settings.export_settle = 0;
  site.InstallService(settings);
  Database database(site.DatabaseFolder() + "/cbase.fdb");
  AddEvents(database, kEventsAtStart);
  RecordOwnedKeys(database);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> run_ms(kShortestRunMs, kLongestRunMs);
  std::printf("seed %u\n", seed);
  const std::string owned = "SELECT count(*) FROM fb_usr WHERE dop4='Orlenbridge'";
  for (int kill = 1; kill <= kKills; ++kill) {
    // The first list for kills 1 to 10 and 21 to 25, the second for the others.
    if (kill == 11 || kill == 26) site.WriteUsers(ReplyJson(second));
    if (kill == 21) site.WriteUsers(ReplyJson(first));
    AddEvents(database, kEventsPerRun);
    site.StartService();
    const int ms = run_ms(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ASSERT_TRUE(site.Service()->Running()) << "the service ended by itself before kill " << kill;
    site.Service()->Signal(SIGKILL);
    ASSERT_EQ(site.Service()->Wait(10s), 128 + SIGKILL);
    // Where the kill found each worker: its last line.
    const Rows journal = site.Journal();
    auto last = [&](const std::string& prefix) {
      for (auto line = journal.rbegin(); line != journal.rend(); ++line)
        if (line->starts_with(prefix)) return line->substr(prefix.size());
      return std::string("-");
    };
    std::printf(
        "kill %2d after %4d ms: %4lld owned users, %6zu events received; import: %s; "
        "export: %s\n",
        kill, ms, static_cast<long long>(database.Number(owned)),
        ReceivedEventIds(site.EventsFile()).size(), last("[ExImportThread]").c_str(),
        last("[ExExportThread]").c_str());
  }
  testing::WriteFile(control, "--delay-ms 0");

  // One more start, left to finish.
  site.StartService();
  const Rows users = ExpectedUsers(second);
  const Rows keys = ExpectedKeys(second);
  const std::set<int64_t> exported = ExportedEventIds(database);
  ASSERT_EQ(exported.size(), static_cast<size_t>(kEventsAtStart + kKills * kEventsPerRun + 5));
  auto received_all = [&] {
    const std::multiset<int64_t> received = ReceivedEventIds(site.EventsFile());
    return std::set<int64_t>(received.begin(), received.end()) == exported;
  };
  const bool converged = WaitUntil(
      [&] {
        return OwnedUsers(database) == users && OwnedKeys(database) == keys && received_all();
      },
      240s);
  EXPECT_TRUE(converged);
  EXPECT_EQ(OwnedUsers(database), users);
  EXPECT_EQ(OwnedKeys(database), keys);
  const std::multiset<int64_t> received = ReceivedEventIds(site.EventsFile());
  EXPECT_EQ(std::set<int64_t>(received.begin(), received.end()), exported) << "events lost";
  EXPECT_EQ(received.size(), exported.size());
  const AnswerLog log = ReadAnswerLog(answers);
  EXPECT_EQ(log.unexplained_resends, 0) << "events sent again that the server had acknowledged";

  // A further session changes nothing: no user counted, no row touched.
  auto state = [&] {
    Rows rows = database.Select(
        "SELECT k.id,k.guid,k.dn,k.gdate FROM fb_key k WHERE k.descr='Orlenbridge' ORDER BY k.id");
    for (const char* table : {"fb_usr", "fb_key_h", "fb_tdg", "fb_upd", "fb_pod"})
      rows.push_back(database.Select(std::string("SELECT count(*) FROM ") + table).at(0));
    return rows;
  };
  const Rows before = state();
  const size_t mark = site.Journal().size();
  static const std::regex end(
      R"(\[ExImportThread\]\[INFO\]End session #(\d+) \(add,delete,modify\) (\d+,\d+,\d+))");
  std::string counts;
  ASSERT_TRUE(site.WaitForJournal(
      [&](const Rows& journal) {
        // The end of a session that began after the mark.
        bool started = false;
        std::smatch m;
        for (size_t i = mark; i < journal.size(); ++i) {
          if (journal[i].starts_with("[ExImportThread][INFO]Start session #")) started = true;
          if (started && std::regex_match(journal[i], m, end)) {
            counts = m[2];
            return true;
          }
        }
        return false;
      },
      120s));
  EXPECT_EQ(counts, "0,0,0");
  EXPECT_EQ(state(), before);

  const KeyDefects defects = CountKeyDefects(database);
  const int64_t lost_unnoticed = LostKeysWithoutRemovalNotice(database);
  const int64_t ever_owned = database.Number("SELECT count(DISTINCT id) FROM test_owned_keys");
  std::printf(
      "kills survived: %d; users %zu, keys %zu as the reply asks; events exported %zu, "
      "received %zu, lost %zu; uploads %lld, records sent again %lld (unexplained %lld); "
      "owned keys without history row %lld, without schedule row %lld, without change notice "
      "%lld, any of these %lld; users whose key numbers have a gap %lld; keys owned at some "
      "point %lld, given up without a removal notice %lld\n",
      kKills, users.size(), keys.size(), exported.size(), received.size(),
      exported.size() - std::min(exported.size(), received.size()),
      static_cast<long long>(log.uploads), static_cast<long long>(log.Resent()),
      static_cast<long long>(log.unexplained_resends),
      static_cast<long long>(defects.without_history),
      static_cast<long long>(defects.without_schedule),
      static_cast<long long>(defects.without_notice), static_cast<long long>(defects.any),
      static_cast<long long>(defects.dn_gaps), static_cast<long long>(ever_owned),
      static_cast<long long>(lost_unnoticed));
  EXPECT_EQ(defects.any, 0) << "owned keys stored in part";
  EXPECT_EQ(lost_unnoticed, 0) << "keys given up without telling the controllers";
  EXPECT_EQ(defects.dn_gaps, 0);
  ASSERT_TRUE(site.Service()->Running());
  EXPECT_EQ(site.StopService(), 0);
}

}  // namespace
}  // namespace orlen::faults
