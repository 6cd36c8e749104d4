/*
 * Builds a whole scratch installation under one temporary folder: a database, the exchange
 * simulator, the installed service and the files they exchange. A test starts the simulator first,
 * because its port goes into the service's settings, then installs and starts the service. Results
 * are read back from outside the service: its journal, the simulator's events file, the service's
 * dump files and SQL on the database. The folder and the processes belong to the Site and go away
 * with it.
 */
#include "tests/support/site.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "service/db/test_support.h"
#include "tests/support/files.h"
#include "tests/support/http.h"
#include "tests/support/journal.h"
#include "tests/support/wait.h"

namespace orlen::e2e {

namespace fs = std::filesystem;
using testing::ReadFile;
using namespace std::chrono_literals;

namespace {

std::string Program(const std::string& name) {
  const char* bin = std::getenv("ORLEN_BIN");
  // Fails here with a clear message, where a guessed folder would only show up later as a program
  // that cannot be started.
  if (bin == nullptr) throw std::runtime_error("ORLEN_BIN is not set");
  return std::string(bin) + "/" + name;
}

// The lines of a text, without their line ends (CR LF or LF).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\r\n\r\nb" gives "a", "" and "b"; blank lines are kept, and a final line end adds no extra
  // entry.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// ---------------------------------------------------------------------------
// Site

Site::Site(const std::string& name)
    : root_((fs::temp_directory_path() / ("orlen-e2e-" + std::to_string(getpid()) + "-" + name))
                .string()) {
  // Process ids come round again, so a folder left by an earlier run may have this name. Two Sites
  // alive in one process need different names, or the second would delete the first one's files.
  fs::remove_all(root_);
  fs::create_directories(root_ + "/db");
  fs::create_directories(root_ + "/exchange");
  // Forced writes off: a scratch database needs no wait for the disk.
  demo::CreateDatabase(DatabaseFolder(), db::testing::ServerPassword(), false);
  // A copy, so that WriteUsers changes this site's users and leaves the demo data as it is.
  fs::copy_file(demo::DataFolder() + "/users.json", UsersFile());
}

Site::~Site() {
  // Users go before what they use: the connection and the service before the simulator, and all of
  // them before the folder that holds their files.
  connection_.reset();
  service_.reset();
  simulator_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string Site::DatabaseFolder() const {
  // A connection string and not a path: the host comes first, so file system calls must use root_
  // instead.
  return "localhost:" + root_ + "/db";
}

std::string Site::ProgramFolder() const {
  // The final slash matters, as callers append bare file names to this.
  return root_ + "/service/";
}

std::string Site::UsersFile() const {
  return root_ + "/exchange/users.json";
}

std::string Site::EventsFile() const {
  return root_ + "/exchange/events.jsonl";
}

void Site::StartSimulator(const std::vector<std::string>& extra_args, const std::string& program) {
  std::vector<std::string> argv{program.empty() ? Program("orlenbridge_exchange_sim") : program,
                                "--port",
                                "0",
                                "--users",
                                UsersFile(),
                                "--events",
                                EventsFile()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  const std::string out = root_ + "/exchange/sim.out";
  simulator_ = std::make_unique<Process>(argv, out, root_ + "/exchange/sim.err");
  // Its first line of output is the port it listens on.
  std::string text;
  testing::WaitUntil([&] {
    text = ReadFile(out);
    // A simulator that has ended will print no more, so the wait stops early and its error output
    // goes into the exception.
    return text.find('\n') != std::string::npos || !simulator_->Running();
  });
  if (const size_t eol = text.find('\n'); eol != std::string::npos) {
    simulator_port_ = std::stoi(text.substr(0, eol));
    return;
  }
  throw std::runtime_error("the exchange simulator did not start: " +
                           ReadFile(root_ + "/exchange/sim.err"));
}

demo::ServiceSettings Site::SiteSettings(demo::ServiceSettings settings) const {
  // These four fields replace whatever the caller set; the others pass through. The simulator must
  // already be running, since simulator_port_ is read here.
  settings.database = DatabaseFolder();
  settings.password = db::testing::ServerPassword();
  settings.exchange = "http://127.0.0.1:" + std::to_string(simulator_port_);
  // Each call picks a new port, so a test learns the one in use from the settings InstallService
  // returns.
  settings.stats_port = testing::FreePort();
  return settings;
}

demo::ServiceSettings Site::InstallService(demo::ServiceSettings settings) {
  settings = SiteSettings(settings);
  demo::InstallService(ProgramFolder(), std::getenv("ORLEN_BIN"), settings);
  return settings;
}

void Site::StartService(testing::ProcessOptions options) {
  // The new process starts before the assignment drops the former one, so call StopService first
  // when the two must not overlap. Unless options.append is set, the output files start afresh.
  service_ =
      std::make_unique<Process>(std::vector<std::string>{ProgramFolder() + "orlenbridge_svc"},
                                root_ + "/service.out", root_ + "/service.err", std::move(options));
}

std::optional<int> Site::StopService(std::chrono::seconds limit) {
  service_->Signal(SIGTERM);
  // Nothing comes back when the service outlasts the limit. It stays in service_, so a later call
  // or the destructor can still end it.
  return service_->Wait(limit);
}

int Site::AddEvents(int count, int every_ms) {
  Process generator({Program("orlenbridge_demo"), "events", DatabaseFolder(), "--count",
                     std::to_string(count), "--every-ms", std::to_string(every_ms)},
                    root_ + "/events.out", root_ + "/events.err");
  // -1 means it was still running after 60 s; the local Process then kills and reaps it on return.
  // The limit covers the whole run, so count and every_ms have to fit within it.
  return generator.Wait(60s).value_or(-1);
}

std::vector<std::string> Site::Journal() const {
  return testing::JournalMessages(ProgramFolder() + "orlenbridge.log");
}

bool Site::WaitForJournal(const std::function<bool(const std::vector<std::string>&)>& done,
                          std::chrono::seconds limit) {
  // Each try reads the journal again from its start, so done also sees messages written before
  // this call.
  return testing::WaitUntil([&] { return done(Journal()); }, limit);
}

bool Site::WaitForMessage(const std::string& prefix, std::chrono::seconds limit) {
  return WaitForJournal(
      [&](const std::vector<std::string>& journal) {
        // An old message with this prefix counts as well. The prefix has to begin with whatever
        // follows the time stamp's "]", a space included.
        return std::any_of(journal.begin(), journal.end(),
                           [&](const std::string& m) { return m.starts_with(prefix); });
      },
      limit);
}

std::vector<std::string> Site::Rows(const std::string& sql) {
  // Opened by the first query and kept for the later ones, so the database must exist but the
  // service need not run.
  if (!connection_) {
    connection_ = std::make_unique<db::Connection>(
        demo::Settings(DatabaseFolder() + "/cbase.fdb", db::testing::ServerPassword()));
    connection_->Open();
  }
  return db::testing::Rows(*connection_, sql);
}

std::vector<nlohmann::json> Site::ReceivedEvents() const {
  std::string text = ReadFile(EventsFile());
  // In {"a":1}\n{"b the last line end is at 7, so the text is cut from 8. With no line end, npos +
  // 1 is 0 and everything goes, which gives an empty result.
  text.erase(text.rfind('\n') + 1);  // a line still being written is not there yet
  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(text)) {
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

std::vector<nlohmann::json> Site::SentEvents() const {
  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tx_") && name.ends_with(".json")) dumps.push_back(entry.path().string());
  }
  // Directory order is unspecified, so without the sort the events could come out of sequence.
  std::sort(dumps.begin(), dumps.end());  // the names are the seconds they were written in
  std::vector<nlohmann::json> events;
  for (const std::string& dump : dumps) {
    for (const std::string& line : Lines(ReadFile(dump))) {
      const nlohmann::json body = nlohmann::json::parse(line);
      // One line holds a batch with its records in the array "d"; they are flattened in order. A
      // line without "d" throws.
      for (const nlohmann::json& record : body.at("d")) events.push_back(record);
    }
  }
  return events;
}

nlohmann::json Site::DemoUsers() {
  // Reads the untouched demo data, not the site's copy, so earlier WriteUsers calls do not show
  // here.
  return nlohmann::json::parse(ReadFile(demo::DataFolder() + "/users.json"));
}

void Site::WriteUsers(const nlohmann::json& users) {
  const std::string fresh = UsersFile() + ".new";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // rename puts it in place and a reader sees either the old users or the new ones.
  std::ofstream(fresh, std::ios::binary) << users.dump();
  fs::rename(fresh, UsersFile());
}

}  // namespace orlen::e2e
