// The Debian packages on the machine that runs the tests: built by
// scripts/package.sh, installed with dpkg, the installed service run against
// the demo database and the packaged exchange simulator, its journal rotated
// by logrotate with the packaged rule while it writes, both packages purged.
// Needs root. Installing takes the program folder /opt/orlenbridge: an
// installation already there is left alone (the test skips), and whatever
// happens the test leaves the machine as it found it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "service/db/test_support.h"
#include "tests/support/files.h"
#include "tests/support/journal.h"
#include "tests/support/site.h"
#include "tests/support/wait.h"

namespace orlen::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using namespace std::chrono_literals;

const std::string kFolder = "/opt/orlenbridge";
const std::string kVersion = ORLEN_VERSION;
const std::string kUnit = "/lib/systemd/system/orlenbridge.service";
const std::string kInstalledUnit = "/etc/systemd/system/orlenbridge.service";  // by -install
const std::string kRotateRule = "/etc/logrotate.d/orlenbridge";
const std::string kPolkitAction = "/usr/share/polkit-1/actions/org.orlenbridge.settings.policy";
const std::string kDesktopEntry = "/usr/share/applications/orlenbridge-settings.desktop";
// Written before the packages go in and removed once they are purged: a run
// that was killed half-way leaves it, and the next run then knows that the
// installation it finds is its own.
const std::string kMarker = "/var/tmp/orlenbridge-package-test.installed";
// Where the packages put anything besides the program folder; nothing of
// Orlenbridge is there before or after.
const std::vector<std::string> kWatched = {"/etc",
                                           "/lib/systemd",
                                           "/usr/share/doc",
                                           "/usr/share/applications",
                                           "/usr/share/polkit-1",
                                           "/usr/share/lintian",
                                           "/var/lib/systemd",
                                           "/var/lib/dpkg/info"};

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error
};

Outcome Shell(const std::string& command) {
  Outcome o;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.output.append(buf, n);
  int status = pclose(pipe);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

bool Have(const std::string& program) {
  return Shell("command -v " + program).status == 0;
}

// Installed, or removed with its configuration kept.
bool Installed(const std::string& package) {
  Outcome o = Shell("dpkg-query -W -f='${Status}' " + package);
  return o.status == 0 && !o.output.empty() && o.output.find("not-installed") == std::string::npos;
}

// The program folder, and every path under the watched folders whose name
// holds "orlenbridge".
std::vector<std::string> Traces() {
  std::vector<std::string> found;
  if (fs::exists(kFolder)) found.push_back(kFolder);
  for (const std::string& root : kWatched) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().find("orlenbridge") != std::string::npos)
        found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Takes the packages out again however the test ends.
void Purge() {
  Shell("dpkg --purge orlenbridge-settings orlenbridge");
  // What a failed purge leaves; nothing of it was there before the test.
  std::error_code ignored;
  if (fs::exists(kInstalledUnit) || fs::is_symlink(kInstalledUnit))
    fs::remove(kInstalledUnit, ignored);
  fs::remove_all(kFolder, ignored);
}

// The journal's lines, messages only, from the oldest rotated copy to the
// current file. Each file must hold whole CR LF lines only.
std::vector<std::string> JournalAcrossRotations(int& files_with_sessions) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("orlenbridge.log.")) names.push_back(name);
  }
  auto number = [](const std::string& name) {
    return std::stoi(name.substr(std::string("orlenbridge.log.").size()));
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return number(a) > number(b); });
  names.push_back("orlenbridge.log");

  std::vector<std::string> messages;
  files_with_sessions = 0;
  for (const std::string& name : names) {
    const std::string path = kFolder + "/" + name;
    const std::string text =
        name.ends_with(".gz") ? Shell("gzip -dc " + path).output : ReadFile(path);
    EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << name << " ends inside a line";
    bool sessions = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.ends_with("\r") && line.starts_with("[")) << name << ": " << line;
      if (line.ends_with("\r")) line.pop_back();
      const size_t stamp_end = line.find(']');
      messages.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 1));
      sessions = sessions || messages.back().starts_with("[ExImportThread][INFO]End session #");
    }
    if (sessions) ++files_with_sessions;
  }
  return messages;
}

class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing packages needs root";
    if (!db::testing::ServerRunning()) GTEST_SKIP() << "Firebird server not running on 3050";
    for (const char* tool : {"dpkg", "cpack", "lintian", "dpkg-shlibdeps", "logrotate", "gzip"})
      ASSERT_TRUE(Have(tool)) << tool << " is missing: run scripts/setup.sh";
    if (fs::exists(kMarker)) Purge();  // left by a run that was killed
    if (Installed("orlenbridge") || Installed("orlenbridge-settings") || fs::exists(kFolder))
      GTEST_SKIP() << "Orlenbridge is installed on this machine; the test leaves it alone";
    if (!Traces().empty())
      GTEST_SKIP() << "Orlenbridge's files are on this machine; the test leaves them alone:\n"
                   << Joined(Traces());
    owner_ = true;
  }

  void TearDown() override {
    if (!owner_) return;
    site_.reset();  // kills a service still running
    Purge();
    EXPECT_EQ(Traces(), std::vector<std::string>{}) << "left on the machine";
    std::error_code ignored;
    fs::remove(kMarker, ignored);
  }

  bool owner_ = false;
  std::unique_ptr<Site> site_;
};

TEST_F(Packages, BuildInstallRunRotatePurge) {
  // Build.
  const std::string build = ORLEN_BUILD_DIR;
  Outcome made = Shell(std::string(ORLEN_SOURCE_DIR) + "/scripts/package.sh " + build);
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string service_deb = build + "/packages/orlenbridge_" + kVersion + "_amd64.deb";
  const std::string settings_deb =
      build + "/packages/orlenbridge-settings_" + kVersion + "_amd64.deb";
  ASSERT_TRUE(fs::exists(service_deb) && fs::exists(settings_deb)) << made.output;
  EXPECT_EQ(made.output.find("\nE: "), std::string::npos) << made.output;

  // Dependencies: the client library by name, the rest found by dpkg-shlibdeps;
  // a server without a desktop gets no Qt.
  const std::string service_depends = Shell("dpkg-deb -f " + service_deb + " Depends").output;
  const std::string settings_depends = Shell("dpkg-deb -f " + settings_deb + " Depends").output;
  for (const char* package : {"libfbclient2", "libcurl4", "libgcrypt20", "libstdc++6"})
    EXPECT_NE(service_depends.find(package), std::string::npos) << service_depends;
  EXPECT_EQ(service_depends.find("qt6"), std::string::npos) << service_depends;
  for (const std::string& package :
       {"orlenbridge (= " + kVersion + ")", std::string("qt6-translations-l10n"),
        std::string("libqt6widgets6"), std::string("pkexec")})
    EXPECT_NE(settings_depends.find(package), std::string::npos) << settings_depends;

  // Install: enabled, not started, one line on what to do next.
  std::ofstream(kMarker) << "orlenbridge package test\n";
  Outcome installed = Shell("dpkg -i " + service_deb + " " + settings_deb);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::regex next_step(
      "\nOrlenbridge is installed, not started: [^\n]*systemctl start orlenbridge\n");
  EXPECT_EQ(std::distance(
                std::sregex_iterator(installed.output.begin(), installed.output.end(), next_step),
                std::sregex_iterator()),
            1)
      << installed.output;
  EXPECT_TRUE(fs::is_symlink("/etc/systemd/system/multi-user.target.wants/orlenbridge.service"));

  // The files.
  for (const char* program : {"orlenbridge_svc", "orlenbridge_exchange_sim", "orlenbridge_gui"}) {
    struct stat st {};
    ASSERT_EQ(stat((kFolder + "/" + program).c_str(), &st), 0) << program;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
  }
  const std::string link = kFolder + "/libfbclient.so";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "/usr/lib/x86_64-linux-gnu/libfbclient.so.2");
  EXPECT_TRUE(fs::exists(link)) << "the link's target is missing";
  for (const char* doc :
       {"README.md", "operations.md", "exchange-simulator.md", "copyright", "changelog.gz"})
    EXPECT_TRUE(fs::exists(std::string("/usr/share/doc/orlenbridge/") + doc)) << doc;
  EXPECT_NE(ReadFile(kRotateRule).find(kFolder + "/orlenbridge.log {"), std::string::npos);
  EXPECT_NE(ReadFile(kPolkitAction)
                .find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + kFolder +
                      "/orlenbridge_gui</annotate>"),
            std::string::npos)
      << ReadFile(kPolkitAction);
  EXPECT_NE(ReadFile(kDesktopEntry).find("\nExec=pkexec " + kFolder + "/orlenbridge_gui\n"),
            std::string::npos);
  if (Have("desktop-file-validate")) {
    Outcome valid = Shell("desktop-file-validate " + kDesktopEntry);
    EXPECT_EQ(valid.status, 0) << valid.output;
  }

  // The unit: valid, and the one "-install" writes.
  if (Have("systemd-analyze")) {
    Outcome verified = Shell("systemd-analyze verify " + kUnit);
    EXPECT_EQ(verified.status, 0) << verified.output;
  }
  Outcome registered = Shell(kFolder + "/orlenbridge_svc -install -silent");
  ASSERT_EQ(registered.status, 0) << registered.output;
  EXPECT_EQ(ReadFile(kInstalledUnit), ReadFile(kUnit));
  // (the package's removal takes this unit away again: checked at the end)

  // Run the installed service in the foreground against the demo database and
  // the packaged simulator: sessions one after the other, journal in debug.
  site_ = std::make_unique<Site>("package");
  site_->StartSimulator({}, kFolder + "/orlenbridge_exchange_sim");
  demo::ServiceSettings settings;
  settings.import_interval = 0;
  settings.export_interval = 0;
  settings.export_settle = 0;  // the demo's events are committed already
  demo::WriteSettings(kFolder, site_->SiteSettings(settings));
  Process service({kFolder + "/orlenbridge_svc"}, site_->Root() + "/service.out",
                  site_->Root() + "/service.err");
  auto journal_has = [](const std::string& prefix) {
    return testing::WaitUntil([&] {
      const std::vector<std::string> messages =
          testing::JournalMessages(kFolder + "/orlenbridge.log");
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.starts_with(prefix); });
    });
  };
  ASSERT_TRUE(journal_has("[ExImportThread][INFO]End session #1 (add,delete,modify) 4,0,0"))
      << ReadFile(kFolder + "/orlenbridge.log");
  ASSERT_TRUE(journal_has("[ExExportThread][INFO]End session. Events sent:"))
      << ReadFile(kFolder + "/orlenbridge.log");
  EXPECT_EQ(site_->Rows("SELECT count(*) FROM fb_usr WHERE dop4='Orlenbridge'"),
            std::vector<std::string>{"4"});
  EXPECT_FALSE(site_->ReceivedEvents().empty());

  // Rotate while it writes: forced rotations a little apart, then more sessions.
  const std::string state = site_->Root() + "/logrotate.state";  // not the system's
  for (int i = 0; i < 5; ++i) {
    Outcome rotated = Shell("logrotate -f -s " + state + " " + kRotateRule);
    ASSERT_EQ(rotated.status, 0) << rotated.output;
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(journal_has("[ExImportThread][INFO]End session #"));
  service.Signal(SIGTERM);
  ASSERT_EQ(service.Wait(60s), std::optional<int>(0)) << ReadFile(site_->Root() + "/service.err");

  int files_with_sessions = 0;
  const std::vector<std::string> journal = JournalAcrossRotations(files_with_sessions);
  EXPECT_GE(files_with_sessions, 4) << "the rotations did not split the sessions";
  ASSERT_FALSE(journal.empty());
  EXPECT_TRUE(journal.front().starts_with("[Main][INFO]Service v.")) << journal.front();
  EXPECT_EQ(journal.back(), "[Main][INFO]Service STOPPED");
  // Every import session, numbered 1, 2, 3, ..., has its start and its end
  // line, in order: a line lost to a rotation leaves a gap.
  const std::regex start_line(R"(\[ExImportThread\]\[INFO\]Start session #(\d+))");
  const std::regex end_line(R"(\[ExImportThread\]\[INFO\]End session #(\d+) .*)");
  int open_session = 0, last_session = 0, export_starts = 0, export_ends = 0;
  for (const std::string& m : journal) {
    std::smatch match;
    EXPECT_EQ(m.find("[ERROR]"), std::string::npos) << m;
    if (std::regex_match(m, match, start_line)) {
      EXPECT_EQ(open_session, 0) << m;
      EXPECT_EQ(std::stoi(match[1]), last_session + 1) << m;
      open_session = std::stoi(match[1]);
    } else if (std::regex_match(m, match, end_line)) {
      EXPECT_EQ(std::stoi(match[1]), open_session) << m;
      last_session = open_session;
      open_session = 0;
    }
    export_starts += m.starts_with("[ExExportThread][INFO]Start session (LEID=");
    export_ends += m.starts_with("[ExExportThread][INFO]End session. Events sent:");
  }
  EXPECT_EQ(open_session, 0);
  EXPECT_GE(last_session, 5);
  EXPECT_EQ(export_starts, export_ends);

  // Purge: the service's files go with the packages, and so does the unit
  // that -install wrote.
  site_.reset();
  Outcome purged = Shell("dpkg --purge orlenbridge-settings orlenbridge");
  ASSERT_EQ(purged.status, 0) << purged.output;
  EXPECT_FALSE(Installed("orlenbridge"));
  EXPECT_FALSE(Installed("orlenbridge-settings"));
  EXPECT_EQ(Joined(Traces()), "");
}

}  // namespace
}  // namespace orlen::e2e
