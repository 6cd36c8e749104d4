/*
 * Checks the exact text of both lines for a table of service states, then the duration format on
 * its own. A case's function edits a default state, which is rendered at the fixed kNow, so the
 * expected times follow from the offsets given in the case.
 */
#include "gui/worker_lines.h"

#include <gtest/gtest.h>

#include <functional>

namespace orlen {
namespace {

// Stamps count milliseconds, so offsets are built from these units.
constexpr Stamp kSecond = 1000, kMinute = 60 * kSecond;
const Stamp kNow = StampFromText("2026-12-13 12:00:00").value();

// The tests run in the C locale: fixed regional forms, "13.12.2026 8:00:05".
TEST(WorkerLines, EachWorkersLastSessionInRussian) {
  struct Case {
    const char* name;
    std::function<void(ServiceState&)> change;
    WorkerLines lines;
  } cases[] = {
      {"nothing yet",
       [](ServiceState&) {},
       {"Загрузка пользователей: сеансов ещё не было",
        "Выгрузка событий: сеансов ещё не было; отставание: неизвестно"}},
      {"both succeeded",
       [](ServiceState& s) {
         // The line shows the session's end, 8 minutes before noon, and not its start at 11:51.
         s.import.last_session = SessionRecord{kNow - 9 * kMinute,
                                               kNow - 8 * kMinute,
                                               SessionRecord::Outcome::kSucceeded,
                                               "",
                                               ImportCounts{4, 1, 2, 0, 0},
                                               {}};
         s.exporter.last_session = SessionRecord{
             kNow - 2 * kMinute, kNow - kMinute, SessionRecord::Outcome::kSucceeded, "", {}, 17};
         // Nothing is waiting to be sent, hence the lag "нет".
         s.exporter.exported =
             ExportFigures{1520, 17, kNow - kMinute, std::nullopt, "", std::nullopt};
       },
       {"Загрузка пользователей: 13.12.2026 11:52:00 — успешно: добавлено 4, удалено 1, "
        "изменено 2",
        "Выгрузка событий: 13.12.2026 11:59:00 — успешно, отправлено событий: 17; отставание: "
        "нет"}},
      {"failing, behind",
       [](ServiceState& s) {
         // A single failure is shown without a count; the exporter's 12 below bring out the
         // suffix.
         s.import.failures = 1;
         s.import.error = "Http ResultCode=500";
         s.import.error_time = kNow - 30 * kSecond;
         s.exporter.failures = 12;
         s.exporter.error = "DB:connection lost";
         s.exporter.error_time = kNow - 20 * kSecond;
         // With no measure from the service, the lag is taken from the oldest unsent event: 185
         // minutes make 3 h 5 min.
         s.exporter.exported =
             ExportFigures{1520, 0, kNow - 20 * kSecond, kNow - 185 * kMinute, "", std::nullopt};
       },
       {"Загрузка пользователей: 13.12.2026 11:59:30 — ошибка: Http ResultCode=500",
        "Выгрузка событий: 13.12.2026 11:59:40 — ошибка: DB:connection lost (неудач подряд: "
        "12); отставание: 3 ч 5 мин"}},
      {"ended by a stop",
       [](ServiceState& s) {
         // A stopped session ends its line at the outcome, with no figures after it.
         s.import.last_session = SessionRecord{
             kNow - 2 * kSecond, kNow - kSecond, SessionRecord::Outcome::kStopped, "", {}, {}};
       },
       {"Загрузка пользователей: 13.12.2026 11:59:59 — прерван остановкой службы",
        "Выгрузка событий: сеансов ещё не было; отставание: неизвестно"}},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so that no case sees another's changes.
    ServiceState state;
    c.change(state);
    EXPECT_EQ(WorkerLinesOf(state, kNow), c.lines) << c.name;
  }
  // No state at all reads differently from a default state, whose workers merely had no sessions
  // yet.
  EXPECT_EQ(WorkerLinesOf(std::nullopt, kNow), (WorkerLines{"Загрузка пользователей: нет сведений",
                                                            "Выгрузка событий: нет сведений"}));
}

// Covers the dropped remainders: 725 s loses its 5 seconds, exactly 3 hours shows no minutes, and
// 59 s beyond 2 days 4 hours vanish.
TEST(WorkerLines, Durations) {
  EXPECT_EQ(RussianDuration(45), "45 с");
  EXPECT_EQ(RussianDuration(12 * 60 + 5), "12 мин");
  EXPECT_EQ(RussianDuration(3 * 3600), "3 ч");
  EXPECT_EQ(RussianDuration(2 * 86400 + 4 * 3600 + 59), "2 д 4 ч");
}

}  // namespace
}  // namespace orlen
