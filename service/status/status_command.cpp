/*
 * Runs one status query from start to end: the thresholds are parsed first, then the lock holder,
 * the state file and the clock are gathered into one StatusInput. Evaluate judges that input, and
 * the same input and verdict go to the text or JSON report, so the printed words and the exit
 * status agree.
 */
#include "service/status/status_command.h"

#include <cstdio>

#include "platform/instance_lock.h"
#include "service/status/status_report.h"

namespace orlen {

int StatusCommand(const std::string& folder, bool json, const std::vector<std::string>& switches) {
  std::string error, out;
  const std::optional<Thresholds> thresholds = ParseThresholds(switches, error);
  if (!thresholds) {
    const std::string summary = "ORLENBRIDGE UNKNOWN - " + error;
    // With a bad threshold neither the lock nor the file is looked at, so this object has just
    // these three keys.
    out = json ? nlohmann::ordered_json{{"state", "UNKNOWN"},
                                        {"exit_status", kStatusUnknown},
                                        {"summary", summary}}
                         .dump(2) +
                     "\n"
               : summary + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kStatusUnknown;
  }
  StatusInput input;
  input.folder = folder;
  input.running_pid = InstanceLockHolder(folder + kInstanceLockFile);
  input.state = ReadStateFile(folder + kStateFileName, input.unreadable);
  input.now = LocalStampNow();
  const StatusVerdict verdict = Evaluate(input, *thresholds);
  out = json ? StatusJson(input, *thresholds, verdict).dump(2) + "\n"
             : StatusText(input, *thresholds, verdict);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return verdict.code;
}

}  // namespace orlen
