// The start and stop handlers in this process, with workers that record what
// the host hands them and does to them.
#include "service/host/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "service/journal/journal.h"
#include "shared/config/password.h"
#include "tests/support/http.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

// Drives ServiceStart and ServiceStop against a real temporary folder holding an ini file, a
// client library link and the journal. A test writes the ini, builds the service with factories
// made by Factory, starts it, then compares what arrived in the Recorder and in the journal.
// Factories and workers hold the Recorder by reference, so it has to be declared before the
// service that uses them. The journal folder, debug mode and exchange id are set process-wide by
// each start, so a test that runs several cases also shows that a new start replaces the old
// values.
struct Recorder {
  std::mutex m;
  std::vector<std::string> events;
  std::vector<WorkerSettings> settings;
  void Add(std::string e) {
    std::lock_guard lock(m);
    events.push_back(std::move(e));
  }
};

class RecordingWorker : public Worker {
 public:
  RecordingWorker(std::string name, Recorder& r) : name_(std::move(name)), r_(r) {}
  // Recorded in the destructor, so the event list also shows that a worker is released only after
  // it was waited for.
  ~RecordingWorker() override { r_.Add(name_ + " destroyed"); }
  void Start() override { r_.Add(name_ + " start"); }
  void Terminate() override { r_.Add(name_ + " terminate"); }
  void WaitFor() override { r_.Add(name_ + " wait"); }

 private:
  std::string name_;
  Recorder& r_;
};

// The name is copied into the factory and the recorder is referenced. The StateReport is dropped,
// so these workers publish no state. ServiceStart calls the factory directly, which puts the
// settings in creation order: import first, then export.
WorkerFactory Factory(const std::string& name, Recorder& r) {
  return [name, &r](const WorkerSettings& s, StateReport) {
    r.settings.push_back(s);
    r.Add(name + " created");
    return std::make_unique<RecordingWorker>(name, r);
  };
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs going on at the same time in separate folders.
    dir_ = fs::temp_directory_path() /
           ("orlen-service-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The service joins folder and file name by plain concatenation, so the trailing slash is
    // required.
    folder_ = dir_.string() + "/";
    // The library is checked before the ini is read; without this link each start would end there
    // and no settings case would be reached.
    fs::create_symlink("/usr/lib/x86_64-linux-gnu/libfbclient.so.2", dir_ / "libfbclient.so");
    port_ = testing::FreePort();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // service reads it. An earlier ini is replaced.
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "orlenbridge.ini") << text; }
  // Ends inside [EXCHANGE_WEB], so a test can append further keys of that section.
  std::string ValidIni() const {
    return "[ZUR_DB]\npath=/var/lib/zur\n[ZUR]\nport=" + std::to_string(port_) +
           "\n[EXCHANGE_WEB]\nexport_url=http://x/e\nimport_url=http://x/i\nlogin=site\n";
  }
  std::vector<std::string> JournalMessages() {
    std::ifstream in(dir_ / "orlenbridge.log", std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      out.push_back(line.substr(line.find(']') + 1, line.size() - line.find(']') - 2));
    return out;
  }

  fs::path dir_;
  std::string folder_;
  uint16_t port_ = 0;
  Recorder rec_;
};

TEST_F(ServiceTest, StartHandsEachWorkerItsSettingsThenStopJoinsImportFirst) {
  WriteIni("[ZUR_DB]\npath= D:\\Base \nuser=\n[ZUR]\nport=" + std::to_string(port_) +
           "\nid=  \n[EXCHANGE_WEB]\nexport_url=\thttp://x/e \nimport_url=  http://x/i  \n"
           "login= site \nexport_interval=abc\nimport_interval=70000\ntimezone_offset=-180\n");
  {
    TOrlenbridge service(folder_, Factory("import", rec_), Factory("export", rec_));
    bool started = true;
    service.ServiceStart(started);
    EXPECT_TRUE(started);
    EXPECT_TRUE(service.StatsServerActive());
    // The id holds only blanks, so the default name is used.
    EXPECT_EQ(ExchangeId(), "Orlenbridge");
    EXPECT_FALSE(DebugMode());

    ASSERT_EQ(rec_.settings.size(), 2u);
    const WorkerSettings& im = rec_.settings[0];
    const WorkerSettings& ex = rec_.settings[1];
    EXPECT_EQ(im.db_name, "D:\\Base");   // as read: without the blanks around it
    EXPECT_EQ(im.db_user, "");           // present but empty: no default
    EXPECT_EQ(im.db_pass, "plumcrest");  // no password key
    EXPECT_EQ(im.db_lib, folder_ + "libfbclient.so");
    EXPECT_EQ(im.sig_url, "http://x/i");
    EXPECT_EQ(im.sig_login, "site");
    // 70000 does not fit in 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(im.interval, 4464);
    EXPECT_EQ(ex.sig_url, "http://x/e");
    EXPECT_EQ(ex.sig_login, "site");
    // "abc" is no integer, so the default applies.
    EXPECT_EQ(ex.interval, 5);
    EXPECT_EQ(ex.offset, -180);
    EXPECT_EQ(ex.db_pass, im.db_pass);

    bool stopped = true;
    service.ServiceStop(stopped);
    EXPECT_TRUE(stopped);
  }
  // Compared after the service is gone: the destructor finds both workers already released by
  // ServiceStop and adds no second terminate or wait.
  EXPECT_EQ(rec_.events, (std::vector<std::string>{
                             "import created", "import start", "export created", "export start",
                             "import terminate", "import wait", "import destroyed",
                             "export terminate", "export wait", "export destroyed"}));
  std::vector<std::string> log = JournalMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "[Main][INFO]Service v.1.0.0 STARTS " + std::string(55, '*'));
  EXPECT_EQ(log[1], "[Main][INFO]Statistics server running on port " + std::to_string(port_));
  EXPECT_EQ(log[2], "[Main][INFO]Service STOPPED");
}

// Only a value equal to 1 switches debug on, and "$1" is hexadecimal 1. The "debug=0" case follows
// two with debug on, so it also needs the reset at the top of ServiceStart.
TEST_F(ServiceTest, StoredPasswordDebugAndId) {
  struct Case {
    std::string zur;
    bool debug;
    std::string id;
  } cases[] = {
      {"debug=1\nid= Site 7 \n", true, "Site 7"}, {"debug=$1\n", true, "Orlenbridge"},
      {"debug=0\n", false, "Orlenbridge"},        {"debug=2\n", false, "Orlenbridge"},
      {"debug=yes\n", false, "Orlenbridge"},      {"debug=\n", false, "Orlenbridge"},
  };
  for (const auto& c : cases) {
    WriteIni("[ZUR_DB]\npath=p\npassword=" + EncodeStoredPassword("Пароль 1") + "\n[ZUR]\n" +
             c.zur + "port=" + std::to_string(port_) +
             "\n[EXCHANGE_WEB]\nexport_url=e\nimport_url=i\nlogin=l\n");
    Recorder rec;
    // An empty factory means that worker is not created, and ServiceStop passes over it.
    TOrlenbridge service(folder_, Factory("import", rec), nullptr);
    bool started = true;
    service.ServiceStart(started);
    EXPECT_TRUE(started) << c.zur;
    EXPECT_EQ(DebugMode(), c.debug) << c.zur;
    EXPECT_EQ(ExchangeId(), c.id) << c.zur;
    ASSERT_EQ(rec.settings.size(), 1u);
    EXPECT_EQ(rec.settings[0].db_pass, "Пароль 1");
    bool stopped = true;
    service.ServiceStop(stopped);
  }
}

// The order is database path, export URL, import URL, login; each case satisfies the checks before
// the one it names. A null ini means no file at all, which reads like a missing path.
TEST_F(ServiceTest, FirstFailingCheckRefusesTheStart) {
  struct Case {
    const char* ini;
    const char* error;
  } cases[] = {
      {nullptr, "[Main][ERROR]Database path not specified"},
      {"[EXCHANGE_WEB]\nimport_url=i\nlogin=l\n", "[Main][ERROR]Database path not specified"},
      {"[ZUR_DB]\npath=p\n[EXCHANGE_WEB]\nexport_url=\nimport_url=i\nlogin=l\n",
       "[Main][ERROR]Exchange server export URL not specified"},
      {"[ZUR_DB]\npath=p\n[EXCHANGE_WEB]\nexport_url=e\nlogin=l\n",
       "[Main][ERROR]Exchange server import URL not specified"},
      {"[ZUR_DB]\npath=p\n[EXCHANGE_WEB]\nexport_url=e\nimport_url=   \nlogin=l\n",
       "[Main][ERROR]Exchange server import URL not specified"},
      {"[ZUR_DB]\npath=p\n[EXCHANGE_WEB]\nexport_url=e\nimport_url=i\n",
       "[Main][ERROR]Exchange server login not specified"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "orlenbridge.ini");
    // The journal is appended to across starts; removing it leaves just the banner and the error
    // to count.
    fs::remove(dir_ / "orlenbridge.log");
    if (c.ini) WriteIni(c.ini);
    TOrlenbridge service(folder_, Factory("import", rec_), Factory("export", rec_));
    bool started = true;
    service.ServiceStart(started);
    EXPECT_FALSE(started) << c.error;
    EXPECT_FALSE(service.StatsServerActive());
    EXPECT_EQ(JournalMessages().back(), c.error);
    EXPECT_EQ(JournalMessages().size(), 2u);
  }
  // Holds over all cases: a refused start returns before either factory is called.
  EXPECT_TRUE(rec_.events.empty());
}

// Unquoted blanks count as missing, as the test above shows. Quoted blanks count as a value, yet
// the worker receives an empty string.
TEST_F(ServiceTest, BlankImportUrlPassesTheCheckAndArrivesEmpty) {
  WriteIni("[ZUR_DB]\npath=p\n[ZUR]\nport=" + std::to_string(port_) +
           "\n[EXCHANGE_WEB]\nexport_url=e\nimport_url=\"   \"\nlogin=l\n");
  TOrlenbridge service(folder_, Factory("import", rec_), nullptr);
  bool started = true;
  service.ServiceStart(started);
  EXPECT_TRUE(started);
  ASSERT_EQ(rec_.settings.size(), 1u);
  EXPECT_EQ(rec_.settings[0].sig_url, "");
  bool stopped = true;
  service.ServiceStop(stopped);
}

// A file written for the Windows profile-string functions, by hand or by
// another tool: blanks around "=" and quoted values.
TEST_F(ServiceTest, HandWrittenSettingsReadAsTheProfileFunctionsReadThem) {
  // Either kind of quote is removed, and text such as "L0042" keeps its leading zeros.
  WriteIni("[ZUR_DB]\npath = \"/var/lib/zur\"\nuser = SYSDBA\npassword = " +
           EncodeStoredPassword("Пароль 1") + "\n[ZUR]\nport = '" + std::to_string(port_) +
           "'\nid=\"   \"\ndebug = \"1\"\n[EXCHANGE_WEB]\nexport_url = \"http://x/e\"\n"
           "import_url='http://x/i'\nlogin=\"L0042\"\nimport_interval = \"30\"\n"
           "timezone_offset=\"-180 \"\n");
  TOrlenbridge service(folder_, Factory("import", rec_), Factory("export", rec_));
  bool started = true;
  service.ServiceStart(started);
  EXPECT_TRUE(started);
  EXPECT_TRUE(service.StatsServerActive());
  EXPECT_TRUE(DebugMode());
  EXPECT_EQ(ExchangeId(), "Orlenbridge");  // blanks inside the quotes, trimmed away
  ASSERT_EQ(rec_.settings.size(), 2u);
  const WorkerSettings& im = rec_.settings[0];
  const WorkerSettings& ex = rec_.settings[1];
  EXPECT_EQ(im.db_name, "/var/lib/zur");
  EXPECT_EQ(im.db_user, "SYSDBA");
  EXPECT_EQ(im.db_pass, "Пароль 1");
  EXPECT_EQ(im.sig_url, "http://x/i");
  EXPECT_EQ(ex.sig_url, "http://x/e");
  EXPECT_EQ(im.sig_login, "L0042");
  EXPECT_EQ(im.interval, 30);
  EXPECT_EQ(ex.offset, 0);  // "-180 " is no integer: the default
  bool stopped = true;
  service.ServiceStop(stopped);
}

// The export's batch and settle keys, set only by editing the file: the
// integer rule, 0 for no limit (no wait), a negative number as the default.
TEST_F(ServiceTest, ExportBatchAndSettleKeys) {
  struct Case {
    const char* lines;
    int32_t batch, settle;
  } cases[] = {
      {"", 10000, 10},
      {"export_batch=0\nexport_settle=0\n", 0, 0},
      {"export_batch=2500\nexport_settle=30\n", 2500, 30},
      {"export_batch= 7\nexport_settle= 7\n", 7, 7},
      {"export_batch=$10\nexport_settle=$10\n", 16, 16},
      {"export_batch=-1\nexport_settle=-1\n", 10000, 10},
      {"export_batch=\nexport_settle=\n", 10000, 10},
      {"export_batch=7 \nexport_settle=7 \n", 7, 7},  // blanks around a value are dropped
      {"export_batch=1e4\nexport_settle=5s\n", 10000, 10},
  };
  for (const auto& c : cases) {
    WriteIni(ValidIni() + c.lines);
    Recorder rec;
    TOrlenbridge service(folder_, nullptr, Factory("export", rec));
    bool started = true;
    service.ServiceStart(started);
    ASSERT_EQ(rec.settings.size(), 1u) << c.lines;
    EXPECT_EQ(rec.settings[0].export_batch, c.batch) << c.lines;
    EXPECT_EQ(rec.settings[0].export_settle, c.settle) << c.lines;
    bool stopped = true;
    service.ServiceStop(stopped);
  }
}

TEST_F(ServiceTest, JournalErrorsAreRaised) {
  // A directory in the journal's place cannot be opened for writing, whatever the user's rights.
  // The banner is the first write, so the start throws before any check or worker.
  fs::create_directory(dir_ / "orlenbridge.log");
  WriteIni(ValidIni());
  TOrlenbridge service(folder_, Factory("import", rec_), nullptr);
  bool started = true;
  EXPECT_THROW(service.ServiceStart(started), std::runtime_error);
  EXPECT_TRUE(rec_.events.empty());
}

TEST_F(ServiceTest, WorkersLeftByAFailedStartAreJoined) {
  WriteIni(ValidIni());
  {
    // The import worker is already running when the export factory throws. ServiceStop is never
    // called, so the terminate, wait and destroy events can come only from the service's
    // destructor at the end of this block.
    TOrlenbridge service(folder_, Factory("import", rec_),
                         [](const WorkerSettings&, StateReport) -> std::unique_ptr<Worker> {
                           throw std::runtime_error("cannot create the export worker");
                         });
    bool started = true;
    EXPECT_THROW(service.ServiceStart(started), std::runtime_error);
  }
  EXPECT_EQ(rec_.events,
            (std::vector<std::string>{"import created", "import start", "import terminate",
                                      "import wait", "import destroyed"}));
}

}  // namespace
}  // namespace orlen
