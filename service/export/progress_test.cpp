// The export's progress from session to session: one table of cases, each a
// state before, what happened, and the state after with what it decided.
#include "service/export/progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace orlen {
namespace {

using State = ExportProgress::State;

// The batch limit the table's cases run with: 100 rows make a full batch, while the 50 and the 99
// (kBatch - 1) used below do not.
constexpr int32_t kBatch = 100;

// Sets only the LEID and leaves the other fields at State's defaults, so a case that expects
// Known(1520) also pins the chain flag, the settled id and the batch ahead.
State Known(int64_t leid) {
  State s;
  s.leid = leid;
  return s;
}

// A state as Completed leaves it when the next session follows at once. Without the optional
// arguments no id is settled and no batch lies ahead.
State Chained(int64_t leid, std::optional<int64_t> settled = std::nullopt,
              std::optional<BatchKey> ahead = std::nullopt) {
  State s = Known(leid);
  s.chained = true;
  s.settled = settled;
  s.ahead = ahead;
  return s;
}

// Leaves the LEID empty, which is what makes AsksServer answer yes. The chain flag, the settled id
// and the batch ahead are set separately, because a failed request loses only the id and keeps
// those three.
State Unknown(bool chained = false, std::optional<int64_t> settled = std::nullopt,
              std::optional<BatchKey> ahead = std::nullopt) {
  State s;
  s.chained = chained;
  s.settled = settled;
  s.ahead = ahead;
  return s;
}

// Renders a state for the failure message, a missing value as "-": Chained(400, 500, BatchKey{400,
// 500}) reads "leid 400 chained settled 500 ahead 400..500".
std::string Text(const State& s) {
  auto id = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "-"; };
  std::string text = "leid " + id(s.leid) + (s.chained ? " chained" : "") + " settled " +
                     id(s.settled) + " ahead ";
  text += s.ahead ? std::to_string(s.ahead->after) + ".." + std::to_string(s.ahead->last_id) : "-";
  return text;
}

TEST(ExportProgress, Transitions) {
  constexpr int64_t kAll = INT64_MAX;  // no settle limit
  struct Case {
    const char* name;
    State before;
    // What happened; gives the decision taken, when there is one.
    std::function<std::optional<int64_t>(ExportProgress&)> event;
    State after;
    // A yes or no is widened to 1 or 0 so that one column also fits the id that CollectAheadFrom
    // gives. Empty stands for an event without a decision and for CollectAheadFrom finding nothing
    // to collect.
    std::optional<int64_t> decision;
  } cases[] = {
      // The start of a session.
      {"unknown: the server is asked", Unknown(),
       [](ExportProgress& p) { return std::optional<int64_t>(p.AsksServer()); }, Unknown(), 1},
      {"known: it is not", Known(1520),
       [](ExportProgress& p) { return std::optional<int64_t>(p.AsksServer()); }, Known(1520), 0},
      // The last-event request.
      {"the server's LEID", Unknown(),
       [](ExportProgress& p) {
         p.LastEventAnswered(1520);
         return std::nullopt;
       },
       Known(1520), std::nullopt},
      {"its LEID 0 (null)", Unknown(),
       [](ExportProgress& p) {
         // Zero counts as a known id: the result is Known(0), not Unknown(), so the server would
         // not be asked again.
         p.LastEventAnswered(0);
         return std::nullopt;
       },
       Known(0), std::nullopt},
      {"a failed request or a reply without an object: still unknown, the chain kept",
       Unknown(true, 500, BatchKey{400, 500}),
       [](ExportProgress& p) {
         // The settled id 500 and the batch 400..500 outlive the failure; should the server later
         // answer 400, that batch still begins at the LEID.
         p.LastEventFailed();
         return std::nullopt;
       },
       Unknown(true, 500, BatchKey{400, 500}), std::nullopt},
      // The settle time.
      {"a first session reads the highest id", Known(0),
       [](ExportProgress& p) { return std::optional<int64_t>(p.SettleReads()); }, Known(0), 1},
      {"a chained one keeps the id it settled on while ahead", Chained(400, 500),
       [](ExportProgress& p) { return std::optional<int64_t>(p.SettleReads()); }, Chained(400, 500),
       0},
      {"and reads again once the LEID reached it", Chained(500, 500),
       [](ExportProgress& p) { return std::optional<int64_t>(p.SettleReads()); }, Chained(500, 500),
       1},
      {"a session after the interval reads again",
       [] {
         // The same ids as Chained(400, 500) above, but without the chain flag: that alone turns
         // the decision from 0 to 1.
         State s = Known(400);
         s.settled = 500;
         return s;
       }(),
       [](ExportProgress& p) { return std::optional<int64_t>(p.SettleReads()); },
       [] {
         State s = Known(400);
         s.settled = 500;
         return s;
       }(),
       1},
      {"settled", Known(0),
       [](ExportProgress& p) {
         p.Settled(10);
         return std::nullopt;
       },
       [] {
         State s = Known(0);
         s.settled = 10;
         return s;
       }(),
       std::nullopt},
      {"a failed settle read: the server is asked again, the chain and its batch kept",
       Chained(400, 400, BatchKey{400, 500}),
       [](ExportProgress& p) {
         // Drops the LEID 400 and nothing else, so the result is the state before with its id
         // taken out.
         p.SettleFailed();
         return std::nullopt;
       },
       Unknown(true, 400, BatchKey{400, 500}), std::nullopt},
      // The batch collected ahead.
      {"sent when it begins at the LEID with the same limit",
       Chained(400, kAll, BatchKey{400, kAll}),
       [](ExportProgress& p) { return std::optional<int64_t>(p.TakeAhead(kAll)); },
       Chained(400, kAll), 1},
      {"given up when it begins elsewhere", Chained(300, kAll, BatchKey{400, kAll}),
       [](ExportProgress& p) { return std::optional<int64_t>(p.TakeAhead(kAll)); },
       Chained(300, kAll), 0},
      {"given up with another limit", Chained(400, 500, BatchKey{400, 450}),
       [](ExportProgress& p) { return std::optional<int64_t>(p.TakeAhead(500)); },
       Chained(400, 500), 0},
      {"none there", Known(400),
       [](ExportProgress& p) { return std::optional<int64_t>(p.TakeAhead(kAll)); }, Known(400), 0},
      // The collection.
      {"it reached an id", Known(0),
       [](ExportProgress& p) {
         p.Collected(1504);
         return std::nullopt;
       },
       Known(1504), std::nullopt},
      {"a failed collection or highest id: the server is asked again", Chained(400, 500),
       [](ExportProgress& p) {
         p.CollectFailed();
         return std::nullopt;
       },
       Unknown(true, 500), std::nullopt},
      {"a full batch is followed by the next, collected from its end", Known(500),
       [](ExportProgress& p) { return p.CollectAheadFrom(kBatch, 500); }, Known(500), 500},
      {"one less is not", Known(499),
       [](ExportProgress& p) { return p.CollectAheadFrom(kBatch - 1, 499); }, Known(499),
       std::nullopt},
      // The upload.
      {"from the upload on only the server's answer decides", Known(500),
       [](ExportProgress& p) {
         // The collected 500 is forgotten before any answer is in: if the upload breaks off, no
         // unconfirmed id can be taken for the server's.
         p.UploadStarts();
         return std::nullopt;
       },
       Unknown(), std::nullopt},
      {"the next batch collected meanwhile", Unknown(),
       [](ExportProgress& p) {
         p.CollectedAhead({500, kAll});
         return std::nullopt;
       },
       Unknown(false, std::nullopt, BatchKey{500, kAll}), std::nullopt},
      {"its reading failed", Unknown(false, std::nullopt, BatchKey{500, kAll}),
       [](ExportProgress& p) {
         p.AheadFailed();
         return std::nullopt;
       },
       Unknown(), std::nullopt},
      {"acknowledged", Unknown(false, std::nullopt, BatchKey{500, kAll}),
       [](ExportProgress& p) {
         // The answer 500 is where the batch ahead begins, so that batch survives and the next
         // session can send it.
         p.UploadAnswered(500);
         return std::nullopt;
       },
       [] {
         State s = Known(500);
         s.ahead = BatchKey{500, kAll};
         return s;
       }(),
       std::nullopt},
      {"answered without a usable \"i\": unconfirmed, the batch ahead given up",
       Unknown(true, std::nullopt, BatchKey{500, kAll}),
       [](ExportProgress& p) {
         // ReadLastEventId gives -1 for a missing or unconvertible member. The LEID stays empty
         // and the batch goes, because nothing confirms that the server reached 500, where it
         // begins.
         p.UploadAnswered(-1);
         return std::nullopt;
       },
       Unknown(true), std::nullopt},
      {"failed: unknown, the batch ahead given up",
       Unknown(true, std::nullopt, BatchKey{500, kAll}),
       [](ExportProgress& p) {
         p.UploadFailed();
         return std::nullopt;
       },
       Unknown(true), std::nullopt},
      // The end of a session that ran through (it began at 400).
      {"a full batch acknowledged, the server moving on: at once",
       [] {
         // The chain flag is off beforehand, so the flag in the expected state comes from
         // Completed itself: 100 rows fill the batch and the LEID moved from 400 to 500.
         State s = Known(500);
         s.ahead = BatchKey{500, kAll};
         return s;
       }(),
       [](ExportProgress& p) { return std::optional<int64_t>(p.Completed(400, kBatch)); },
       Chained(500, std::nullopt, BatchKey{500, kAll}), 1},
      {"a full batch answered with the same id: the interval, the batch ahead given up",
       Chained(400, std::nullopt, BatchKey{500, kAll}),
       [](ExportProgress& p) { return std::optional<int64_t>(p.Completed(400, kBatch)); },
       Known(400), 0},
      {"a batch that is not full: the interval", Chained(450),
       [](ExportProgress& p) { return std::optional<int64_t>(p.Completed(400, 50)); }, Known(450),
       0},
      {"an unconfirmed full batch: the interval", Unknown(true),
       [](ExportProgress& p) { return std::optional<int64_t>(p.Completed(400, kBatch)); },
       Unknown(), 0},
      {"nothing to send", Known(400),
       [](ExportProgress& p) { return std::optional<int64_t>(p.Completed(400, 0)); }, Known(400),
       0},
      // A stop changes nothing; the end of the worker drops the batch ahead.
      {"the worker ends", Chained(500, 500, BatchKey{500, 500}),
       [](ExportProgress& p) {
         p.Ends();
         return std::nullopt;
       },
       Chained(500, 500), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own object straight in its starting state, so cases neither depend on
    // their order nor have to replay a session first.
    ExportProgress progress(kBatch, c.before);
    const std::optional<int64_t> decision = c.event(progress);
    EXPECT_EQ(progress.Now(), c.after) << Text(progress.Now()) << " instead of " << Text(c.after);
    EXPECT_EQ(decision, c.decision);
  }
}

// Without a batch limit no batch is full: nothing is collected ahead, no
// session follows at once.
TEST(ExportProgress, WithoutABatchLimit) {
  ExportProgress progress(0, Known(0));
  // 25000 rows would be far over kBatch; with the limit 0 they still give no start for a next
  // batch.
  EXPECT_EQ(progress.CollectAheadFrom(25000, 27499), std::nullopt);
  progress.UploadStarts();
  progress.UploadAnswered(27499);
  // The LEID moved from 0 to 27499, which with a full batch would mean a session at once. The
  // missing limit alone makes this false.
  EXPECT_FALSE(progress.Completed(0, 25000));
  EXPECT_EQ(progress.Now(), Known(27499));
}

// Ids come as the replies give them: -1 is unknown wherever it comes from.
TEST(ExportProgress, MinusOneIsUnknown) {
  // Starts with an id set, so that the first AsksServer shows -1 taking a value away and not just
  // finding none.
  ExportProgress progress(kBatch, Known(-5));
  progress.Collected(-1);
  EXPECT_TRUE(progress.AsksServer());
  progress.LastEventAnswered(-1);
  EXPECT_TRUE(progress.AsksServer());
}

}  // namespace
}  // namespace orlen
