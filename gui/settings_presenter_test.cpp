// What the settings window's events do, without a window: the presenter
// against a view that records what it is told, a scripted service manager
// and a settings file of the test's own.
#include "gui/settings_presenter.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gui/scripted_service_manager.h"
#include "shared/config/settings.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::Error;
using testing::ScriptedServiceManager;
using testing::State;

// Records each request of the presenter as one line.
class RecordingView : public SettingsView {
 public:
  std::vector<std::string> seen;
  SettingsFields typed;  // what TakeFields gives
  // Runs between the start and the end of the work handed to it.
  std::function<void()> while_working;

  void TakeFields(SettingsFields& fields) override {
    seen.push_back("take fields");
    fields = typed;
  }
  void ShowFields(const SettingsFields& f) override { seen.push_back("fields " + f.Edit7); }
  void ShowSpinFields(const SettingsFields& f) override {
    seen.push_back("spin fields " + f.SpinEdit1.text + " " + f.SpinEdit2.text + " " +
                   f.SpinEdit3.text + " " + f.Label11);
  }
  void ShowLink(const std::string& url) override { seen.push_back("link " + url); }
  void ShowStatus(const StatusDisplay& d) override {
    seen.push_back("status " + d.label + " " + d.caption);
  }
  void ShowWorkerLines(const WorkerLines& l) override {
    seen.push_back("workers " + l.import + " | " + l.exported);
  }
  void ShowMessage(const std::string& text, bool failure) override {
    seen.push_back((failure ? "error " : "message ") + text);
  }
  void BeginBusy() override { seen.push_back("busy"); }
  void EndBusyCursor() override { seen.push_back("cursor"); }
  void EndBusy() override { seen.push_back("not busy"); }
  void StartTimer(int ms) override { seen.push_back("timer " + std::to_string(ms)); }
  void StopTimer() override { seen.push_back("timer off"); }
  std::optional<Message> WhileProcessingMessages(
      const std::function<std::optional<Message>()>& work) override {
    seen.push_back("working");
    return work();
  }
};

// Before the service has ever published its state.
const std::string kNoWorkerLines =
    "workers Загрузка пользователей: нет сведений | Выгрузка событий: нет сведений";

class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gui_presenter_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  SettingsPresenter& Open(bool read_only = false) {
    SettingsSystem system{(dir_ / "orlenbridge.ini").string(),
                          dir_.string() + "/",
                          "orlenbridge_gui",
                          &manager_,
                          [this](const std::string& program, const std::vector<std::string>& args) {
                            ran_.push_back(program);
                            ran_.insert(ran_.end(), args.begin(), args.end());
                            return install_outcome_;
                          },
                          [this](const std::string& url) { opened_.push_back(url); },
                          read_only};
    presenter_ = std::make_unique<SettingsPresenter>(
        view_, system, [this](int ms) { sleeps_.push_back(ms); }, [](int) {});
    presenter_->FormCreate();
    return *presenter_;
  }
  std::vector<std::string> Seen() { return std::exchange(view_.seen, {}); }

  fs::path dir_;
  RecordingView view_;
  ScriptedServiceManager manager_;
  ProgramRun install_outcome_{0, ""};
  std::vector<std::string> ran_, opened_;
  std::vector<int> sleeps_;
  std::unique_ptr<SettingsPresenter> presenter_;
};

TEST_F(PresenterTest, OpensWithTheFileShownAndPollsSoon) {
  std::ofstream(dir_ / "orlenbridge.ini", std::ios::binary) << "[ZUR]\r\nid=Site-7\r\n";
  Open();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"fields Site-7", "timer 100"}));
}

TEST_F(PresenterTest, PollsAtASecondAndAtOnceAfterEachAction) {
  SettingsPresenter& p = Open();
  Seen();
  manager_.queries = {State(kServiceStopped)};
  p.Timer1Timer();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"timer off", "status остановлено Запустить",
                                              kNoWorkerLines, "timer 1000"}));

  // Start, as the poll left the button; then the next poll at once.
  manager_.queries = {State(kServiceStopped), State(kServiceRunning)};
  p.Button1Click();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"busy", "timer off", "not busy", "timer 1"}));
  EXPECT_EQ(manager_.calls.back(), "query Orlenbridge");
  p.Timer1Timer();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"timer off", "status выполняется Остановить",
                                              kNoWorkerLines, "timer 1000"}));

  // Stop.
  manager_.calls.clear();
  manager_.stop_answer = State(kServiceStopped);
  manager_.queries = {State(kServiceStopped)};
  p.Button1Click();
  EXPECT_EQ(manager_.calls[0], "stop Orlenbridge");
  p.Timer1Timer();

  // A failed start: the error box comes after the window is enabled again.
  manager_.start_error = 5;
  Seen();
  p.Button1Click();
  EXPECT_EQ(Seen(),
            (std::vector<std::string>{"busy", "timer off", "not busy", "timer 1",
                                      "error System Error.  Code: 5.\nscripted start failure"}));
}

// The state the service published beside it is read at every poll.
TEST_F(PresenterTest, EachPollShowsTheWorkersLastSessions) {
  SettingsPresenter& p = Open();
  ServiceState state;
  const Stamp now = LocalStampNow();
  state.import.last_session = SessionRecord{
      now - 5000, now - 2000, SessionRecord::Outcome::kSucceeded, "", ImportCounts{4, 0, 1, 0, 0},
      {}};
  state.exporter.failures = 1;
  state.exporter.error = "Export HTTP-request ResultCode=0";
  state.exporter.error_time = now - 1000;
  state.exporter.exported = ExportFigures{1520, 0, now - 1000, std::nullopt, "", std::nullopt};
  testing::WriteFile((dir_ / "status.json").string(), StateText(state));
  manager_.queries = {State(kServiceRunning)};
  Seen();
  p.Timer1Timer();
  const std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], "workers " + WorkerLinesOf(state, now).import + " | " +
                         WorkerLinesOf(state, now).exported);
  EXPECT_NE(seen[2].find("успешно: добавлено 4, удалено 0, изменено 1"), std::string::npos);
  EXPECT_NE(seen[2].find("ошибка: Export HTTP-request ResultCode=0; отставание: нет"),
            std::string::npos);
}

TEST_F(PresenterTest, InstallRunsTheServiceProgramWhileTheWindowGoesOn) {
  SettingsPresenter& p = Open();
  manager_.queries = {Error(kServiceDoesNotExist)};
  p.Timer1Timer();
  Seen();

  p.Button1Click();
  const std::string program = dir_.string() + "/orlenbridge_svc";
  EXPECT_EQ(Seen(), (std::vector<std::string>{"busy", "timer off", "working", "cursor",
                                              "message Файл " + program + " не найден", "not busy",
                                              "timer 1"}));
  EXPECT_TRUE(ran_.empty());

  std::ofstream(program) << "#!/bin/sh\n";
  p.Button1Click();  // it printed nothing: it showed its outcome itself
  EXPECT_EQ(ran_, (std::vector<std::string>{program, "-install"}));
  EXPECT_EQ(Seen(),
            (std::vector<std::string>{"busy", "timer off", "working", "not busy", "timer 1"}));
  install_outcome_ = {0, "Service installed successfully"};
  p.Button1Click();
  EXPECT_EQ(Seen()[4], "message Service installed successfully");
}

TEST_F(PresenterTest, SaveWritesTheFieldsOrSaysWhyNot) {
  SettingsPresenter& p = Open();
  Seen();
  view_.typed = p.fields();
  view_.typed.Edit7 = "Site-8";
  view_.typed.SpinEdit1.text = "5";  // below its range: saved as the default
  p.Button2Click();
  EXPECT_EQ(Seen(),
            (std::vector<std::string>{"take fields", "spin fields 720 5 7555 http://localhost:7555",
                                      "message Настройки сохранены"}));
  EXPECT_EQ(ReadIniValue((dir_ / "orlenbridge.ini").string(), "ZUR", "id"), "Site-8");

  fs::remove_all(dir_);  // nowhere to write
  p.Button2Click();
  const std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].starts_with("error Unable to write to ")) << seen[2];
}

TEST_F(PresenterTest, ReadOnlySavesNothing) {
  SettingsPresenter& p = Open(/*read_only=*/true);
  Seen();
  p.Button2Click();
  EXPECT_TRUE(Seen().empty());
  EXPECT_FALSE(fs::exists(dir_ / "orlenbridge.ini"));
}

TEST_F(PresenterTest, LinkFollowsThePortAndOpens) {
  SettingsPresenter& p = Open();
  Seen();
  p.SpinEdit3Change("8080");
  EXPECT_EQ(Seen(), (std::vector<std::string>{"link http://localhost:8080"}));
  p.Label11Click();
  EXPECT_EQ(opened_, (std::vector<std::string>{"http://localhost:8080"}));
}

}  // namespace
}  // namespace orlen
