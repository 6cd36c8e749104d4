// The journal cannot be written while the service runs: the service runs as
// the unprivileged user "nobody" (root would ignore a read-only folder) and
// the write right is taken away from its program folder and its journal, then
// given back. The workers must keep running without asking the exchange
// server every 100 ms, resume logging when writing works again, and no thread
// may end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "service/db/test_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

size_t Threads(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++count;
  return count;
}

std::optional<size_t> Find(const Rows& journal, size_t from, const std::string& prefix) {
  for (size_t i = from; i < journal.size(); ++i)
    if (journal[i].starts_with(prefix)) return i;
  return std::nullopt;
}

TEST(JournalTrouble, NoWriteRightWhileTheServiceRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the service as nobody";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no /usr/bin/setpriv (util-linux)";
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  e2e::Site site("journal-trouble");
  const std::string control = site.Root() + "/exchange/control";
  const std::string answers = site.Root() + "/exchange/answers.log";
  testing::WriteFile(control, "--delay-ms 0");
  site.StartSimulator({"--control", control, "--answer-log", answers});
  demo::ServiceSettings settings;
  settings.import_interval = 0;
  settings.export_interval = 0;
  settings.debug = false;
  site.InstallService(settings);
  const std::string folder = site.ProgramFolder();
  // nobody reaches its program folder whatever the umask of this process.
  ASSERT_EQ(chmod(site.Root().c_str(), 0755), 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNogroup), 0) << entry.path();
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNogroup), 0);

  e2e::Process service({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        "--", folder + "orlenbridge_svc"},
                       site.Root() + "/service.out", site.Root() + "/service.err");
  ASSERT_TRUE(site.WaitForMessage("[ExImportThread][INFO]End session #1 ", 60s));
  ASSERT_TRUE(site.WaitForMessage("[ExExportThread][INFO]End session. Events sent:5", 60s));
  const size_t threads = Threads(service.Pid());

  // The server's replies hold no object: the upload leaves the LEID unknown,
  // the next last-event request gives "Unknown LEID" and the error pause.
  Database database(site.DatabaseFolder() + "/cbase.fdb");
  const size_t before_fault = site.Journal().size();
  testing::WriteFile(control, "--non-object");
  AddEvents(database, 20);
  ASSERT_TRUE(site.WaitForJournal(
      [&](const Rows& journal) {
        return Find(journal, before_fault, "[ExExportThread][ERROR]Unknown LEID").has_value();
      },
      60s));

  // No write right: the folder and the journal read-only.
  const std::string journal = folder + "orlenbridge.log";
  ASSERT_EQ(chmod(journal.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const int64_t asked_before = ReadAnswerLog(answers).last_event_answers;
  // Past the end of the error pause, when the worker asks again and cannot
  // write "Start session".
  std::this_thread::sleep_for(40s);
  const int64_t asked = ReadAnswerLog(answers).last_event_answers - asked_before;
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 2) << "the export asks the server again and again";
  EXPECT_TRUE(service.Running());
  EXPECT_EQ(Threads(service.Pid()), threads);

  // Writing works again: both workers log again, every event arrives.
  const size_t before_mend = site.Journal().size();
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(journal.c_str(), 0640), 0);
  testing::WriteFile(control, "--delay-ms 0");
  EXPECT_TRUE(site.WaitForJournal(
      [&](const Rows& lines) {
        return Find(lines, before_mend, "[ExImportThread][INFO]End session #") &&
               Find(lines, before_mend, "[ExExportThread][INFO]End session. Events sent:");
      },
      60s));
  const std::set<int64_t> exported = ExportedEventIds(database);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::multiset<int64_t> received = ReceivedEventIds(site.EventsFile());
        return std::set<int64_t>(received.begin(), received.end()) == exported;
      },
      60s));
  EXPECT_EQ(Threads(service.Pid()), threads);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(30s), 0);
  const Rows last = site.Journal();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), "[Main][INFO]Service STOPPED");
  std::printf("last-event requests while the journal could not be written (40 s): %lld\n",
              static_cast<long long>(asked));
}

}  // namespace
}  // namespace orlen::faults
