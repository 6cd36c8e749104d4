// The state board in this process: the file it replaces, read while it is
// replaced, and what systemd is told through a socket of the test's own.
#include "service/status/state_board.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "service/status/status_report.h"
#include "tests/support/files.h"

namespace orlen {
namespace {

namespace fs = std::filesystem;

constexpr Stamp kStart = 1'797'148'800'000;  // 2026-12-13 08:00:00

class StateBoardTest : public ::testing::Test {
 protected:
  StateBoard& Board() {
    if (!board_)
      board_ = std::make_unique<StateBoard>(
          path_, 4242, [this] { return now_.load(); }, [this] { return steady_.load(); });
    return *board_;
  }
  std::optional<ServiceState> File() {
    std::string why;
    std::optional<ServiceState> state = ReadStateFile(path_, why);
    EXPECT_TRUE(state) << why;
    return state;
  }

  testing::TempDir dir_;
  std::string path_ = dir_ / "status.json";
  std::atomic<Stamp> now_{kStart};
  std::atomic<int64_t> steady_{5'000'000};  // the steady clock: since the machine booted, say
  std::unique_ptr<StateBoard> board_;
};

TEST_F(StateBoardTest, EveryChangeReplacesTheWholeFileReadableByAll) {
  Board();
  std::optional<ServiceState> state = File();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->pid, 4242);
  EXPECT_EQ(state->started, kStart);
  EXPECT_EQ(state->import.activity, Activity::kConnecting);
  EXPECT_FALSE(state->stopped);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  WorkerState exporter;
  exporter.interval = 5;
  exporter.activity = Activity::kSession;
  exporter.exported = ExportFigures{1520, 3, kStart, std::nullopt, "", std::nullopt};
  now_ = kStart + 5000;
  steady_ += 5000;
  Board().ReportExport(exporter);
  state = File();
  // With the ages as of the writing: 5 s since the start, nothing waits.
  exporter.seconds_since_success = 5;
  exporter.exported->lag_seconds = 0;
  EXPECT_EQ(state->exporter, exporter);
  EXPECT_EQ(state->updated, kStart + 5000);
  EXPECT_EQ(*state, Board().State());

  Board().Stopped();
  EXPECT_TRUE(File()->stopped);
  // Nothing else beside it: no temporary file stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), {}), 1);
}

TEST_F(StateBoardTest, AReaderNeverSeesHalfAFile) {
  Board();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bad{0};
  // Needs no lock: the reader thread alone writes it, and the test reads it after the join.
  std::string first_bad;
  std::thread reader([&] {
    while (!done) {
      std::string why;
      if (!ReadStateFile(path_, why)) {
        if (bad++ == 0) first_bad = why;
      }
      ++reads;
    }
  });
  WorkerState import;
  // The error text grows from 0 to 699 characters and falls back to none at i = 700, so long files
  // are also replaced by much shorter ones.
  for (int i = 0; i < 3000; ++i) {
    // Texts of changing length, so that a half-written file would show.
    import.failures = i;
    import.error = std::string(static_cast<size_t>(i % 700), 'x');
    import.error_time = kStart;
    Board().ReportImport(import);
  }
  done = true;
  // Joined before the checks, as destroying a thread that is still joinable ends the process.
  reader.join();
  EXPECT_EQ(bad, 0) << first_bad;
  // Without this the test would also pass if the reader had hardly run.
  EXPECT_GT(reads, 100);
}

// The ages written come from the steady clock: the wall clock set back or
// forward moves the times written, not the ages, and -status reading the
// file at once says what is true.
TEST_F(StateBoardTest, AgesFollowTheSteadyClockWhateverTheWallClockDoes) {
  Board();
  WorkerState exporter;
  exporter.interval = 5;
  exporter.activity = Activity::kErrorPause;
  exporter.failures = 1;
  exporter.error = "Export HTTP-request ResultCode=0";
  exporter.error_time = kStart;
  // At the start an event of 10 minutes ago waits.
  exporter.exported = ExportFigures{1520, 0, kStart, kStart - 600'000, "", std::nullopt};
  Board().ReportExport(exporter);
  WorkerState import;
  import.interval = 720;
  import.last_success = kStart;
  import.last_session =
      SessionRecord{kStart, kStart, SessionRecord::Outcome::kSucceeded, "", {}, {}};
  Board().ReportImport(import);

  struct Case {
    const char* what;
    int64_t wall;  // the wall clock against the steady one
  } cases[] = {{"as it was", 0}, {"set back 2 h", -7'200'000}, {"set forward 2 h", 7'200'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A minute of failing later, with the clock set meanwhile; the export
    // hands its state on (as it does after every failure).
    steady_ += 60'000;
    now_ = now_ + 60'000 + c.wall;
    Board().ReportExport(exporter);
    const std::optional<ServiceState> file = File();
    ASSERT_TRUE(file);
    const int64_t minutes = (&c - cases) + 1;
    EXPECT_EQ(file->exporter.seconds_since_success, minutes * 60);
    EXPECT_EQ(file->exporter.exported->lag_seconds, 600 + minutes * 60);
    EXPECT_EQ(file->import.seconds_since_success, minutes * 60);
    const StatusVerdict v = Evaluate({"", 4242, file, "", file->updated + 2000}, Thresholds{});
    EXPECT_EQ(v.code, kStatusWarning) << v.summary;
    EXPECT_NE(v.summary.find("export failed 1 time in a row"), std::string::npos) << v.summary;
    EXPECT_NE(v.summary.find("import succeeded " + std::to_string(minutes) + " min ago"),
              std::string::npos)
        << v.summary;
  }
}

TEST_F(StateBoardTest, AFileThatCannotBeWrittenIsNotedAndWrittenAgainLater) {
  // Set before the first Board() call, so that the very first publication fails.
  path_ = dir_ / "missing/status.json";
  Board();  // the folder is missing: nothing written, nothing thrown
  EXPECT_EQ(Board().State().write_error, "status.json could not be written at 2026-12-13 08:00:00");
  fs::create_directories(dir_ / "missing");
  now_ = kStart + 60'000;
  Board().ReportImport(WorkerState{});
  const std::optional<ServiceState> state = File();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->updated, kStart + 60'000);
  // A later write that succeeds leaves the note in place, so it still bears the time of the
  // failure and not the new one.
  EXPECT_EQ(state->write_error, "status.json could not be written at 2026-12-13 08:00:00");
}

// systemd's notify socket, as the service finds it in NOTIFY_SOCKET.
TEST_F(StateBoardTest, SystemdIsToldEachChangeInOneLine) {
  const std::string socket_path = dir_ / "notify";
  const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{.tv_sec = 5, .tv_usec = 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
  auto next = [sock] {
    char buf[512];
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  };

  Board();
  EXPECT_EQ(next(),
            "STATUS=Import no session yet; export no session yet, lag unknown, no LEID yet");
  WorkerState import;
  import.last_success = kStart + 3000;
  import.last_session =
      SessionRecord{kStart, kStart + 3000, SessionRecord::Outcome::kSucceeded, "", {}, {}};
  Board().ReportImport(import);
  EXPECT_EQ(next(),
            "STATUS=Import succeeded 08:00:03; export no session yet, lag unknown, no LEID yet");
  WorkerState exporter;
  exporter.failures = 2;
  exporter.error = "Export HTTP-request ResultCode=0";
  exporter.exported = ExportFigures{1520, 0, kStart, kStart - 600'000, "", std::nullopt};
  Board().ReportExport(exporter);
  EXPECT_EQ(next(),
            "STATUS=Import succeeded 08:00:03; export failed 2 times, Export HTTP-request "
            "ResultCode=0, lag 10 min");
  unsetenv("NOTIFY_SOCKET");
  close(sock);
}

}  // namespace
}  // namespace orlen
