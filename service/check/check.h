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
//
// Each step keeps what it found as typed facts; a fact the step did not get
// to is not there. The report for a person and the JSON report are both made
// from the facts (report.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/check/plan.h"

namespace orlen {

// Step 1: orlenbridge.ini, each key with the value in force.
struct ConfigurationFacts {
  struct Key {
    std::string section, key;
    std::string value;  // addresses without a user name or password
    bool is_default = false;
    std::optional<std::string> file_text;  // what the file says, where the value in force differs
  };
  std::string file;
  bool found = false;
  std::vector<Key> keys;
};

// Step 2: the client library beside the program.
struct ClientLibraryFacts {
  std::string path;
  std::optional<std::string> image;    // its kind ("64-bit"), once it is the right one
  std::optional<std::string> version;  // once it is loaded ("3.0")
};

// Step 3: both databases opened, and what the import and the export read
// first.
struct DatabaseFacts {
  struct Scheme {
    int64_t id = 0;
    std::string name;
  };
  std::string main, photo, user;
  std::optional<int64_t> divisions;
  std::optional<Scheme> scheme;
  std::optional<int64_t> doors;
  std::optional<std::string> id;  // the installation's, whose users and keys are counted
  std::optional<int64_t> owned_users, owned_keys;
  // A table that grows with the installation's history, whose rows a removed
  // key loses (change notices, key history, key doors): the import deletes
  // them key by key (the notices for every key stored, too), which reads the
  // whole table for every such key unless the key's column has an index. The
  // service never creates one.
  struct KeyTable {
    std::string table, column;
    std::string read_for;  // the keys it is read whole for: "removed", "stored", or both
    int64_t rows = 0;
    int64_t read_ms = 0;  // reading every row once: what each such key costs without an index
    // The plan of the per-key delete and whether it goes along an index; or
    // the database's message when it would not prepare the delete (a user
    // without the right to delete).
    std::string plan;
    std::optional<bool> indexed;
    std::string plan_error;
  };
  std::vector<KeyTable> key_tables;  // in the order the import deletes from them
  // What the database refused to prepare of the import's statements, each
  // once ("no INSERT on FB_TDG"); empty when the user may do all of it.
  std::optional<std::vector<std::string>> missing_rights;
};

// Steps 4 and 5: the request as the worker makes it.
struct RequestFacts {
  struct Answer {
    int64_t ms = 0;
    bool answered = false;
    int32_t status = 0;  // when answered
    int64_t bytes = 0;   // when answered
  };
  std::string url;  // without a user name or password
  std::optional<Answer> answer;
};

// Step 4: the import request, the reply as the import reads it, and what an
// import session would do now.
struct ImportFacts {
  struct Division {
    std::string name;
    bool is_new = false;
    int64_t users = 0;
  };
  struct Reply {
    int64_t elements = 0, users = 0, skipped = 0, keys = 0;
    std::vector<Division> divisions;     // in the order the reply names them
    std::vector<SharedKey> shared_keys;  // keys listed for more than one user
  };
  // The removals the brake would hold back: the counts, the limit, and the
  // first of them ("removal held" entries: users, then keys).
  struct Held {
    RemovalCount count;
    RemovalBrake brake;
    std::vector<HistoryEntry> first;
  };
  RequestFacts request;
  std::optional<Reply> reply;
  std::optional<SessionSummary> session;
  std::optional<Held> held;
};

// Step 5: the last-event request and what the next sessions would send.
struct ExportFacts {
  struct Ahead {
    int64_t highest_event = 0, events = 0, uploads = 0, batch = 0;
  };
  RequestFacts request;
  std::optional<int64_t> leid;
  std::optional<Ahead> ahead;
};

// Step 6: the statistics server's port.
struct StatsFacts {
  int64_t port = 0;
  std::optional<bool> free;
  std::optional<int64_t> service_pid;  // the service running from this folder holds it
};

using StepFacts = std::variant<ConfigurationFacts, ClientLibraryFacts, DatabaseFacts, ImportFacts,
                               ExportFacts, StatsFacts>;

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
  StepFacts facts;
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
