/*
 * Turns the state the service published, together with whether its process holds the instance
 * lock, into a monitoring verdict and into the text, JSON and one-line forms of it. Evaluate
 * settles first whether there is a running process and a state written by it; only then does it
 * judge the import and the export by their ages, failures and named problems. StatusText and
 * StatusJson take the finished verdict and expect the same input and thresholds Evaluate had,
 * since they work out limits and ages again through the same helpers. StatusLine stands apart: it
 * reads the state alone and applies no thresholds. Nothing here reads the clock; the time comes in
 * as `now`.
 */
#include "service/status/status_report.h"

#include <algorithm>
#include <cstdlib>

namespace orlen {
namespace {

using Json = nlohmann::ordered_json;

// Indexed by StatusCode, so the order must stay that of the enum's values 0 to 3.
constexpr const char* kCodeNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
// Keeps a short interval from giving a nervous limit: three intervals of one minute would be 180
// s, and 900 s apply instead.
constexpr int64_t kLeastLimitSeconds = 15 * 60;
constexpr size_t kLineErrorBytes = 60;  // of an error in systemd's status line

// A whole number of at most nine digits.
std::optional<int64_t> ParseWhole(std::string_view text) {
  // Nine digits at most keep the value below 10^9, so that even as days (times 86400) it fits an
  // int64_t. Signs, blanks and decimal points are refused by the loop below, as they are no
  // digits.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Whole seconds between two times without sign: a clock set back counts as
// time passed, as everywhere in the service. Only for a file of a writer
// that gave no ages of its own.
int64_t SecondsBetween(Stamp a, Stamp b) {
  // Stamps count milliseconds; the division drops the part of a second, so 1999 ms count as 1 s.
  return std::llabs(a - b) / 1000;
}

// An age the service measured on its steady clock when it wrote the file,
// carried on to `now` by the wall clock since the writing. A clock set back
// since then adds nothing; the service writes the file again within a
// minute, and at once after the clock was set.
int64_t AgeNow(int64_t at_write, const ServiceState& s, Stamp now) {
  // An age of 60 s written three minutes ago gives 60 + 180 = 240 s. With `now` two hours before
  // `updated` the difference is negative, the maximum makes it 0 and the age stays 60 s.
  return at_write + std::max<int64_t>(0, now - s.updated) / 1000;
}

// How -status weighs the named problems of a worker's last session; a name
// it does not know warns.
struct ProblemWeight {
  const char* name;
  StatusCode code;
};
// A new named problem needs a row here only if it should weigh something other than a warning.
constexpr ProblemWeight kProblemWeights[] = {
    // The rest of the list is in line; the limit without a success turns it
    // critical when it stays.
    {kProblemUsersPassedOver, kStatusWarning},
    // Like a failed upload: the events are sent again.
    {kProblemUploadUnconfirmed, kStatusWarning},
    // Nothing is exported any more, and the service cannot mend it itself.
    {kProblemLeidAhead, kStatusCritical},
};
StatusCode WeightOf(const Problem& p) {
  for (const ProblemWeight& w : kProblemWeights)
    if (p.name == w.name) return w.code;
  return kStatusWarning;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first `bytes` bytes of a UTF-8 text, never half a character.
std::string Cut(const std::string& text, size_t bytes) {
  // The three dots come on top of the limit, so a cut text can be up to `bytes` + 3 long. Past
  // this check text[bytes] exists, which the loop below reads.
  if (text.size() <= bytes) return text;
  // `end` is the first byte left out. While that is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back to the lead byte. With 59 ASCII bytes and a two-byte
  // letter, a cut at 60 moves to 59 and the letter goes as a whole.
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

// The limits in force: the command line's, or those from the intervals.
struct Limits {
  // The first is a count, the other three are seconds. LimitsOf fills them by position and all
  // have one type, so a changed order here would swap limits without a compile error.
  int64_t warning_failures, warning_lag, critical_import, critical_export;
};
// Both export limits come from the export's interval, the import's from its own. Whoever shows or
// applies a limit gets it from here, so the report names the limits the verdict used.
Limits LimitsOf(const Thresholds& t, const ServiceState& s) {
  return {t.warning_failures, t.warning_lag.value_or(DefaultLimitSeconds(s.exporter.interval)),
          t.critical_import.value_or(DefaultLimitSeconds(s.import.interval)),
          t.critical_export.value_or(DefaultLimitSeconds(s.exporter.interval))};
}

// Since the worker's last success, or since the start without one.
int64_t SinceSuccess(const WorkerState& w, const ServiceState& s, Stamp now) {
  // The age measured by the service comes first, even when there is no last_success: it does not
  // jump with the wall clock.
  if (w.seconds_since_success) return AgeNow(*w.seconds_since_success, s, now);
  // Without a success the start counts as one, so a fresh service gets the full limit before it
  // turns critical.
  return SecondsBetween(now, w.last_success.value_or(s.started));
}

// How far behind the export is now; nothing when that was never read.
std::optional<int64_t> LagSeconds(const WorkerState& w, const ServiceState& s, Stamp now) {
  // The order of these checks matters: no reading means unknown, a reading with nothing waiting
  // means 0, and only then is there an age to work out.
  if (!w.exported || !w.exported->lag_read) return std::nullopt;
  if (!w.exported->oldest_unsent) return 0;
  if (w.exported->lag_seconds) return AgeNow(*w.exported->lag_seconds, s, now);
  // Unlike SecondsBetween, this does not drop the sign: an event dated ahead of `now` counts as no
  // lag.
  return std::max<int64_t>(0, (now - *w.exported->oldest_unsent) / 1000);
}

std::string LagPhrase(const WorkerState& w, const ServiceState& s, Stamp now) {
  // Without a lag no reading has succeeded yet, and the phrases below say why. Once there was one,
  // a later failed reading does not show here; WorkerText adds it.
  const std::optional<int64_t> lag = LagSeconds(w, s, now);
  if (lag) return "lag " + DurationText(*lag);
  if (w.exported && !w.exported->lag_error.empty()) return "lag unknown";
  return w.exported && w.exported->leid ? "lag not read yet" : "lag unknown, no LEID yet";
}

// The phrase is one worker's part of the summary line; the problems become lines of their own,
// with the code's name in front.
struct Judged {
  StatusCode code = kStatusOk;
  std::string phrase;                 // for the summary
  std::vector<std::string> problems;  // "CRITICAL: ..."
};

// The code can only go up, since the larger enum value wins. That holds for the OK, WARNING and
// CRITICAL used here; UNKNOWN would outrank CRITICAL.
void Raise(Judged& j, StatusCode code, const std::string& problem) {
  j.problems.push_back(std::string(kCodeNames[code]) + ": " + problem);
  j.code = std::max(j.code, code);
}

// Weighs one worker by three things in turn: the time without a success, the failures in a row and
// the named problems. The first problem raised becomes the phrase. The export's lag and the held
// removals are added by Evaluate and JudgeHeldRemovals afterwards.
Judged Judge(const char* name, const WorkerState& w, const ServiceState& s, Stamp now,
             int64_t critical, int64_t warning_failures) {
  Judged j;
  const int64_t since = SinceSuccess(w, s, now);
  // The cause put behind the message: the error while sessions fail, otherwise the first named
  // problem, which explains why sessions that ran through did not count as a success.
  std::string failed = w.failures > 0 ? ": " + w.error : "";
  if (w.failures == 0 && !w.problems.empty()) failed = ": " + w.problems.front().text;
  // Exactly the limit is still in order. Past it, the failures get no warning of their own; their
  // error is already part of this message.
  if (since > critical) {
    Raise(j, kStatusCritical,
          std::string(name) +
              (w.last_success ? " has not succeeded for " : " has not succeeded in ") +
              DurationText(since) + " (limit " + DurationText(critical) + ")" + failed);
  } else if (warning_failures > 0 && w.failures >= warning_failures) {
    // Zero as the threshold switches this warning off; without the check for it, a worker with no
    // failures would meet 0 >= 0 and warn.
    Raise(j, kStatusWarning,
          std::string(name) + " failed " + Plural(w.failures, "time", "times") + " in a row" +
              failed);
  }
  // Each named problem at its weight; the one above already says the first
  // when it is critical.
  for (const Problem& p : w.problems)
    if (j.code != kStatusCritical || WeightOf(p) == kStatusCritical) Raise(j, WeightOf(p), p.text);
  // The phrase is the first problem without its code: "WARNING: export failed 1 time in a row"
  // becomes "export failed 1 time in a row". The first ": " is the one Raise wrote, so later
  // colons in the text do no harm.
  if (!j.problems.empty()) {
    j.phrase = j.problems.front().substr(j.problems.front().find(": ") + 2);
  } else if (w.last_success) {
    // Also reached with failures below the threshold: the worker is then still described by its
    // last success.
    j.phrase = std::string(name) + " succeeded " + DurationText(SinceSuccess(w, s, now)) + " ago";
  } else {
    j.phrase = std::string(name) + " has not finished a session yet";
  }
  return j;
}

// The import's removal brake held the last session's removals back. A
// WARNING, not CRITICAL: every door opens as it did and nothing is lost, but
// the list waits for a person's decision (it may be wrong, or people have
// really left and keep their access meanwhile).
void JudgeHeldRemovals(const WorkerState& w, Judged& j) {
  // Must run after Judge, which sets the phrase: the text is appended, so the summary keeps what
  // Judge said about the last success or the failure.
  if (!w.removals_held) return;
  const HeldRemovals& h = *w.removals_held;
  const std::string text = "import holds back removals of " + std::to_string(h.users) + " of " +
                           std::to_string(h.owned_users) + " users and " + std::to_string(h.keys) +
                           " of " + std::to_string(h.owned_keys) +
                           " keys (orlenbridge_svc -allow-removals lets them through)";
  Raise(j, kStatusWarning, text);
  j.phrase += "; " + text;
}

// Each entry is label=value;warning;critical. The two ages have only a critical limit, hence the
// empty field in "120s;;129600"; the failures and the lag have only a warning one.
std::string Perfdata(const ServiceState& s, const Limits& l, Stamp now) {
  std::string data = "import_since_success=" + std::to_string(SinceSuccess(s.import, s, now)) +
                     "s;;" + std::to_string(l.critical_import) +
                     " import_failures=" + std::to_string(s.import.failures) + ";" +
                     std::to_string(l.warning_failures) +
                     " export_since_success=" + std::to_string(SinceSuccess(s.exporter, s, now)) +
                     "s;;" + std::to_string(l.critical_export) +
                     " export_failures=" + std::to_string(s.exporter.failures) + ";" +
                     std::to_string(l.warning_failures);
  // An unknown lag is left out rather than given as 0, which a graph would show as an export that
  // has caught up.
  if (const std::optional<int64_t> lag = LagSeconds(s.exporter, s, now))
    data += " export_lag=" + std::to_string(*lag) + "s;" + std::to_string(l.warning_lag);
  return data;
}

// Waiting and pausing name the next session; if its time is not known, the time the activity began
// stands in for it.
std::string ActivityPhrase(const WorkerState& w) {
  switch (w.activity) {
    case Activity::kConnecting:
      return "connecting to the database since " + StampText(w.since);
    case Activity::kSession:
      return "in a session since " + StampText(w.since);
    case Activity::kWaiting:
      return "waiting, next session at " + StampText(w.next.value_or(w.since));
    case Activity::kErrorPause:
      return "error pause, next try at " + StampText(w.next.value_or(w.since));
    case Activity::kStopped:
      // Leaves the switch instead of returning, so the function has a return on every path without
      // a default label.
      break;
  }
  return "stopped at " + StampText(w.since);
}

// A failed or stopped session ends with its reason. The other two outcomes go on to the figures,
// since such a session ran through and has something to count.
std::string SessionPhrase(const SessionRecord& r) {
  std::string text = "last session " + StampText(r.start) + " to " + StampText(r.end) + ": ";
  switch (r.outcome) {
    case SessionRecord::Outcome::kSucceeded:
      text += "succeeded";
      break;
    case SessionRecord::Outcome::kFailed:
      return text + "failed: " + r.error;
    case SessionRecord::Outcome::kStopped:
      return text + "ended by the stop";
    case SessionRecord::Outcome::kIncomplete:
      text += "ran through with problems";
      break;
  }
  // Counts and events are printed if the session recorded them, zeros included: "4 added, 0
  // removed, 1 changed".
  if (const auto& c = r.counts)
    text += "; " + std::to_string(c->added) + " added, " + std::to_string(c->removed) +
            " removed, " + std::to_string(c->changed) + " changed; passed over " +
            Plural(c->users_passed_over, "user", "users") + ", " +
            Plural(c->divisions_passed_over, "division", "divisions");
  if (r.events_sent) text += "; " + Plural(*r.events_sent, "event", "events") + " sent";
  return text;
}

// Appends one worker's lines to `out`; the LEID and lag line follows only for a worker that
// carries export figures.
void WorkerText(const char* title, const WorkerState& w, const ServiceState& s, Stamp now,
                std::string& out) {
  out += std::string(title) + ", every " + std::to_string(w.interval) +
         " min: " + ActivityPhrase(w) + "\n";
  if (w.last_session) out += "  " + SessionPhrase(*w.last_session) + "\n";
  out += "  last success ";
  out += w.last_success
             ? StampText(*w.last_success) + ", " + DurationText(SinceSuccess(w, s, now)) + " ago"
             : std::string("none yet");
  out += "; failures in a row: " + std::to_string(w.failures);
  if (w.failures > 0) out += ", the latest at " + StampText(w.error_time) + ": " + w.error;
  out += "\n";
  for (const Problem& p : w.problems) out += "  problem: " + p.text + "\n";
  if (!w.exported) return;
  const ExportFigures& e = *w.exported;
  out += "  LEID " + (e.leid ? std::to_string(*e.leid) : std::string("not known yet")) + "; " +
         Plural(e.events_sent, "event", "events") + " sent since the start; " +
         LagPhrase(w, s, now);
  // The lag is carried on to now, while this part gives the time of the reading it rests on, so a
  // reader can tell an old reading from a fresh one.
  if (e.lag_read) {
    out += e.oldest_unsent ? " (the oldest event waiting is of " + StampText(*e.oldest_unsent) +
                                 ", read " + StampText(*e.lag_read) + ")"
                           : " (no event waited at " + StampText(*e.lag_read) + ")";
  }
  // A failed reading can stand beside the figures of an earlier one, so both are printed.
  if (!e.lag_error.empty()) out += "; its last reading failed: " + e.lag_error;
  out += "\n";
}

// Ages as of `now`, worked out as for the verdict. "lag_seconds" is null while unknown and missing
// altogether for a worker without export figures.
Json WorkerFigures(const WorkerState& w, const ServiceState& s, Stamp now) {
  Json j;
  j["seconds_since_success"] = SinceSuccess(w, s, now);
  if (w.exported) {
    const std::optional<int64_t> lag = LagSeconds(w, s, now);
    j["lag_seconds"] = lag ? Json(*lag) : Json(nullptr);
  }
  return j;
}

}  // namespace

// 720 minutes give 3 * 720 * 60 = 129600 s (36 hours); 5 minutes give exactly the least limit, 900
// s; 0 gives 900 s as well.
int64_t DefaultLimitSeconds(int64_t interval_minutes) {
  return std::max<int64_t>(3 * interval_minutes * 60, kLeastLimitSeconds);
}

std::optional<int64_t> ParseDuration(std::string_view text) {
  int64_t unit = 60;
  if (!text.empty()) {
    const char last = text.back();
    // Zero marks a last character that is no unit. It then stays in the text: a digit makes the
    // number one of minutes ("15" is 900 s), anything else is refused by ParseWhole ("5w").
    unit = last == 's' ? 1 : last == 'm' ? 60 : last == 'h' ? 3600 : last == 'd' ? 86400 : 0;
    if (unit != 0) text.remove_suffix(1);
  }
  // A unit alone, such as "m", leaves an empty text here and is refused.
  const std::optional<int64_t> value = ParseWhole(text);
  if (!value) return std::nullopt;
  return *value * (unit != 0 ? unit : 60);
}

// Takes all switches or none: the first bad one ends the parsing with its reason. If a name comes
// twice, the later value holds.
std::optional<Thresholds> ParseThresholds(const std::vector<std::string>& switches,
                                          std::string& error) {
  Thresholds t;
  for (const std::string& s : switches) {
    const size_t equals = s.find('=');
    // Drops the first character, "-" or "/", without looking at it. A switch must not be empty, as
    // substr(1) throws on an empty string.
    std::string name = s.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A switch without "=" gets an empty value, which both parsers refuse, so it ends in the
    // message for its name.
    const std::string value = equals == std::string::npos ? "" : s.substr(equals + 1);
    // Points at the field the name stands for, so the three times share one way of parsing and one
    // message.
    std::optional<int64_t>* time = name == "warning-lag"       ? &t.warning_lag
                                   : name == "critical-import" ? &t.critical_import
                                   : name == "critical-export" ? &t.critical_export
                                                               : nullptr;
    if (time != nullptr) {
      *time = ParseDuration(value);
      // Asks whether there is a value, not whether it is other than zero: "0" is accepted and sets
      // a limit of 0 s.
      if (*time) continue;
      error =
          "-" + name + " takes a time such as 90s, 15m (or 15), 2h or 1d, not \"" + value + "\"";
      return std::nullopt;
    }
    // Takes a bare count without a unit. Zero is accepted and turns the warning for failures off
    // in Judge.
    if (name == "warning-failures") {
      const std::optional<int64_t> count = ParseWhole(value);
      if (count) {
        t.warning_failures = *count;
        continue;
      }
      error = "-warning-failures takes a whole number, not \"" + value + "\"";
      return std::nullopt;
    }
    error = "unknown threshold " + s +
            "; there are -warning-failures, -warning-lag, -critical-import and -critical-export";
    return std::nullopt;
  }
  return t;
}

// Shows at most two units and cuts the rest off without rounding: 90 s is "1 min", three days and
// half an hour are "3 d". A second unit of zero is left out, so 3600 s is "1 h".
std::string DurationText(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const int64_t hours = minutes / 60;
  if (hours < 24)
    return std::to_string(hours) + " h" +
           (minutes % 60 ? " " + std::to_string(minutes % 60) + " min" : "");
  return std::to_string(hours / 24) + " d" +
         (hours % 24 ? " " + std::to_string(hours % 24) + " h" : "");
}

// The checks go from what makes the others meaningless to the details: no process, no state, a
// state of another process, and only then the workers. The first three return early and give no
// performance data.
StatusVerdict Evaluate(const StatusInput& in, const Thresholds& thresholds) {
  StatusVerdict v;
  // Returns a copy of `v`, so the problems must be in it before this is called.
  auto finish = [&v](StatusCode code, const std::string& text, const std::string& perfdata = "") {
    v.code = code;
    v.summary = std::string("ORLENBRIDGE ") + kCodeNames[code] + " - " + text;
    if (!perfdata.empty()) v.summary += " | " + perfdata;
    return v;
  };
  // The lock decides, not the file: without a process the result is CRITICAL even if the last
  // state looks healthy. The state only helps to say how the service ended.
  if (!in.running_pid) {
    std::string text = "the service is not running";
    if (!in.state) {
      text += "; no status to read";
    } else if (in.state->stopped) {
      text += "; it stopped at " + StampText(in.state->updated);
    } else {
      text += "; it ended without a stop (killed or crashed); its last status is of " +
              StampText(in.state->updated);
    }
    v.problems.push_back("CRITICAL: " + text);
    return finish(kStatusCritical, text);
  }
  const std::string runs = "the service runs (process " + std::to_string(*in.running_pid) + ")";
  if (!in.state) {
    const std::string text = runs + " but its status cannot be read: " + in.unreadable;
    v.problems.push_back("UNKNOWN: " + text);
    return finish(kStatusUnknown, text);
  }
  const ServiceState& s = *in.state;
  // The figures belong to a process other than the one running, so they say nothing about it and
  // are not judged.
  if (s.pid != *in.running_pid) {
    const std::string text = runs + " but the status file is stale: process " +
                             std::to_string(s.pid) + " wrote it at " + StampText(s.updated);
    v.problems.push_back("UNKNOWN: " + text);
    return finish(kStatusUnknown, text);
  }
  const Limits l = LimitsOf(thresholds, s);
  // Judge comes first, then the additions to its phrase; the other way round they would be lost.
  Judged import = Judge("import", s.import, s, in.now, l.critical_import, l.warning_failures);
  JudgeHeldRemovals(s.import, import);
  Judged exported = Judge("export", s.exporter, s, in.now, l.critical_export, l.warning_failures);
  const std::optional<int64_t> lag = LagSeconds(s.exporter, s, in.now);
  // Raised after the phrase was set, so it is added to both. Exactly the limit does not warn, and
  // an unknown lag does not either: it is only named in the phrase.
  if (lag && *lag > l.warning_lag) {
    const std::string behind =
        "export " + DurationText(*lag) + " behind (limit " + DurationText(l.warning_lag) + ")";
    Raise(exported, kStatusWarning, behind);
    exported.phrase += "; " + behind;
  } else {
    exported.phrase += ", " + LagPhrase(s.exporter, s, in.now);
  }
  StatusCode code = std::max(import.code, exported.code);
  std::string text = import.phrase + "; " + exported.phrase;
  // The process still holds the lock but has already published its stop. That is critical whatever
  // the workers say; their phrases stay in the summary.
  if (s.stopped) {
    code = kStatusCritical;
    text = "the service is stopping; " + text;
    v.problems.push_back("CRITICAL: the service is stopping");
  }
  for (const Judged* j : {&import, &exported})
    v.problems.insert(v.problems.end(), j->problems.begin(), j->problems.end());
  // Brings the critical problems to the front. Being stable, the sort keeps the import's before
  // the export's among equals.
  std::stable_sort(v.problems.begin(), v.problems.end(),
                   [](const std::string& a, const std::string& b) {
                     return a.starts_with("CRITICAL") && !b.starts_with("CRITICAL");
                   });
  return finish(code, text, Perfdata(s, l, in.now));
}

std::string StatusText(const StatusInput& in, const Thresholds& thresholds,
                       const StatusVerdict& verdict) {
  std::string out = verdict.summary + "\n";
  if (in.running_pid) {
    out += "Service: runs from " + in.folder + " as process " + std::to_string(*in.running_pid);
  } else {
    out += "Service: not running from " + in.folder;
  }
  // Without a state there are neither intervals for the default limits nor workers to describe, so
  // the report ends here.
  if (!in.state) return out + "; no status: " + in.unreadable + "\n";
  const ServiceState& s = *in.state;
  out += "; status of " + StampText(s.updated) + ", written by process " + std::to_string(s.pid) +
         ", which started " + StampText(s.started) + (s.stopped ? " and stopped in order" : "") +
         "\n";
  WorkerText("Import", s.import, s, in.now, out);
  WorkerText("Export", s.exporter, s, in.now, out);
  const Limits l = LimitsOf(thresholds, s);
  out += "Thresholds: WARNING from " + Plural(l.warning_failures, "failure", "failures") +
         " in a row, or with the export more than " + DurationText(l.warning_lag) +
         " behind; CRITICAL after " + DurationText(l.critical_import) +
         " without a successful import or " + DurationText(l.critical_export) +
         " without a successful export, or when the service does not run\n";
  for (const std::string& p : verdict.problems) out += p + "\n";
  // Tells the reader that the state may have gaps, though this copy could be read.
  if (!s.write_error.empty())
    out += "Note: " + s.write_error + "; the file may have missed changes before that\n";
  return out;
}

Json StatusJson(const StatusInput& in, const Thresholds& thresholds, const StatusVerdict& verdict) {
  Json j;
  j["state"] = kCodeNames[verdict.code];
  j["exit_status"] = static_cast<int>(verdict.code);
  j["summary"] = verdict.summary;
  j["folder"] = in.folder;
  j["running"] = in.running_pid.has_value();
  j["pid"] = in.running_pid ? Json(*in.running_pid) : Json(nullptr);
  j["problems"] = verdict.problems;
  // A consumer must look at "status" first: when it is null, "unreadable" gives the reason and the
  // keys for thresholds and workers are missing.
  if (!in.state) {
    j["status"] = nullptr;
    j["unreadable"] = in.unreadable;
    return j;
  }
  const ServiceState& s = *in.state;
  const Limits l = LimitsOf(thresholds, s);
  // The limits in force with the defaults filled in, not just those given; the three times are in
  // seconds.
  j["thresholds"] = {{"warning_failures", l.warning_failures},
                     {"warning_lag", l.warning_lag},
                     {"critical_import", l.critical_import},
                     {"critical_export", l.critical_export}};
  j["import"] = WorkerFigures(s.import, s, in.now);
  j["export"] = WorkerFigures(s.exporter, s, in.now);
  // Parsed again so that the state nests as an object and not as a string. It holds the figures as
  // written, while "import" and "export" above hold the ages carried on to now.
  j["status"] = Json::parse(StateText(s));
  return j;
}

// Shows a failure from the first one on, since no threshold applies here.
std::string StatusLine(const ServiceState& s, Stamp now) {
  auto time = [now](Stamp t) {
    const std::string text = StampText(t), today = StampText(now);
    // Compares the ten characters of the date. On the same day the date and the blank after it, 11
    // characters, are dropped: "2026-12-13 11:58:00" becomes "11:58:00".
    return text.compare(0, 10, today, 0, 10) == 0 ? text.substr(11) : text;
  };
  // The most pressing news wins: failures, then a named problem, then the last success. Errors and
  // problems are cut to keep the line short.
  auto outcome = [&](const WorkerState& w) {
    if (w.failures > 0)
      return "failed " + Plural(w.failures, "time", "times") + ", " + Cut(w.error, kLineErrorBytes);
    if (!w.problems.empty()) return Cut(w.problems.front().text, kLineErrorBytes);
    if (w.last_success) return "succeeded " + time(*w.last_success);
    return std::string("no session yet");
  };
  return "Import " + outcome(s.import) + "; export " + outcome(s.exporter) + ", " +
         LagPhrase(s.exporter, s, now);
}

}  // namespace orlen
