// The status a service reports to the Windows service control manager and
// the way of its stop control, on every system: run by two threads as the
// manager runs them, and under ThreadSanitizer in the test command.
#include "platform/service_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace orlen {
namespace {

using namespace std::chrono_literals;

// What the manager was told, in order.
class Manager {
 public:
  StatusReporter::Send Sink() {
    return [this](const ReportedStatus& s) {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    };
  }
  std::vector<ReportedStatus> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<ReportedStatus> seen_;
};

TEST(StatusReporter, PendingStatesCountTheirCheckPointUp) {
  Manager manager;
  {
    StatusReporter reporter(manager.Sink(), 5ms);
    reporter.Report(kServiceStartPending);
    // A tick or more (every 5 ms, later on a loaded machine).
    EXPECT_TRUE(testing::WaitUntil([&] { return manager.Seen().size() >= 2; }));
    reporter.Report(kServiceRunning);
    std::this_thread::sleep_for(50ms);  // nothing pending: no ticks
    reporter.Report(kServiceStopped, 6);
  }
  const std::vector<ReportedStatus> seen = manager.Seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().state, kServiceStartPending);
  EXPECT_EQ(seen.front().check_point, 1u);
  EXPECT_EQ(seen.front().wait_hint_ms, StatusReporter::kWaitHintMs);
  EXPECT_FALSE(seen.front().accepts_stop);
  const ReportedStatus& ticked = seen[seen.size() - 3];
  EXPECT_EQ(ticked.state, kServiceStartPending);
  EXPECT_EQ(ticked.check_point, seen.size() - 2);
  const ReportedStatus& running = seen[seen.size() - 2];
  EXPECT_EQ(running.state, kServiceRunning);
  EXPECT_TRUE(running.accepts_stop);
  EXPECT_EQ(running.check_point, 0u);
  EXPECT_EQ(running.wait_hint_ms, 0u);
  EXPECT_EQ(seen.back().state, kServiceStopped);
  EXPECT_EQ(seen.back().service_exit_code, 6u);
}

TEST(StopControl, TakenOnlyWhileTheServiceRuns) {
  Manager manager;
  StopControl control;
  EXPECT_FALSE(control.Stop());  // no service yet
  {
    StatusReporter reporter(manager.Sink());
    StopControl::Serving serving(control, reporter);
    reporter.Report(kServiceStartPending);
    EXPECT_FALSE(control.Stop());
    reporter.Report(kServiceRunning);
    EXPECT_TRUE(control.Stop());
    EXPECT_EQ(reporter.State(), kServiceStopPending);
    EXPECT_FALSE(control.Stop());  // already stopping
  }
  EXPECT_FALSE(control.Stop());  // the service has gone
}

// The manager's thread sends stop controls while the service's thread comes
// and goes, as at the end of a stop: the control never meets a reporter that
// is being made or dropped.
TEST(StopControl, ComesSafelyWhileTheServiceComesAndGoes) {
  Manager manager;
  StopControl control;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread handler([&] {
    while (!done)
      if (control.Stop()) ++taken;
  });
  for (int run = 0; run < 300; ++run) {
    StatusReporter reporter(manager.Sink());
    StopControl::Serving serving(control, reporter);
    reporter.Report(kServiceRunning);
    reporter.Report(kServiceStopped);
  }
  done = true;
  handler.join();
  EXPECT_LE(taken.load(), 300);
}

}  // namespace
}  // namespace orlen
