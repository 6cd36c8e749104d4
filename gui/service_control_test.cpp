/*
 * Runs ServiceControl and InstallService against scripted answers, so nothing is really started
 * and no time passes. A test fills the queue of query answers, makes a call, and checks the
 * result, the recorded requests and the pauses asked for. The last answer in the queue repeats, so
 * a script for a waiting loop has to end with an answer that ends the loop.
 */
#include "gui/service_control.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gui/scripted_service_manager.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;
using testing::Error;
using testing::ScriptedServiceManager;
using testing::State;

// Each test gets a fresh fixture, but calls and pauses pile up within one test, which is why some
// tests clear them between steps.
class ServiceControlTest : public ::testing::Test {
 protected:
  ScriptedServiceManager manager_;
  std::vector<int> sleeps_;  // the window handles no messages
  std::vector<int> waits_;   // the window goes on handling its messages
  // Declared after the manager and the two vectors, since it refers to the manager and its
  // callbacks write into the vectors.
  ServiceControl control_{manager_, [this](int ms) { sleeps_.push_back(ms); },
                          [this](int ms) { waits_.push_back(ms); }};

  std::vector<std::string> Calls() const { return manager_.calls; }
};

// Poll goes through ServiceGetStatus, so the not active error shows as stopped, while other errors
// and the pending or paused states show as not installed.
TEST_F(ServiceControlTest, DisplayOfEachState) {
  struct Case {
    testing::Answer answer;
    StatusDisplay display;
  } cases[] = {
      {State(kServiceStopped), {"остановлено", "Запустить", kActionStart}},
      {State(kServiceRunning), {"выполняется", "Остановить", kActionStop}},
      {State(kServiceStartPending), {"не установлена", "Установить", kActionInstall}},
      {State(kServiceStopPending), {"не установлена", "Установить", kActionInstall}},
      {State(7), {"не установлена", "Установить", kActionInstall}},  // paused
      {Error(kServiceDoesNotExist), {"не установлена", "Установить", kActionInstall}},
      {Error(5), {"не установлена", "Установить", kActionInstall}},
      {Error(kServiceNotActive), {"остановлено", "Запустить", kActionStart}},
  };
  for (const Case& c : cases) {
    manager_.queries = {c.answer};
    EXPECT_EQ(control_.Poll(), c.display) << c.answer.status.state << "/" << c.answer.error;
  }
  EXPECT_EQ(manager_.calls.back(), "query Orlenbridge");
}

TEST_F(ServiceControlTest, GetStatusRaisesOtherErrors) {
  manager_.queries = {Error(kServiceNotActive)};
  EXPECT_EQ(control_.ServiceGetStatus("Orlenbridge"), kServiceStopped);
  manager_.queries = {Error(5)};
  // EXPECT_THROW would check the type only; the catch also checks that the code arrives unchanged,
  // and FAIL reports a call that did not throw.
  try {
    control_.ServiceGetStatus("Orlenbridge");
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code(), 5);
  }
}

// The first three answers are used up before the start request and the other three after it, which
// gives the order of calls expected below.
TEST_F(ServiceControlTest, StartWhileStopPendingWaitsThenStarts) {
  manager_.queries = {State(kServiceStopPending, 50000),
                      State(kServiceStopPending, 2000),
                      State(kServiceStopped),
                      State(kServiceStartPending, 200000),
                      State(kServiceStartPending, 5000),
                      State(kServiceRunning)};
  EXPECT_TRUE(control_.ServiceStartAndWait("Orlenbridge"));
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"query Orlenbridge", "query Orlenbridge", "query Orlenbridge",
                                      "start Orlenbridge", "query Orlenbridge", "query Orlenbridge",
                                      "query Orlenbridge"}));
  // A tenth of each status's wait hint, kept within 1 to 10 seconds.
  EXPECT_EQ(sleeps_, (std::vector<int>{5000, 1000, 10000, 1000}));
  EXPECT_TRUE(waits_.empty());  // the start wait never lets the window work
}

// Any state other than stopped or stop pending returns true after a single query, with no start
// request and no sleep.
TEST_F(ServiceControlTest, StartLeavesARunningOrStartingServiceAlone) {
  for (int state : {kServiceRunning, kServiceStartPending, 7}) {
    manager_.calls.clear();
    manager_.queries = {State(state)};
    EXPECT_TRUE(control_.ServiceStartAndWait("Orlenbridge")) << state;
    EXPECT_EQ(Calls(), std::vector<std::string>{"query Orlenbridge"}) << state;
  }
  EXPECT_TRUE(sleeps_.empty());
}

// The division drops the remainder: 23456 gives 2345 and 10009 gives 1000. Both bounds are met
// from each side: 0 and 2000 are raised to 1000, 200000 is cut to 10000.
TEST_F(ServiceControlTest, StartWaitTime) {
  struct Case {
    uint32_t hint;
    int ms;
  } cases[] = {{50000, 5000}, {2000, 1000},    {200000, 10000}, {0, 1000},
               {10009, 1000}, {100000, 10000}, {100009, 10000}, {23456, 2345}};
  for (const Case& c : cases) EXPECT_EQ(StartWaitMs(c.hint), c.ms) << c.hint;
}

// The same error is met at three points, and its meaning differs: before the start and in the stop
// wait it lets the start go ahead, after the start it makes the result false.
TEST_F(ServiceControlTest, NotActiveCountsAsStopped) {
  // Before the start: stopped, so it starts.
  manager_.queries = {Error(kServiceNotActive), State(kServiceRunning)};
  EXPECT_TRUE(control_.ServiceStartAndWait("Orlenbridge"));
  // Call 0 is the opening query, so the start comes second.
  EXPECT_EQ(Calls()[1], "start Orlenbridge");

  // Ending a stop wait: the start follows.
  manager_.calls.clear();
  manager_.queries = {State(kServiceStopPending), Error(kServiceNotActive), State(kServiceRunning)};
  EXPECT_TRUE(control_.ServiceStartAndWait("Orlenbridge"));
  // Two queries come first here, the pending stop and the one that fails, so the start is at index
  // 2.
  EXPECT_EQ(Calls()[2], "start Orlenbridge");

  // During the start wait: stopped, so the start did not succeed.
  manager_.calls.clear();
  manager_.queries = {State(kServiceStopped), State(kServiceStartPending),
                      Error(kServiceNotActive)};
  EXPECT_FALSE(control_.ServiceStartAndWait("Orlenbridge"));
}

TEST_F(ServiceControlTest, StartFailuresRaise) {
  manager_.queries = {State(kServiceStopped)};
  manager_.start_error = 5;
  try {
    control_.ServiceStartAndWait("Orlenbridge");
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(SystemErrorText(e), "System Error.  Code: 5.\nscripted start failure");
  }

  // The first query gives a pending stop and the second fails inside the wait. Only the not active
  // code is caught there, so error 6 leaves the call before any start request.
  manager_.start_error = 0;
  manager_.queries = {State(kServiceStopPending), Error(6)};
  EXPECT_THROW(control_.ServiceStartAndWait("Orlenbridge"), ServiceError);
  // Here the opening query itself throws.
  manager_.queries = {Error(kServiceDoesNotExist)};
  EXPECT_THROW(control_.ServiceStartAndWait("Orlenbridge"), ServiceError);
}

// The hint in the answer to the stop request is not waited for, because a query follows at once
// and replaces it. Two pending query answers therefore give two waits, 3000 and 2500, not three.
// The final stopped answer has check point 0, below 2, and still gives true.
TEST_F(ServiceControlTest, StopWaitsTheWholeHintWhileTheServiceReportsProgress) {
  manager_.stop_answer = State(kServiceStopPending, 3000, 1);
  manager_.queries = {State(kServiceStopPending, 3000, 1), State(kServiceStopPending, 2500, 2),
                      State(kServiceStopped)};
  EXPECT_TRUE(control_.ServiceStopAndWait("Orlenbridge"));
  EXPECT_EQ(waits_, (std::vector<int>{3000, 2500}));
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(Calls()[0], "stop Orlenbridge");
}

// The check points read 3, 4, 2: the rise from 3 to 4 goes on waiting, the fall from 4 to 2 ends
// it after the second wait. The stopped answer at the end of the queue is never fetched, so the
// result is false.
TEST_F(ServiceControlTest, StopEndsWhenTheCheckPointGoesDown) {
  manager_.stop_answer = State(kServiceStopPending, 4000, 3);
  manager_.queries = {State(kServiceStopPending, 4000, 3), State(kServiceStopPending, 4000, 4),
                      State(kServiceStopPending, 4000, 2), State(kServiceStopped)};
  EXPECT_FALSE(control_.ServiceStopAndWait("Orlenbridge"));
  EXPECT_EQ(waits_, (std::vector<int>{4000, 4000}));
}

TEST_F(ServiceControlTest, StopFailuresOnlyMakeTheResultFalse) {
  manager_.stop_answer = Error(kServiceNotActive);
  // A failed stop request returns at once, without any query.
  EXPECT_FALSE(control_.ServiceStopAndWait("Orlenbridge"));
  EXPECT_EQ(Calls(), std::vector<std::string>{"stop Orlenbridge"});

  // A query failing in the wait ends it with the last status obtained.
  manager_.stop_answer = State(kServiceStopPending, 1000, 1);
  manager_.queries = {State(kServiceStopPending, 1000, 1), Error(5)};
  // One wait of 1000 ms passes before the failing query, and the last status obtained is still
  // stop pending.
  EXPECT_FALSE(control_.ServiceStopAndWait("Orlenbridge"));

  // Stopped at once: no wait.
  waits_.clear();
  manager_.stop_answer = State(kServiceStopped);
  manager_.queries = {Error(5)};
  // The query fails, but the stop request had already answered stopped, and that answer stands.
  EXPECT_TRUE(control_.ServiceStopAndWait("Orlenbridge"));
  EXPECT_TRUE(waits_.empty());
}

TEST(InstallServiceTest, RunsTheServiceProgramBesideTheToolAndTellsItsOutcome) {
  fs::path dir = fs::temp_directory_path() /
                 ("gui_install_" + std::to_string(getpid()) + "_RunsTheServiceProgram");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string folder = dir.string() + "/";
  std::vector<std::string> ran;
  // Captured by reference in run, so that the cases below can change what the program seems to
  // report.
  ProgramRun outcome{0, "Service installed successfully"};
  auto run = [&](const std::string& program, const std::vector<std::string>& args) {
    ran.push_back(program);
    ran.insert(ran.end(), args.begin(), args.end());
    return outcome;
  };

  // The expected name has no suffix, so this holds where kProgramFileSuffix is empty.
  EXPECT_EQ(InstallService(folder, run), Message{"Файл " + folder + "orlenbridge_svc не найден"});
  EXPECT_TRUE(ran.empty());

  fs::create_directories(dir / "orlenbridge_svc");  // a folder is not the program
  EXPECT_TRUE(InstallService(folder, run).has_value());
  EXPECT_TRUE(ran.empty());
  fs::remove(dir / "orlenbridge_svc");

  std::ofstream(dir / "orlenbridge_svc") << "#!/bin/sh\n";
  EXPECT_EQ(InstallService(folder, run), Message{"Service installed successfully"});
  EXPECT_EQ(ran, (std::vector<std::string>{folder + "orlenbridge_svc", "-install"}));

  // An exit code other than 0 marks the box as a failure, whatever the text says; an empty output
  // gives no box.
  struct Case {
    ProgramRun run;
    std::optional<Message> shown;
  } cases[] = {
      {{1, "Service \"Orlenbridge\" failed to install with error: \"exists\""},
       Message{"Service \"Orlenbridge\" failed to install with error: \"exists\"", true}},
      {{126, "Error executing command as another user: Request dismissed"},
       Message{"Error executing command as another user: Request dismissed", true}},
      {{0, ""}, std::nullopt},  // the program showed its outcome itself
  };
  for (const Case& c : cases) {
    outcome = c.run;
    EXPECT_EQ(InstallService(folder, run), c.shown) << c.run.output;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orlen
