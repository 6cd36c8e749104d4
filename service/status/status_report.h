#pragma once
// "orlenbridge_svc -status": the state the service published (status.json),
// whether it runs (its instance lock), and the verdict a monitoring system
// takes from it, with the exit status of monitoring plugins: 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN. Pure: the command (status_command.h) gathers what
// it needs and prints the report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/status/service_state.h"

namespace orlen {

enum StatusCode { kStatusOk = 0, kStatusWarning = 1, kStatusCritical = 2, kStatusUnknown = 3 };

// When -status warns and when it is critical. The three times default to
// three intervals of the worker they watch, at least 15 minutes.
struct Thresholds {
  int64_t warning_failures = 1;            // failures in a row of either worker
  std::optional<int64_t> warning_lag;      // seconds the export may be behind
  std::optional<int64_t> critical_import;  // seconds without a successful import
  std::optional<int64_t> critical_export;  // seconds without a successful export
};
int64_t DefaultLimitSeconds(int64_t interval_minutes);

// A duration: a whole number followed by "s", "m", "h" or "d", minutes
// without, in seconds.
std::optional<int64_t> ParseDuration(std::string_view text);

// The thresholds from the "-name=value" switches of the command line:
// "-warning-failures=N", "-warning-lag=T", "-critical-import=T",
// "-critical-export=T" ("/" instead of "-", names in any letter case).
// Nothing, with `error`, for another name or a value that is no number.
std::optional<Thresholds> ParseThresholds(const std::vector<std::string>& switches,
                                          std::string& error);

// What -status found.
struct StatusInput {
  std::string folder;                  // the program folder, with its separator
  std::optional<int64_t> running_pid;  // the process holding the instance lock
  std::optional<ServiceState> state;   // the file as read
  std::string unreadable;              // why there is no state
  Stamp now = 0;
};

struct StatusVerdict {
  StatusCode code = kStatusUnknown;
  std::string summary;                // the first line of the report
  std::vector<std::string> problems;  // "WARNING: ...", worst first
};

StatusVerdict Evaluate(const StatusInput& input, const Thresholds& thresholds);

// The report for a person: the summary, then each worker's state.
std::string StatusText(const StatusInput& input, const Thresholds& thresholds,
                       const StatusVerdict& verdict);
// The same as one JSON object.
nlohmann::ordered_json StatusJson(const StatusInput& input, const Thresholds& thresholds,
                                  const StatusVerdict& verdict);

// The service's one-line status for systemd: each worker's last outcome and
// the export's lag, as of `now`.
std::string StatusLine(const ServiceState& state, Stamp now);

// "45 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string DurationText(int64_t seconds);

}  // namespace orlen
