#pragma once
#include <string>
#include <vector>

namespace orlen {

// "orlenbridge_svc -status" ("-status -json"): reads the state the service
// running from `folder` (with its separator) published, asks its instance
// lock whether it runs, prints the report (status_report.h) to standard
// output and returns the exit status of monitoring plugins. `switches`: the
// thresholds given as "-name=value"; a bad one gives UNKNOWN (3) with the
// reason.
int StatusCommand(const std::string& folder, bool json, const std::vector<std::string>& switches);

}  // namespace orlen
