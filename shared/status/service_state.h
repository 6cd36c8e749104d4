#pragma once
// The service's state as it publishes it for its operators and their
// monitoring: for each worker what it is doing, its last session and its
// failures in a row, the import's counts and the export's LEID and lag. The
// service replaces the file status.json in its program folder whole at every
// change (service/status); "orlenbridge_svc -status" and the settings tool
// read it. It holds no password, login or address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/time/calendar.h"

namespace orlen {

inline constexpr char kStateFileName[] = "status.json";

// What a worker is doing.
enum class Activity {
  kConnecting,  // opening its database session
  kSession,     // in a session, since `since`
  kWaiting,     // for its next session, due at `next`
  kErrorPause,  // after a failure, trying again at `next`
  kStopped,     // its thread has ended
};
// "connecting", "session", "waiting", "error pause", "stopped".
const char* ActivityName(Activity activity);

// A named problem of a worker's last session that ran through, which
// "-status" weighs by its name (status_report.cpp); the text says it to a
// person.
inline constexpr char kProblemUsersPassedOver[] = "users_passed_over";
inline constexpr char kProblemUploadUnconfirmed[] = "upload_unconfirmed";
inline constexpr char kProblemLeidAhead[] = "leid_ahead";
struct Problem {
  std::string name;
  std::string text;
  bool operator==(const Problem&) const = default;
};

// The removals the brake held back in a session, out of what is owned.
struct HeldRemovals {
  int64_t users = 0, owned_users = 0, keys = 0, owned_keys = 0;
  bool operator==(const HeldRemovals&) const = default;
};

// The counts of an import session that ran through: the three of its closing
// line, and the users and divisions it passed over.
struct ImportCounts {
  int64_t added = 0, removed = 0, changed = 0;
  int64_t users_passed_over = 0, divisions_passed_over = 0;
  bool operator==(const ImportCounts&) const = default;
};

// A session that has ended. kIncomplete: it ran through but with problems
// (WorkerState::problems), so it is no success.
struct SessionRecord {
  enum class Outcome { kSucceeded, kFailed, kStopped, kIncomplete };
  Stamp start = 0, end = 0;
  Outcome outcome = Outcome::kSucceeded;
  std::string error;                   // kFailed: as the journal wrote it
  std::optional<ImportCounts> counts;  // an import session's that ran through
  std::optional<int64_t> events_sent;  // an export session's that ran through: confirmed
  bool operator==(const SessionRecord&) const = default;
};

// The export's own figures. The lag: the time stamp of the oldest event of
// the access scheme's doors after the LEID, as read at `lag_read` (none: no
// event waited then); it grows with the time since until a session reads it
// again.
struct ExportFigures {
  std::optional<int64_t> leid;  // the last LEID the worker knew
  int64_t events_sent = 0;      // since the service started
  std::optional<Stamp> lag_read;
  std::optional<Stamp> oldest_unsent;
  std::string lag_error;  // why the last reading failed; empty when it did not
  // How far behind the export was when the file was written, measured on the
  // service's own steady clock since `lag_read` (StateBoard).
  std::optional<int64_t> lag_seconds;
  bool operator==(const ExportFigures&) const = default;
};

struct WorkerState {
  int64_t interval = 0;  // minutes
  Activity activity = Activity::kConnecting;
  Stamp since = 0;            // the activity began
  std::optional<Stamp> next;  // kWaiting: the next session; kErrorPause: the next try
  std::optional<SessionRecord> last_session;
  std::optional<Stamp> last_success;  // the end of the last session that succeeded
  int64_t failures = 0;               // in a row since then: sessions and connections
  std::string error;                  // the latest failure, as the journal wrote it
  Stamp error_time = 0;
  // Of the last session that ran through; none after one that succeeded.
  std::vector<Problem> problems;
  std::optional<ExportFigures> exported;  // the export worker's
  // The time since the last success (since the start without one) when the
  // file was written, on the service's steady clock, which no setting of
  // the wall clock moves (StateBoard). A reader adds the time since
  // `updated`.
  std::optional<int64_t> seconds_since_success;
  // The import's: what the removal brake held back in its last session that
  // got to the brake; nothing when that session held nothing back.
  std::optional<HeldRemovals> removals_held;
  bool operator==(const WorkerState&) const = default;
};

struct ServiceState {
  int64_t pid = 0;
  Stamp started = 0;
  Stamp updated = 0;     // when the file was written, by the wall clock
  bool stopped = false;  // the service stopped in order after this
  // Why the last attempt to write the file failed, when one failed since
  // the service started (the file then missed some changes).
  std::string write_error;
  WorkerState import, exporter;
  bool operator==(const ServiceState&) const = default;
};

// The file's text: one JSON object.
std::string StateText(const ServiceState& state);
// The state from the file's text; nothing, with `why`, when the text is no
// such state.
std::optional<ServiceState> ParseState(std::string_view text, std::string& why);
// Reads and parses the file, letting the service replace it meanwhile (on
// Windows too); nothing, with `why`, when it cannot be read or parsed.
std::optional<ServiceState> ReadStateFile(const std::string& path, std::string& why);

}  // namespace orlen
