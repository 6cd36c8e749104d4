// The exchange server misbehaving, each way on an installation of its own
// (database through the Firebird server, simulator and service as real
// processes), all at once so that the 31 s error pauses overlap. For each
// fault: the service starts while it is on, so that the import and the
// last-event request meet it; then only the upload meets it; then the server
// behaves again. Each step must give the log lines the system specifies, the
// service must keep running, and once the server behaves every exported event
// must be there.
//
// Then a reply trickled in, the headers at once and then a byte every 3 s,
// which a server or a proxy can keep up for as long as it likes: a stop while
// the import's reply or an upload's reply trickles must end the service at
// once, the session failed with its usual line and "Service STOPPED" last.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "service/db/test_support.h"
#include "tests/faults/fault_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/site.h"

namespace orlen::faults {
namespace {

using namespace std::chrono_literals;

constexpr int kUploadEvents = 20;  // added before the upload meets the fault

struct ExchangeFault {
  const char* name;
  const char* faults;  // simulator fault options; "" for a server that is down
  // Messages (line beginnings) each kind of request must give while the
  // fault is on, in this order.
  Rows import_lines;
  Rows last_event_lines;
  Rows upload_lines;
};

const char kImportError[] = "[ExImportThread][ERROR]";
const char kExportError[] = "[ExExportThread][ERROR]";

const ExchangeFault kFaults[] = {
    {"down",
     "",
     {"[ExImportThread][ERROR]Http ResultCode=500"},
     {"[ExExportThread][ERROR]LEID HTTP-request ResultCode=500"},
     {"[ExExportThread][ERROR]Export HTTP-request ResultCode=500"}},
    {"late",
     "--delay-ms 6000",
     {"[ExImportThread][ERROR]Http ResultCode=500"},
     {"[ExExportThread][ERROR]LEID HTTP-request ResultCode=500"},
     {"[ExExportThread][ERROR]Export HTTP-request ResultCode=500"}},
    {"garbage",
     "--garbage",
     {"[ExImportThread][ERROR]JSON format error"},
     {"[ExExportThread][ERROR]LEID HTTP-request JSON format error"},
     {"[ExExportThread][ERROR]Export HTTP-request JSON format error"}},
    {"non_object",
     "--non-object",
     {"[ExImportThread][ERROR]JSON reply is not an object but array"},
     {"[ExExportThread][INFO]Start session", "[ExExportThread][ERROR]Unknown LEID"},
     {"[ExExportThread][INFO]End session. Events sent:"}},
    {"html_500",
     "--status 500 --html",
     {"[ExImportThread][ERROR]JSON format error"},
     {"[ExExportThread][INFO]Start session", "[ExExportThread][ERROR]Unknown LEID"},
     {"[ExExportThread][INFO]End session. Events sent:"}},
    {"closed_halfway",
     "--close-mid-body",
     {"[ExImportThread][ERROR]Http ResultCode=200"},
     {"[ExExportThread][ERROR]LEID HTTP-request ResultCode=200"},
     {"[ExExportThread][ERROR]Export HTTP-request ResultCode=200"}},
    {"body_40_mib",
     "--big-body-mb 40",
     {"[ExImportThread][ERROR]Http ResultCode=200 (reply larger than 32 MiB)"},
     {"[ExExportThread][ERROR]LEID HTTP-request ResultCode=200 (reply larger than 32 MiB)"},
     {"[ExExportThread][ERROR]Export HTTP-request ResultCode=200 (reply larger than 32 MiB)"}},
};

// Whether `lines` appear in this order in `journal` from position `from` on;
// `where` is set to the position after the last of them.
bool InOrder(const Rows& journal, size_t from, const Rows& lines, size_t* where = nullptr) {
  size_t at = from;
  for (const std::string& line : lines) {
    while (at < journal.size() && !journal[at].starts_with(line)) ++at;
    if (at == journal.size()) return false;
    ++at;
  }
  if (where != nullptr) *where = at;
  return true;
}

size_t Count(const Rows& journal, size_t from, const std::string& prefix) {
  return std::count_if(journal.begin() + std::min(from, journal.size()), journal.end(),
                       [&](const std::string& m) { return m.starts_with(prefix); });
}

// Held while a program file is copied or a program started: a program that
// another thread's child still holds open for writing cannot be started
// ("text file busy").
std::mutex g_programs;

class FaultRun {
 public:
  explicit FaultRun(const ExchangeFault& fault)
      : fault_(fault), site_(std::string("xfault-") + fault.name) {}

  void Run() {
    SCOPED_TRACE(fault_.name);
    const bool down = std::string(fault_.faults).empty();
    SetFaults(down ? "--delay-ms 0" : fault_.faults);
    StartSimulator({});
    port_ = site_.SimulatorPort();
    if (down) {
      site_.Simulator()->Signal(SIGKILL);
      site_.Simulator()->Wait(10s);
    }
    demo::ServiceSettings settings;
    settings.import_interval = 0;
    settings.export_interval = 0;
    settings.debug = false;
    Database database(site_.DatabaseFolder() + "/cbase.fdb");
    {
      std::lock_guard lock(g_programs);
      site_.InstallService(settings);
      site_.StartService();
    }

    // 1. The import and the last-event request meet the fault.
    ASSERT_TRUE(WaitForLines(0, fault_.import_lines, 60s));
    ASSERT_TRUE(WaitForLines(0, fault_.last_event_lines, 60s));

    // 2. Only the upload meets it.
    const size_t upload_from = site_.Journal().size();
    if (down) {
      // The server goes away while it holds the upload.
      SetFaults("--only upload --delay-ms 4000");
      RestartSimulator();
    } else {
      SetFaults(std::string("--only upload ") + fault_.faults);
    }
    const int64_t uploads_before = ReadAnswerLog(AnswerLogFile()).uploads;
    AddEvents(database, kUploadEvents);
    if (down) {
      ASSERT_TRUE(
          WaitUntil([&] { return ReadAnswerLog(AnswerLogFile()).uploads > uploads_before; }, 60s));
      site_.Simulator()->Signal(SIGKILL);
      site_.Simulator()->Wait(10s);
    }
    ASSERT_TRUE(WaitForLines(upload_from, fault_.upload_lines, 60s));
    if (fault_.upload_lines[0].find("[ERROR]") == std::string::npos) {
      // A reply that holds no usable object ends the session as usual.
      EXPECT_EQ(Count(site_.Journal(), upload_from, kExportError), 0u) << Journal();
    }

    // 3. The server behaves again: more events, and every one arrives.
    const size_t healthy_from = site_.Journal().size();
    SetFaults("--delay-ms 0");
    if (down) RestartSimulator();
    AddEvents(database, kUploadEvents);
    const std::set<int64_t> exported = ExportedEventIds(database);
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::multiset<int64_t> received = ReceivedEventIds(site_.EventsFile());
          return std::set<int64_t>(received.begin(), received.end()) == exported;
        },
        60s))
        << Journal();
    EXPECT_TRUE(WaitForLines(
        healthy_from,
        {"[ExImportThread][INFO]End session #", "[ExExportThread][INFO]End session. Events sent:"},
        60s));
    const std::multiset<int64_t> received = ReceivedEventIds(site_.EventsFile());
    EXPECT_EQ(received.size(), exported.size()) << "an event stored twice";

    // A request that failed was not tried again at once: one error line per
    // error pause (about 31 s) at most; a big body is no error at all.
    const Rows journal = site_.Journal();
    const bool quiet = fault_.import_lines[0].find("[ERROR]") == std::string::npos;
    EXPECT_LE(Count(journal, 0, kImportError), quiet ? 0u : 3u) << Journal();
    EXPECT_LE(Count(journal, 0, kExportError), quiet ? 0u : 4u) << Journal();

    // What the fault gave, for the record (docs/reliability.md).
    std::map<std::string, int> errors;
    for (const std::string& m : journal)
      if (m.find("[ERROR]") != std::string::npos) ++errors[m];
    std::string summary = std::string(fault_.name) + ":";
    for (const auto& [line, times] : errors)
      summary += " " + line + " x" + std::to_string(times) + ";";
    std::printf("%s\n", summary.c_str());

    // No crash: the service ran throughout and stops in order.
    ASSERT_TRUE(site_.Service()->Running());
    EXPECT_EQ(site_.StopService(), 0);
    const Rows last = site_.Journal();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "[Main][INFO]Service STOPPED");
  }

 private:
  std::string Control() const { return site_.Root() + "/exchange/control"; }
  std::string AnswerLogFile() const { return site_.Root() + "/exchange/answers.log"; }
  void SetFaults(const std::string& faults) { testing::WriteFile(Control(), faults); }

  void StartSimulator(std::vector<std::string> args) {
    args.insert(args.end(), {"--control", Control(), "--answer-log", AnswerLogFile()});
    std::lock_guard lock(g_programs);
    site_.StartSimulator(args);
  }
  void RestartSimulator() { StartSimulator({"--port", std::to_string(port_)}); }

  // Waits until `lines` appear in order after position `from`, each matched
  // line also separately visible for the failure message.
  bool WaitForLines(size_t from, const Rows& lines, std::chrono::seconds limit) {
    const bool seen = site_.WaitForJournal(
        [&](const Rows& journal) { return InOrder(journal, from, lines); }, limit);
    if (!seen) ADD_FAILURE() << "no " << ::testing::PrintToString(lines) << "\n" << Journal();
    return seen;
  }

  std::string Journal() const {
    std::string text;
    for (const std::string& m : site_.Journal()) text += m + "\n";
    return text;
  }

  const ExchangeFault& fault_;
  e2e::Site site_;
  int port_ = 0;
};

TEST(ExchangeFaults, EachFaultLogsItsLinesAndWorkResumes) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  std::vector<std::thread> runs;
  for (const ExchangeFault& fault : kFaults) {
    runs.emplace_back([&fault] {
      try {
        FaultRun(fault).Run();
      } catch (const std::exception& e) {
        ADD_FAILURE() << fault.name << ": " << e.what();
      }
    });
  }
  for (std::thread& run : runs) run.join();
}

struct TrickleCase {
  const char* name;
  const char* faults;  // simulator fault options
  const char* failed;  // the line of the session the stop ends
};

const TrickleCase kTrickles[] = {
    {"import", "--only import --trickle-ms 3000 --trickle-bytes 1",
     "[ExImportThread][ERROR]Http ResultCode=200"},
    {"upload", "--only upload --trickle-ms 3000 --trickle-bytes 1",
     "[ExExportThread][ERROR]Export HTTP-request ResultCode=200"},
};

void StopWhileTheReplyTrickles(const TrickleCase& c) {
  SCOPED_TRACE(c.name);
  e2e::Site site(std::string("xtrickle-") + c.name);
  const std::string control = site.Root() + "/exchange/control";
  const std::string answers = site.Root() + "/exchange/answers.log";
  testing::WriteFile(control, c.faults);
  Database database(site.DatabaseFolder() + "/cbase.fdb");
  AddEvents(database, kUploadEvents);
  demo::ServiceSettings settings;  // the first sessions at once
  settings.export_settle = 0;
  settings.debug = false;
  {
    std::lock_guard lock(g_programs);
    site.StartSimulator({"--control", control, "--answer-log", answers});
    site.InstallService(settings);
    site.StartService();
  }
  // The reply has begun (the simulator logs a request as it starts its
  // answer) and a byte of its body has come.
  const std::string kind = c.name;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const AnswerLog log = ReadAnswerLog(answers);
        return kind == "import" ? log.imports > 0 : log.uploads > 0;
      },
      60s));
  std::this_thread::sleep_for(3500ms);

  const auto asked = std::chrono::steady_clock::now();
  const std::optional<int> status = site.StopService(20s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_TRUE(status.has_value()) << "still running 20 s after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_LE(seconds, 10.0);  // the request would go on for minutes
  const Rows journal = site.Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), "[Main][INFO]Service STOPPED");
  EXPECT_EQ(Count(journal, 0, c.failed), 1u);
  std::printf("%s: stopped %.2f s after SIGTERM\n", c.name, seconds);
}

TEST(ExchangeFaults, StopWhileTheReplyTricklesEndsTheServiceAtOnce) {
  if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
  std::vector<std::thread> runs;
  for (const TrickleCase& c : kTrickles) {
    runs.emplace_back([&c] {
      try {
        StopWhileTheReplyTrickles(c);
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
      }
    });
  }
  for (std::thread& run : runs) run.join();
}

}  // namespace
}  // namespace orlen::faults
