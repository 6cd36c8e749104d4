#pragma once
// The two lines under the settings form: each worker's last session as the
// service published it (status.json), in Russian, apart from any window
// toolkit.
#include <optional>
#include <string>

#include "shared/status/service_state.h"

namespace orlen {

// The window's client area: the form as laid out (567 by 513 pixels) and
// the two lines under it, each 14 pixels high, 16 apart.
inline constexpr int kFormWidth = 567, kFormHeight = 549;
inline constexpr int kWorkerLineX = 16, kWorkerLineY = 511, kWorkerLineWidth = 535,
                     kWorkerLineHeight = 14, kWorkerLineStep = 16;

struct WorkerLines {
  std::string import;    // Label13
  std::string exported;  // Label14
  bool operator==(const WorkerLines&) const = default;
};

// The time and the outcome of each worker's last session (of its last
// failure while it fails), the import's counts, the export's events and lag
// as of `now`; times in the regional formats, as the journal writes them.
// Without a state: "нет сведений".
WorkerLines WorkerLinesOf(const std::optional<ServiceState>& state, Stamp now);

// "45 с", "12 мин", "3 ч 5 мин", "2 д 4 ч".
std::string RussianDuration(int64_t seconds);

}  // namespace orlen
