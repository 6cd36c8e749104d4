#pragma once
// The commissioning check, "orlenbridge_svc -check": what the service would do
// if it were started now, found with the service's own code and nothing
// written. Six steps, stopping at the first that fails: the configuration,
// the client library, the database, the import, the export and the
// statistics server's port.
//
// What it never does: change either database (it reads in a read-only
// transaction, and what an import session would change is noted, not made),
// upload events, write the journal, dump files or last_import.json. Its only
// requests are the two the service makes first: the import request and the
// last-event request.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlen {

// One step and what it found.
struct CheckStep {
  int number = 0;
  std::string title;  // "Configuration", "Client library", ...
  bool passed = false;
  // When it failed: the journal line that says why, as the service writes it
  // ("[Main][ERROR]Database path not specified"), or, where the service would
  // write none, what goes wrong instead.
  std::string error;
  std::string detail;  // more about the cause, when there is more (the transport's message)
  nlohmann::ordered_json facts = nlohmann::ordered_json::object();
};

struct CheckReport {
  std::string folder;            // the program folder checked
  std::vector<CheckStep> steps;  // in order, up to the first that failed
  // 0 when every step passed, else the number of the step that failed.
  int ExitStatus() const;
};

// How many changes of each kind the report lists (the counts are all there).
inline constexpr size_t kListedChanges = 20;

// Checks the program folder `folder` (with its trailing separator).
CheckReport RunCheck(const std::string& folder);

// The report for a person, one block per step.
std::string CheckText(const CheckReport& report);
// The same as one JSON object.
nlohmann::ordered_json CheckJson(const CheckReport& report);

// "-check" ("-check -json"): runs the check on `folder`, prints the report to
// standard output and returns the exit status.
int CheckCommand(const std::string& folder, bool json);

}  // namespace orlen
