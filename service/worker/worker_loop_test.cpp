// The worker's loop with a scripted session on the test clock and a real
// (embedded) database: what it makes of each Outcome a session ends with.
#include "service/worker/worker_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "service/db/scripts.h"
#include "service/db/test_support.h"
#include "service/journal/journal.h"
#include "service/journal/journal_error.h"
#include "service/worker/test_clock.h"

namespace orlen {
namespace {

using testing::TestClock;

// A worker whose first session does what the test says and whose later ones
// run through; it notes when each session began and which hooks ran.
class ScriptedWorker final : public SessionWorker {
 public:
  // ran_through, next_at_once: what the first session says of itself when it
  // is cut short.
  ScriptedWorker(WorkerSettings settings, Clock& clock, std::function<Outcome()> first,
                 StateReport report, bool ran_through = false, bool next_at_once = false)
      : SessionWorker(std::move(settings), clock),
        first_(std::move(first)),
        ran_through_(ran_through),
        next_at_once_(next_at_once),
        loop_(*this, "[Scripted]", {}, std::move(report)) {}

  struct Seen {
    std::vector<int64_t> runs;  // the clock at the start of each session
    int figures = 0;
    int ended = 0;
  };
  Seen Get() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  Outcome Run() override {
    size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      seen_.runs.push_back(TestClockMs());
      n = seen_.runs.size();
    }
    Info("run " + std::to_string(n));
    return n == 1 ? first_() : Outcome::Done();
  }
  bool RanThrough(bool& next_at_once) const override {
    next_at_once = next_at_once_;
    return ran_through_;
  }
  void KeepFigures(WorkerState& state) override {
    state.last_session->events_sent = 7;
    std::lock_guard lock(mutex_);
    ++seen_.figures;
  }
  void SessionEnded() override {
    std::lock_guard lock(mutex_);
    ++seen_.ended;
  }
  int64_t TestClockMs() { return static_cast<TestClock&>(clock_).Milliseconds(); }

  std::function<Outcome()> first_;
  const bool ran_through_, next_at_once_;
  std::mutex mutex_;
  Seen seen_;
  WorkerLoop loop_;
};

// The journal's lines, time stamps cut off.
std::vector<std::string> JournalLines(const std::string& folder) {
  std::ifstream in(folder + "orlenbridge.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line.substr(line.find(']') + 1));
  }
  return lines;
}

struct Case {
  const char* name;
  // The first session, given the journal's folder.
  std::function<Outcome(const std::string& journal)> first;
  // The journal's lines between "run 1" and "run 2"; "$JOURNAL" stands for
  // the text of the journal failure, "$DB" for the main database.
  std::vector<std::string> lines;
  int64_t min_ms, max_ms;  // from the first session to the second
  SessionRecord::Outcome recorded;
  Activity after;  // the state the pass ends in
  std::string error;
  int figures, ended;
  // The first session ran through before it was cut short, and said
  // whether the next follows at once.
  bool ran_through = false, next_at_once = false;
};

// Writes a line while the journal cannot be written: it throws.
Outcome LineLost(const std::string& journal) {
  std::filesystem::rename(journal + "orlenbridge.log", journal + "kept.log");
  std::filesystem::create_directory(journal + "orlenbridge.log");
  struct Mend {
    const std::string& journal;
    ~Mend() {
      std::filesystem::remove(journal + "orlenbridge.log");
      std::filesystem::rename(journal + "kept.log", journal + "orlenbridge.log");
    }
  } mend{journal};
  MainLog("[Scripted][INFO]End session");
  return Outcome::Done();
}

TEST(WorkerLoop, EachOutcomeMakesItsLinePauseAndState) {
  const std::string kLost = "lost connection to database";
  const std::vector<Case> cases = {
      {"done",
       [](const std::string&) { return Outcome::Done(); },
       {},
       60'000,
       66'000,
       SessionRecord::Outcome::kSucceeded,
       Activity::kWaiting,
       "",
       1,
       1},
      {"done, the next at once",
       [](const std::string&) {
         Outcome o = Outcome::Done({{kProblemLeidAhead, "ahead"}});
         o.next_at_once = true;
         return o;
       },
       {},
       0,
       0,
       SessionRecord::Outcome::kIncomplete,
       Activity::kWaiting,
       "",
       1,
       1},
      {"failed",
       [](const std::string&) { return Outcome::Failed("Unknown LEID"); },
       {"[Scripted][ERROR]Unknown LEID"},
       31'000,
       32'000,
       SessionRecord::Outcome::kFailed,
       Activity::kErrorPause,
       "Unknown LEID",
       0,
       1},
      {"statement failed",
       [&](const std::string&) { return Outcome::StatementFailed(kLost); },
       {"[Scripted][ERROR]" + kLost, "[Scripted][INFO]DB connection successful $DB"},
       31'000,
       32'000,
       SessionRecord::Outcome::kFailed,
       Activity::kErrorPause,
       kLost,
       0,
       1},
      {"stopped",
       [](const std::string&) { return Outcome::Stopped(); },
       {},
       0,
       1'000,
       SessionRecord::Outcome::kStopped,
       Activity::kWaiting,
       "",
       0,
       1},
      {"thrown",
       [](const std::string&) -> Outcome { throw std::runtime_error("bad reply"); },
       {"[Scripted][ERROR]bad reply"},
       31'000,
       32'000,
       SessionRecord::Outcome::kFailed,
       Activity::kErrorPause,
       "bad reply",
       0,
       0},
      // A line that cannot be written, whatever the stretch made of it: an
      // error without a drop.
      {"journal",
       [&](const std::string& journal) {
         std::filesystem::rename(journal + "orlenbridge.log", journal + "kept.log");
         std::filesystem::create_directory(journal + "orlenbridge.log");
         const Outcome o = Guarded([] { MainLog("[Scripted][INFO]lost line"); });
         std::filesystem::remove(journal + "orlenbridge.log");
         std::filesystem::rename(journal + "kept.log", journal + "orlenbridge.log");
         return o;
       },
       {"[Scripted][ERROR]$JOURNAL"},
       31'000,
       32'000,
       SessionRecord::Outcome::kFailed,
       Activity::kErrorPause,
       "$JOURNAL",
       0,
       0},
      // Its closing line lost: no success, but the next session is due as
      // after one that ran through, an interval on or at once.
      {"journal, after it ran through",
       LineLost,
       {"[Scripted][ERROR]$JOURNAL"},
       60'000,
       66'000,
       SessionRecord::Outcome::kFailed,
       Activity::kErrorPause,
       "$JOURNAL",
       0,
       0,
       true},
      {"journal, after it ran through, the next at once",
       LineLost,
       {"[Scripted][ERROR]$JOURNAL"},
       0,
       0,
       SessionRecord::Outcome::kFailed,
       Activity::kErrorPause,
       "$JOURNAL",
       0,
       0,
       true,
       true},
  };

  const std::string journal_before = JournalFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::TempFolder folder("worker-loop");
    db::testing::CreateTestDatabase(folder.Path());
    const std::string journal = folder.Path() + "/";
    SetJournalFolder(journal);
    std::string journal_error;

    WorkerSettings settings;
    settings.db_name = folder.Path();
    settings.db_lib = db::PackagedClientLibrary();
    settings.db_user = "SYSDBA";
    settings.db_pass = "masterkey";
    settings.interval = 1;
    TestClock clock({2026, 12, 13, 8, 0, 0, 0});
    std::mutex states_mutex;
    std::vector<WorkerState> states;
    size_t at_first = 0;
    auto worker = std::make_unique<ScriptedWorker>(
        settings, clock,
        [&]() {
          {
            std::lock_guard lock(states_mutex);
            at_first = states.size();
          }
          Outcome o;
          try {
            o = c.first(journal);
          } catch (const JournalError& e) {
            journal_error = e.what();
            throw;
          }
          if (c.error == "$JOURNAL") journal_error = o.error;
          return o;
        },
        [&](const WorkerState& s) {
          std::lock_guard lock(states_mutex);
          states.push_back(s);
        },
        c.ran_through, c.next_at_once);
    worker->Start();
    ASSERT_TRUE(clock.RunUntil([&] { return worker->Get().runs.size() >= 2; }));
    worker->Terminate();
    clock.RunFree();
    worker->WaitFor();

    const ScriptedWorker::Seen seen = worker->Get();
    const int64_t took = seen.runs[1] - seen.runs[0];
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    EXPECT_EQ(seen.figures, c.figures + 1);  // the second session ran through
    EXPECT_EQ(seen.ended, c.ended + 1);

    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      if (auto at = line.find("$JOURNAL"); at != std::string::npos)
        line.replace(at, 8, journal_error);
      if (auto at = line.find("$DB"); at != std::string::npos)
        line.replace(at, 3, db::MainDatabaseName(folder.Path()));
      expected.push_back(line);
    }
    const std::vector<std::string> lines = JournalLines(journal);
    const auto run1 = std::find(lines.begin(), lines.end(), "[Scripted][INFO]run 1");
    const auto run2 = std::find(lines.begin(), lines.end(), "[Scripted][INFO]run 2");
    ASSERT_NE(run1, lines.end());
    ASSERT_NE(run2, lines.end());
    EXPECT_EQ(std::vector<std::string>(run1 + 1, run2), expected);
    EXPECT_EQ(std::count_if(lines.begin(), run1,
                            [](const std::string& l) {
                              return l.starts_with("[Scripted][INFO]DB connection successful ");
                            }),
              1);

    // The state the first pass ended in.
    std::lock_guard lock(states_mutex);
    ASSERT_GT(states.size(), at_first);
    const WorkerState& after = states[at_first];
    EXPECT_EQ(after.activity, c.after);
    ASSERT_TRUE(after.last_session);
    EXPECT_EQ(after.last_session->outcome, c.recorded);
    const std::string error = c.error == "$JOURNAL" ? journal_error : c.error;
    EXPECT_EQ(after.error, error);
    EXPECT_EQ(after.failures, error.empty() ? 0 : 1);
    EXPECT_EQ(after.last_session->events_sent,
              c.figures ? std::optional<int64_t>(7) : std::nullopt);
    if (c.error == "$JOURNAL") {
      EXPECT_FALSE(journal_error.empty());
    }
  }
  SetJournalFolder(journal_before);
}

}  // namespace
}  // namespace orlen
