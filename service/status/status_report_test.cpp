/*
 * Checks the verdict, the reports and the parsing of switches against literal texts, with a fixed
 * time in place of the clock. Healthy builds a state that gives OK, and the tests change a few
 * fields of it to reach one branch. The large table runs parsing and evaluation together, from the
 * switches to the summary; the tests after it cover the performance data, the text and JSON forms,
 * the line for systemd, and durations with bad switches. A changed wording in the report breaks
 * these tests, as whole sentences are compared.
 */
#include "service/status/status_report.h"

#include <gtest/gtest.h>

#include <functional>

namespace orlen {
namespace {

// A Stamp counts milliseconds, so these factors turn times into differences of stamps.
constexpr Stamp kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute;
// Noon, so that the hours taken off in the tests give times easy to check by eye; the expected
// texts name times derived from it.
const Stamp kNow = StampFromText("2026-12-13 12:00:00").value();

// Running an hour, the import's last session two minutes ago, the export's
// ten seconds ago with nothing waiting.
ServiceState Healthy() {
  // No seconds_since_success is set, so ages come from the stamps and the wall clock unless a case
  // writes one.
  ServiceState s;
  s.pid = 100;
  s.started = kNow - kHour;
  // Ten seconds before noon, hence the 11:59:50 in the expected texts that name the status file's
  // time.
  s.updated = kNow - 10 * kSecond;
  // Three intervals of 720 minutes make the import's default limit 129600 s, or 1 d 12 h.
  s.import.interval = 720;
  s.import.activity = Activity::kWaiting;
  // emplace returns a reference to the new value, so both fields get the same stamp.
  s.import.since = s.import.last_success.emplace(kNow - 2 * kMinute);
  // Two of the 720 minutes are over, which puts the next session at 23:58:00.
  s.import.next = kNow + 718 * kMinute;
  // The import's record carries counts and no events, the export's below five events and no
  // counts. The counts read 4 added, 0 removed, 1 changed, and nobody passed over.
  s.import.last_session = SessionRecord{kNow - 3 * kMinute,
                                        kNow - 2 * kMinute,
                                        SessionRecord::Outcome::kSucceeded,
                                        "",
                                        ImportCounts{4, 0, 1, 0, 0},
                                        {}};
  // Three intervals are 15 minutes, exactly the least limit: 900 s for both the missing success
  // and the lag.
  s.exporter.interval = 5;
  s.exporter.activity = Activity::kWaiting;
  s.exporter.since = s.exporter.last_success.emplace(kNow - 10 * kSecond);
  s.exporter.next = kNow + 5 * kMinute - 10 * kSecond;
  s.exporter.last_session = SessionRecord{
      kNow - 12 * kSecond, kNow - 10 * kSecond, SessionRecord::Outcome::kSucceeded, "", {}, 5};
  // LEID 1520, 12 events sent since the start, and a reading of the lag ten seconds ago that found
  // nothing waiting, so the lag is 0 s and not unknown.
  s.exporter.exported =
      ExportFigures{1520, 12, kNow - 10 * kSecond, std::nullopt, "", std::nullopt};
  return s;
}

struct Case {
  const char* name;
  // Gets the input and the state inside it, so a case can change the process and the file as well
  // as the workers.
  std::function<void(StatusInput&, ServiceState&)> change;
  std::vector<std::string> switches;
  StatusCode code;
  std::string summary;  // without the performance data
};

// One row for each way to a verdict. The switches go through ParseThresholds, so a row also shows
// that they reach the limit they name.
TEST(StatusVerdict, FromTheStateTheLockAndTheThresholds) {
  const std::string export_failed = "Export HTTP-request ResultCode=0";
  const Case cases[] = {
      {"healthy",
       [](StatusInput&, ServiceState&) {},
       {},
       kStatusOk,
       "ORLENBRIDGE OK - import succeeded 2 min ago; export succeeded 10 s ago, lag 0 s"},
      {"one failure",
       [&](StatusInput&, ServiceState& s) {
         // One failure is enough, as the default threshold is 1.
         s.exporter.failures = 1;
         s.exporter.error = export_failed;
         s.exporter.error_time = kNow - 5 * kSecond;
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 2 min ago; export failed 1 time in a row: " +
           export_failed + ", lag 0 s"},
      {"failures below the threshold given",
       [&](StatusInput&, ServiceState& s) {
         // Two failures stay below the three given, so the phrase falls back to the last success
         // and the error is not shown.
         s.exporter.failures = 2;
         s.exporter.error = export_failed;
       },
       {"-warning-failures=3"},
       kStatusOk,
       "ORLENBRIDGE OK - import succeeded 2 min ago; export succeeded 10 s ago, lag 0 s"},
      {"no success for three intervals",
       [&](StatusInput&, ServiceState& s) {
         // 960 s are over the limit of 900 s. The 30 failures add no warning of their own; their
         // error only follows as the cause.
         s.exporter.last_success = kNow - 16 * kMinute;
         s.exporter.failures = 30;
         s.exporter.error = export_failed;
       },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - import succeeded 2 min ago; export has not succeeded for 16 min "
       "(limit 15 min): " +
           export_failed + ", lag 0 s"},
      {"the limit given",
       [&](StatusInput&, ServiceState& s) { s.exporter.last_success = kNow - 6 * kMinute; },
       {"/Critical-Export=5m"},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - import succeeded 2 min ago; export has not succeeded for 6 min "
       "(limit 5 min), lag 0 s"},
      {"never succeeded",
       [](StatusInput&, ServiceState& s) {
         // The limit is 3 * 10 = 30 minutes. With no success ever, the 40 minutes since the start
         // are measured, and the text says "in" instead of "for".
         s.import.interval = 10;
         s.import.last_success.reset();
         s.import.last_session.reset();
         s.started = kNow - 40 * kMinute;
       },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - import has not succeeded in 40 min (limit 30 min); export "
       "succeeded 10 s ago, lag 0 s"},
      {"behind",
       [](StatusInput&, ServiceState& s) {
         // 3 h 5 min are 11100 s, well over the 900 s allowed. The sentence about the delay takes
         // the place of the short "lag" phrase.
         s.exporter.exported->oldest_unsent = kNow - 3 * kHour - 5 * kMinute;
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 2 min ago; export succeeded 10 s ago; export 3 h "
       "5 min behind (limit 15 min)"},
      {"behind, within the limit given",
       [](StatusInput&, ServiceState& s) {
         // The same delay as above, now below the 14400 s given, so it is only mentioned.
         s.exporter.exported->oldest_unsent = kNow - 3 * kHour - 5 * kMinute;
       },
       {"-warning-lag=4h"},
       kStatusOk,
       "ORLENBRIDGE OK - import succeeded 2 min ago; export succeeded 10 s ago, lag 3 h 5 min"},
      {"lag unknown",
       [](StatusInput&, ServiceState& s) { s.exporter.exported = ExportFigures{}; },
       {},
       kStatusOk,
       "ORLENBRIDGE OK - import succeeded 2 min ago; export succeeded 10 s ago, lag unknown, no "
       "LEID yet"},
      {"stopped in order",
       [](StatusInput& in, ServiceState& s) {
         // No process, but a state that says it stopped: the time in the text is that of the last
         // write.
         in.running_pid.reset();
         s.stopped = true;
       },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - the service is not running; it stopped at 2026-12-13 11:59:50"},
      {"killed",
       [](StatusInput& in, ServiceState&) { in.running_pid.reset(); },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - the service is not running; it ended without a stop (killed or "
       "crashed); its last status is of 2026-12-13 11:59:50"},
      {"never ran",
       [](StatusInput& in, ServiceState&) {
         // With neither a process nor a state, the missing process decides: CRITICAL and not
         // UNKNOWN.
         in.running_pid.reset();
         in.state.reset();
       },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - the service is not running; no status to read"},
      {"no file",
       [](StatusInput& in, ServiceState&) {
         // Here a process runs, so the missing state makes the verdict UNKNOWN, with the reason
         // passed on word for word.
         in.state.reset();
         in.unreadable = "/opt/orlenbridge/status.json: No such file or directory";
       },
       {},
       kStatusUnknown,
       "ORLENBRIDGE UNKNOWN - the service runs (process 100) but its status cannot be read: "
       "/opt/orlenbridge/status.json: No such file or directory"},
      {"stale file",
       [](StatusInput& in, ServiceState&) { in.running_pid = 200; },
       {},
       kStatusUnknown,
       "ORLENBRIDGE UNKNOWN - the service runs (process 200) but the status file is stale: "
       "process 100 wrote it at 2026-12-13 11:59:50"},
      {"users passed over",
       [](StatusInput&, ServiceState& s) {
         // 14 hours are within the import's 36, so only the named problem counts and its text
         // alone becomes the phrase.
         s.import.last_success = kNow - 14 * kHour;
         s.import.last_session->outcome = SessionRecord::Outcome::kIncomplete;
         s.import.problems = {{kProblemUsersPassedOver, "import passed over 2 users"}};
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import passed over 2 users; export succeeded 10 s ago, lag 0 s"},
      {"users passed over for longer than the limit",
       [](StatusInput&, ServiceState& s) {
         // 37 hours are past the limit of 36. The problem moves behind the message as its cause
         // and is not listed a second time as a warning.
         s.import.last_success = kNow - 37 * kHour;
         s.import.problems = {{kProblemUsersPassedOver, "import passed over 2 users"}};
       },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - import has not succeeded for 1 d 13 h (limit 1 d 12 h): import "
       "passed over 2 users; export succeeded 10 s ago, lag 0 s"},
      {"an upload the server did not confirm",
       [](StatusInput&, ServiceState& s) {
         // The export succeeded ten seconds ago and still warns: a named problem counts apart from
         // the age of the last success.
         s.exporter.problems = {{kProblemUploadUnconfirmed, "export's last upload unconfirmed"}};
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 2 min ago; export's last upload unconfirmed, lag 0 "
       "s"},
      {"the LEID above the database",
       [](StatusInput&, ServiceState& s) {
         // Critical at once, by its weight, although neither a limit nor a failure count is
         // reached.
         s.exporter.problems = {{kProblemLeidAhead, "LEID 1000000 above 45"}};
       },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - import succeeded 2 min ago; LEID 1000000 above 45, lag 0 s"},
      {"a problem this reader does not know",
       [](StatusInput&, ServiceState& s) {
         // A name without a row in the table of weights must warn rather than be passed over.
         s.exporter.problems = {{"new_kind", "something new"}};
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 2 min ago; something new, lag 0 s"},
      // The service wrote its ages at `updated`; the wall clock has been set
      // since. A minute of failing stays a minute.
      {"ages as written, the clock set back since",
       [&](StatusInput& in, ServiceState& s) {
         // `now` lies two hours before the writing, so nothing is added and the age stays 60 s.
         // Measured from last_success, four hours ahead of it, the export would be far over its
         // limit.
         s.exporter.seconds_since_success = 60;
         s.exporter.last_success = kNow + 2 * kHour;  // as the clock read then
         s.exporter.failures = 2;
         s.exporter.error = export_failed;
         s.import.seconds_since_success = 120;
         in.now = s.updated - 2 * kHour;
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 2 min ago; export failed 2 times in a row: " +
           export_failed + ", lag 0 s"},
      {"ages as written, the clock set forward since",
       [&](StatusInput& in, ServiceState& s) {
         // Three minutes have passed since the writing: 60 + 180 = 240 s for the export, below 900
         // s, and 120 + 180 = 300 s for the import, hence "5 min ago". Measured from the start,
         // two hours back, the export would be critical.
         s.started = kNow - 2 * kHour;
         s.exporter.last_success.reset();
         s.exporter.seconds_since_success = 60;
         s.exporter.failures = 2;
         s.exporter.error = export_failed;
         s.import.seconds_since_success = 120;
         in.now = s.updated + 3 * kMinute;
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 5 min ago; export failed 2 times in a row: " +
           export_failed + ", lag 0 s"},
      {"the lag as written, carried on",
       [](StatusInput&, ServiceState& s) {
         s.exporter.exported->oldest_unsent = kNow + 5 * kHour;  // a clock set back since
         // The measured 1200 s win over the event's stamp, which lies ahead of `now` and would
         // give 0. Ten seconds since the writing make 1210 s, shown as 20 min.
         s.exporter.exported->lag_seconds = 20 * 60;
       },
       {},
       kStatusWarning,
       "ORLENBRIDGE WARNING - import succeeded 2 min ago; export succeeded 10 s ago; export 20 min "
       "behind (limit 15 min)"},
      {"stopping",
       [](StatusInput&, ServiceState& s) { s.stopped = true; },
       {},
       kStatusCritical,
       "ORLENBRIDGE CRITICAL - the service is stopping; import succeeded 2 min ago; export "
       "succeeded 10 s ago, lag 0 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceState state = Healthy();
    StatusInput in{"/opt/orlenbridge/", 100, std::nullopt, "", kNow};
    // Set before the change runs, because the change is handed a reference into this optional. A
    // case that resets the state must not use its second argument afterwards; the two that do
    // leave it unnamed.
    in.state = state;
    c.change(in, *in.state);
    std::string error;
    const std::optional<Thresholds> thresholds = ParseThresholds(c.switches, error);
    // A row with a bad switch ends the test here, before the empty optional is read.
    ASSERT_TRUE(thresholds) << error;
    const StatusVerdict v = Evaluate(in, *thresholds);
    EXPECT_EQ(v.code, c.code);
    // The verdicts without performance data have no " | "; find then gives npos and substr keeps
    // the whole summary.
    EXPECT_EQ(v.summary.substr(0, v.summary.find(" | ")), c.summary);
    // An OK lists no problems and any other code at least one.
    EXPECT_EQ(v.problems.empty(), c.code == kStatusOk);
    for (const std::string& p : v.problems)
      EXPECT_TRUE(p.starts_with("CRITICAL: ") || p.starts_with("WARNING: ") ||
                  p.starts_with("UNKNOWN: "))
          << p;
  }
}

TEST(StatusVerdict, PerformanceDataForGraphs) {
  ServiceState s = Healthy();
  // Three minutes are 180 s: enough to show in the figures, too little to warn.
  s.exporter.exported->oldest_unsent = kNow - 3 * kMinute;
  const StatusVerdict v = Evaluate({"/x/", 100, s, "", kNow}, {});
  // Skips the three characters of " | ". The limits are the defaults, 3 * 720 * 60 = 129600 and 3
  // * 5 * 60 = 900; the ages carry no warning limit, which leaves the field between the semicolons
  // empty.
  EXPECT_EQ(v.summary.substr(v.summary.find(" | ") + 3),
            "import_since_success=120s;;129600 import_failures=0;1 export_since_success=10s;;900 "
            "export_failures=0;1 export_lag=180s;900");
}

TEST(StatusReport, TextAndJsonTellEachWorkersState) {
  ServiceState s = Healthy();
  // An export in its pause after a second failure, so that the error, its time and the next try
  // all have a line to appear in.
  s.exporter.activity = Activity::kErrorPause;
  s.exporter.next = kNow + 21 * kSecond;
  s.exporter.failures = 2;
  s.exporter.error = "Export HTTP-request ResultCode=0";
  s.exporter.error_time = kNow - 10 * kSecond;
  s.exporter.last_session = SessionRecord{kNow - 11 * kSecond,
                                          kNow - 10 * kSecond,
                                          SessionRecord::Outcome::kFailed,
                                          s.exporter.error,
                                          {},
                                          {}};
  // 420 s are below the limit of 900 s, so the lag shows in the report without becoming a second
  // problem.
  s.exporter.exported->oldest_unsent = kNow - 7 * kMinute;
  // Brings out the note at the end of the report; it does not touch the verdict.
  s.write_error = "status.json could not be written at 2026-12-13 11:00:00";
  const StatusInput in{"/opt/orlenbridge/", 100, s, "", kNow};
  const StatusVerdict v = Evaluate(in, {});
  const std::string text = StatusText(in, {}, v);
  // Each piece is searched for on its own, so their order in the report is not checked.
  for (const char* line :
       {"Service: runs from /opt/orlenbridge/ as process 100; status of 2026-12-13 11:59:50, "
        "written by process 100, which started 2026-12-13 11:00:00\n",
        "Import, every 720 min: waiting, next session at 2026-12-13 23:58:00\n",
        "  last session 2026-12-13 11:57:00 to 2026-12-13 11:58:00: succeeded; 4 added, 0 "
        "removed, 1 changed; passed over 0 users, 0 divisions\n",
        "  last success 2026-12-13 11:58:00, 2 min ago; failures in a row: 0\n",
        "Export, every 5 min: error pause, next try at 2026-12-13 12:00:21\n",
        "  last session 2026-12-13 11:59:49 to 2026-12-13 11:59:50: failed: Export "
        "HTTP-request ResultCode=0\n",
        "  last success 2026-12-13 11:59:50, 10 s ago; failures in a row: 2, the latest at "
        "2026-12-13 11:59:50: Export HTTP-request ResultCode=0\n",
        "  LEID 1520; 12 events sent since the start; lag 7 min (the oldest event waiting is of "
        "2026-12-13 11:53:00, read 2026-12-13 11:59:50)\n",
        "Thresholds: WARNING from 1 failure in a row, or with the export more than 15 min "
        "behind; CRITICAL after 1 d 12 h without a successful import or 15 min without a "
        "successful export, or when the service does not run\n",
        "WARNING: export failed 2 times in a row: Export HTTP-request ResultCode=0\n",
        "Note: status.json could not be written at 2026-12-13 11:00:00; the file may have "
        "missed changes before that\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // The summary must be the first line of the report.
  EXPECT_TRUE(text.starts_with(v.summary + "\n"));

  const nlohmann::ordered_json j = StatusJson(in, {}, v);
  EXPECT_EQ(j["state"], "WARNING");
  EXPECT_EQ(j["exit_status"], 1);
  EXPECT_EQ(j["summary"], v.summary);
  EXPECT_EQ(j["running"], true);
  EXPECT_EQ(j["pid"], 100);
  // No threshold was given, yet the JSON names the default in force.
  EXPECT_EQ(j["thresholds"]["critical_import"], 129600);
  // These two are worked out for `now` by StatusJson; the state itself holds stamps here and no
  // ages.
  EXPECT_EQ(j["export"]["lag_seconds"], 420);
  EXPECT_EQ(j["import"]["seconds_since_success"], 120);
  // The published state sits under "status" as an object, with the export's error inside.
  EXPECT_EQ(j["status"]["export"]["error"], "Export HTTP-request ResultCode=0");
}

TEST(StatusLine, BothWorkersLastOutcomeAndTheLag) {
  ServiceState s = Healthy();
  // Both sessions ended on the day of `now`, so only the time of day is shown.
  EXPECT_EQ(StatusLine(s, kNow), "Import succeeded 11:58:00; export succeeded 11:59:50, lag 0 s");
  s.import.failures = 3;
  // 3 + 80 bytes and a two-byte letter make 85, over the 60 allowed: 57 of the x remain behind
  // "DB:".
  s.import.error = "DB:" + std::string(80, 'x') + "Ж";
  s.exporter.exported->oldest_unsent = kNow - 2 * kHour;
  // A day later the export's success is shown with its date, and the lag has grown from 2 to 26
  // hours, 1 d 2 h.
  EXPECT_EQ(StatusLine(s, kNow + 24 * kHour),
            "Import failed 3 times, DB:" + std::string(57, 'x') +
                "...; export succeeded 2026-12-13 11:59:50, lag 1 d 2 h");
  // The letter takes bytes 59 and 60, counted from 0. A cut at 60 would halve it, so it is left
  // out and 59 bytes remain.
  s.import.error = "DB:" + std::string(56, 'x') + "Ж";  // not cut inside the letter
  // 93 characters are exactly the expected text: 23 before the error, 59 of it, 3 dots and 8 for
  // "; export".
  EXPECT_EQ(StatusLine(s, kNow).substr(0, 93),
            "Import failed 3 times, DB:" + std::string(56, 'x') + "...; export");
}

TEST(Thresholds, DurationsAndBadSwitches) {
  // An empty optional marks a text that must be refused: no digits, a fraction, a sign, an unknown
  // unit, or more than nine digits. "0" is a valid time, and "15" without a unit means minutes.
  struct Duration {
    const char* text;
    std::optional<int64_t> seconds;
  } durations[] = {{"90s", 90},   {"15", 900}, {"15m", 900}, {"2h", 7200},
                   {"1d", 86400}, {"0", 0},    {"", {}},     {"m", {}},
                   {"1.5h", {}},  {"-5", {}},  {"5w", {}},   {"1234567890", {}}};
  for (const Duration& d : durations) EXPECT_EQ(ParseDuration(d.text), d.seconds) << d.text;
  EXPECT_EQ(DurationText(59), "59 s");
  EXPECT_EQ(DurationText(3600), "1 h");
  // The half hour is lost, as beyond a day only days and hours are shown.
  EXPECT_EQ(DurationText(3 * 86400 + 1800), "3 d");
  EXPECT_EQ(DefaultLimitSeconds(720), 129600);
  EXPECT_EQ(DefaultLimitSeconds(1), 900);  // at least 15 minutes
  EXPECT_EQ(DefaultLimitSeconds(0), 900);

  std::string error;
  // Mixes both prefixes and letter cases; the last value has no unit, so 45 minutes become 2700 s.
  const std::optional<Thresholds> t = ParseThresholds(
      {"-warning-failures=4", "-WARNING-LAG=1h", "/critical-import=2d", "-critical-export=45"},
      error);
  ASSERT_TRUE(t) << error;
  EXPECT_EQ(t->warning_failures, 4);
  EXPECT_EQ(t->warning_lag, 3600);
  EXPECT_EQ(t->critical_import, 172800);
  EXPECT_EQ(t->critical_export, 2700);
  // One row for each of the three messages: a bad time, a bad count and an unknown name.
  // "-critical-imports" is one letter too long and must not pass as "-critical-import".
  struct Bad {
    const char* word;
    const char* error;
  } bad[] = {
      {"-warning-lag=soon",
       "-warning-lag takes a time such as 90s, 15m (or 15), 2h or 1d, not "
       "\"soon\""},
      {"-warning-failures=2x", "-warning-failures takes a whole number, not \"2x\""},
      {"-critical-imports=1h",
       "unknown threshold -critical-imports=1h; there are "
       "-warning-failures, -warning-lag, -critical-import and "
       "-critical-export"},
  };
  for (const Bad& b : bad) {
    // `error` is used again from row to row, so the comparison after this also shows that each
    // failure writes its own reason.
    EXPECT_EQ(ParseThresholds({b.word}, error), std::nullopt) << b.word;
    EXPECT_EQ(error, b.error);
  }
}

}  // namespace
}  // namespace orlen

namespace orlen {
namespace {

// The import's removal brake holding its last session's removals back: a
// warning of its own, named with the numbers and the way out.
TEST(StatusVerdict, RemovalsHeldBackWarn) {
  ServiceState state = Healthy();
  // 40 of 60, for the users as well as for the keys.
  state.import.removals_held = HeldRemovals{40, 60, 40, 60};
  StatusInput in{"/opt/orlenbridge/", 100, state, "", kNow};
  const StatusVerdict v = Evaluate(in, Thresholds{});
  const std::string held =
      "import holds back removals of 40 of 60 users and 40 of 60 keys (orlenbridge_svc "
      "-allow-removals lets them through)";
  EXPECT_EQ(v.code, kStatusWarning);
  // The held removals follow the import's success in the summary and do not replace it, since the
  // session itself went well.
  EXPECT_EQ(v.summary.substr(0, v.summary.find(" | ")),
            "ORLENBRIDGE WARNING - import succeeded 2 min ago; " + held +
                "; export succeeded 10 s ago, lag 0 s");
  // Exactly one problem: the warning is listed once, though its text is in the summary too.
  EXPECT_EQ(v.problems, std::vector<std::string>{"WARNING: " + held});
  // It goes with the next session that holds nothing back.
  in.state->import.removals_held.reset();
  // Nothing is remembered between calls: the same input without the held removals gives OK at
  // once.
  EXPECT_EQ(Evaluate(in, Thresholds{}).code, kStatusOk);
}

}  // namespace
}  // namespace orlen
