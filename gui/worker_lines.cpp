/*
 * Builds the two Russian status lines from the service's published state. WorkerLinesOf joins a
 * fixed caption with Outcome for either worker and adds Lag for the exporter alone. The caller
 * passes in the current time, and RussianDuration turns the lag into text.
 */
#include "gui/worker_lines.h"

#include <algorithm>

#include "platform/local_time.h"

namespace orlen {
namespace {

std::string TimeText(Stamp stamp) {
  const DateTime t = DateTimeOf(stamp);
  return RegionalShortDate(t) + " " + RegionalLongTime(t);
}

// The outcome of the worker's latest session or failure.
std::string Outcome(const WorkerState& w) {
  // Current failures outrank a recorded session, so an earlier success stays hidden while they
  // last. The count in brackets appears from the second failure on.
  if (w.failures > 0) {
    std::string text = TimeText(w.error_time) + " — ошибка: " + w.error;
    if (w.failures > 1) text += " (неудач подряд: " + std::to_string(w.failures) + ")";
    return text;
  }
  if (!w.last_session) return "сеансов ещё не было";
  const SessionRecord& s = *w.last_session;
  std::string text = TimeText(s.end) + " — ";
  // A failed or stopped session returns here, so its counts are not shown; the other two outcomes
  // go on to the figures below.
  switch (s.outcome) {
    case SessionRecord::Outcome::kSucceeded:
      text += "успешно";
      break;
    case SessionRecord::Outcome::kFailed:
      return text + "ошибка: " + s.error;
    case SessionRecord::Outcome::kStopped:
      return text + "прерван остановкой службы";
    case SessionRecord::Outcome::kIncomplete:
      text += "выполнен не полностью (подробности: orlenbridge_svc -status)";
      break;
  }
  if (const auto& c = s.counts)
    text += ": добавлено " + std::to_string(c->added) + ", удалено " + std::to_string(c->removed) +
            ", изменено " + std::to_string(c->changed);
  if (s.events_sent) text += ", отправлено событий: " + std::to_string(*s.events_sent);
  return text;
}

// The service's own measure when it gave one (as -status takes it), carried
// on by the time since the file was written.
std::string Lag(const ServiceState& s, Stamp now) {
  const WorkerState& w = s.exporter;
  // Tested before oldest_unsent, so that a lag that was not read is reported as unknown, not as
  // none.
  if (!w.exported || !w.exported->lag_read) return "неизвестно";
  if (!w.exported->oldest_unsent) return "нет";
  // Stamps are in milliseconds, the lag in seconds: 100 s in a state 20 s old gives 120, "2 мин".
  // The max keeps a clock behind the state's stamp from reducing the lag.
  if (w.exported->lag_seconds)
    return RussianDuration(*w.exported->lag_seconds + std::max<int64_t>(0, now - s.updated) / 1000);
  return RussianDuration(std::max<int64_t>(0, (now - *w.exported->oldest_unsent) / 1000));
}

}  // namespace

// Rounds down and shows at most two units, leaving out a zero second one: 89940 s is 24 h 59 min,
// shown as "1 д".
std::string RussianDuration(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " с";
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " мин";
  const int64_t hours = minutes / 60;
  if (hours < 24)
    return std::to_string(hours) + " ч" +
           (minutes % 60 ? " " + std::to_string(minutes % 60) + " мин" : "");
  return std::to_string(hours / 24) + " д" +
         (hours % 24 ? " " + std::to_string(hours % 24) + " ч" : "");
}

WorkerLines WorkerLinesOf(const std::optional<ServiceState>& state, Stamp now) {
  const std::string import = "Загрузка пользователей: ", exported = "Выгрузка событий: ";
  if (!state) return {import + "нет сведений", exported + "нет сведений"};
  return {import + Outcome(state->import),
          exported + Outcome(state->exporter) + "; отставание: " + Lag(*state, now)};
}

}  // namespace orlen
