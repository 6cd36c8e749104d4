/*
 * Fills a CheckReport for one program folder by running six steps in a fixed order, the later ones
 * working with objects the earlier ones made. A single Checker holds that shared state: the
 * configuration supplies the settings, the library path opens the two connections, and the
 * database step builds the query, the import session and the export session that the next two
 * steps go on with. So a step cannot be moved ahead of those before it. Errors are turned into the
 * step's own error text, while the typed facts gathered before a failure stay in the report.
 */
#include "service/check/check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>

#include "platform/image_kind.h"
#include "platform/instance_lock.h"
#include "platform/program_folder.h"
#include "service/check/plan.h"
#include "service/db/firebird.h"
#include "service/db/session.h"
#include "service/exchange/client.h"
#include "service/export/session.h"
#include "service/export/tags.h"
#include "service/import/allowance.h"
#include "service/import/decisions.h"
#include "service/import/import_session.h"
#include "service/import/payload.h"
#include "service/import/sql_actions.h"
#include "service/import/store.h"
#include "service/import/tags.h"
#include "service/settings/client_library.h"
#include "service/settings/configuration.h"
#include "service/settings/worker_settings.h"
#include "service/stats/stats_server.h"
#include "service/worker/login_request.h"
#include "service/worker/pacing.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

// Whole milliseconds, cut off and not rounded: 1.9 ms gives 1. The steady clock keeps a change of
// the system time out of the measurement.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

const char* ImageKindText(int kind) {
  switch (kind) {
    case 1:
      return "32-bit x86";
    case 2:
      return "64-bit";
    case 3:
      return "for another processor";
    default:
      return "no program library";
  }
}

// A statement the database refused to prepare, as the check names what is
// missing: "no permission for INSERT access to TABLE FB_TDG" gives "no
// INSERT on FB_TDG"; another message its first line as it stands.
std::string MissingRight(const std::string& message) {
  // Without a line break find gives npos, and substr then takes the whole message.
  const std::string line = message.substr(0, message.find('\n'));
  // Static, so that the expression is compiled once and not for each refused statement.
  static const std::regex refused(R"(no permission for (\S+) access to \S+ (\S+))");
  std::smatch m;
  if (std::regex_search(line, m, refused)) return "no " + m[1].str() + " on " + m[2].str();
  return line;
}

// The database checks a user's rights when it prepares a statement: each of
// `texts` is prepared, none is run. What it refused, each once, in order.
// Throws when the connection is gone.
std::vector<std::string> MissingRights(db::Query& query, const std::vector<std::string>& texts) {
  std::vector<std::string> missing;
  for (const std::string& sql : texts) {
    query.SetSql(sql);
    try {
      query.Plan();
    } catch (const db::Error& e) {
      // A lost connection fails every prepare, which would pass for a missing right on each
      // remaining statement. The ping tells the two apart; the bare throw hands the original error
      // on.
      if (!query.GetTransaction().GetConnection().Ping()) throw;
      std::string right = MissingRight(e.what());
      // Several statements can fail for the same right: two refused for INSERT on FB_TDG leave one
      // entry, at the place of the first.
      if (std::find(missing.begin(), missing.end(), right) == missing.end())
        missing.push_back(std::move(right));
    }
  }
  return missing;
}

// Serves one run. The members from transaction_ on stay null until the Database step makes them,
// so Import and Export must not run unless it passed.
class Checker {
 public:
  explicit Checker(std::string folder) : folder_(std::move(folder)) {}

  CheckReport Run() {
    CheckReport report;
    report.folder = folder_;
    // The && chain is the stopping rule: a step that returns false keeps the ones to its right
    // from running, and from being added to the report. The value of the whole expression is not
    // needed, as the report tells the outcome.
    Step<ConfigurationFacts>(report, "Configuration", &Checker::Configuration) &&
        Step<ClientLibraryFacts>(report, "Client library", &Checker::ClientLibrary) &&
        Step<DatabaseFacts>(report, "Database", &Checker::Database) &&
        Step<ImportFacts>(report, "Import", &Checker::Import) &&
        Step<ExportFacts>(report, "Export", &Checker::Export) &&
        Step<StatsFacts>(report, "Statistics server", &Checker::StatsPort);
    return report;
  }

 private:
  // Runs one step into the report; false when it failed.
  template <typename Facts>
  bool Step(CheckReport& report, const char* title, bool (Checker::*run)(CheckStep&, Facts&)) {
    // The reference stays good because no other step is added before this one returns. The number
    // is the size after adding, so the first step is 1, the number ExitStatus later gives back.
    CheckStep& step = report.steps.emplace_back();
    step.number = static_cast<int>(report.steps.size());
    step.title = title;
    // Puts the step's own alternative into the variant before the step runs, so that even a step
    // that throws at once leaves facts of the right type, with what it did not reach unset.
    Facts& facts = step.facts.emplace<Facts>();
    try {
      step.passed = (this->*run)(step, facts);
    } catch (const std::exception& e) {
      step.passed = false;
      // A text the step has already set is more exact than the exception's, so it is kept.
      if (step.error.empty()) step.error = e.what();
    }
    // Nothing was written; no transaction stands while the next step waits
    // for the exchange server.
    if (transaction_) transaction_->Rollback();
    return step.passed;
  }

  bool Configuration(CheckStep& step, ConfigurationFacts& facts) {
    // The name is joined on directly, so the folder must end with its separator: "bin/" gives
    // "bin/orlenbridge.ini", while "bin" would give "binorlenbridge.ini".
    const std::string ini = folder_ + "orlenbridge.ini";
    // With an error_code the test does not throw on a path that cannot be examined; it counts as
    // not found.
    std::error_code error;
    facts.file = ini;
    facts.found = std::filesystem::is_regular_file(PathOf(ini), error);
    config_ = ReadConfiguration(ini);
    for (const ConfigKey& k : config_.keys) {
      // Addresses may carry a user name and password.
      const bool url = k.key.ends_with("_url");
      ConfigurationFacts::Key& key = facts.keys.emplace_back();
      key.section = k.section;
      key.key = k.key;
      key.value = url ? RedactUrl(k.value) : k.value;
      key.is_default = !k.in_file;
      // The file's own text is added where it differs from the value in force, so a reader sees
      // that the setting was not taken as written. For a key the file lacks it stays unset.
      if (k.in_file && k.key != "password" && k.file_text != k.value)
        key.file_text = url ? RedactUrl(k.file_text) : k.file_text;
    }
    // Tested after the loop, so that a failed step still lists the keys with their values.
    if (config_.missing.empty()) return true;
    step.error = config_.missing;
    if (!facts.found) step.detail = "there is no " + ini;
    return false;
  }

  bool ClientLibrary(CheckStep& step, ClientLibraryFacts& facts) {
    library_ = ClientLibraryPath(folder_);
    facts.path = library_;
    LibraryFault fault = LibraryFault::kNone;
    // An empty text means no problem. Otherwise the detail depends on the cause: advice for a
    // client that is too old, the kind of file found when there is one, and nothing when the file
    // does not exist.
    step.error = ClientLibraryProblem(library_, &fault);
    if (!step.error.empty()) {
      std::error_code error;
      if (fault == LibraryFault::kTooOld)
        step.detail = kOldClientAdvice;
      else if (std::filesystem::exists(PathOf(library_), error))
        step.detail = std::string("the file is ") + ImageKindText(ImageKind(library_));
      return false;
    }
    facts.image = ImageKindText(ImageKind(library_));
    try {
      // Asking for the version can fail even after the checks above passed. The image kind is
      // already in the facts then, and the version stays unset.
      facts.version = db::ClientLibraryVersion(library_);
    } catch (const std::exception& e) {
      step.error = kImportError + std::string("DB:") + e.what();
      return false;
    }
    return true;
  }

  // A count of the database's; a failure is the import's, whose reads these are.
  std::optional<int64_t> Count(CheckStep& step, const std::function<int64_t()>& count) {
    // The empty optional marks a failure, which a count of 0 is not; the caller returns false on
    // it, with the error already in the step.
    try {
      return count();
    } catch (const std::exception& e) {
      step.error = kImportError + std::string(e.what());
      return std::nullopt;
    }
  }

  bool Database(CheckStep& step, DatabaseFacts& facts) {
    const StartSettings& s = config_.settings;
    auto connection = [&](const std::string& database) {
      return std::make_unique<db::Connection>(
          db::ConnectionSettings{library_, database, s.db_user, s.db_pass});
    };
    // Both files, main first, as the import opens them.
    main_ = connection(db::MainDatabaseName(s.db_path));
    photo_ = connection(db::PhotoDatabaseName(s.db_path));
    // Names and user are noted before opening, so that a failed connection still shows what was
    // tried.
    facts.main = main_->Settings().database;
    facts.photo = photo_->Settings().database;
    facts.user = s.db_user;
    for (db::Connection* c : {main_.get(), photo_.get()}) {
      try {
        c->Open();
      } catch (const std::exception& e) {
        step.error = kImportError + std::string("DB:") + e.what();
        return false;
      }
    }
    // Every read of the check runs in a read-only transaction, nothing it does
    // can change the database; each step ends it (the import's loads too).
    transaction_ = std::make_unique<db::Transaction>(*main_, db::Isolation::kSnapshot);
    query_ = std::make_unique<db::Query>(*transaction_);
    plan_ =
        std::make_unique<PlanActions>(*transaction_, config_.exchange_id, json_users_, db_users_);
    // The plan and the session are given the same two user tables, and Import reads json_users_
    // again for its reply facts. The callback is empty, so what the session passes to it goes
    // nowhere.
    session_ = std::make_unique<ImportSession>(
        *query_, *plan_, config_.exchange_id, SystemClock(), [](const std::string&, bool) {},
        json_users_, db_users_);
    const Outcome loaded = session_->LoadDivisions();
    // Two kinds of failure: when the statement itself failed, the number of divisions means
    // nothing and is left unset; when the load ran but its outcome is still not good, the number
    // is noted first and the step fails below.
    if (loaded.kind == Outcome::Kind::kStatementFailed) {
      step.error = kImportError + loaded.error;
      return false;
    }
    // Marks where the database's own divisions end. If 5 were loaded, IsNewDivision takes those
    // from index 5 on as added by the import.
    loaded_divisions_ = session_->Store().Divisions().size();
    facts.divisions = static_cast<int64_t>(loaded_divisions_);
    if (!loaded.Ok()) {  // no access scheme
      step.error = kImportError + loaded.error;
      return false;
    }
    scheme_ = session_->Scheme();
    query_->SetSql("SELECT name FROM fb_odo WHERE id=:id");
    query_->SetParam("id", scheme_);
    query_->Open();
    // A scheme number without a row in fb_odo does not fail the step; the scheme is then noted
    // with an empty name.
    facts.scheme = DatabaseFacts::Scheme{scheme_, query_->Next() ? query_->AsText(0) : ""};
    query_->Close();
    // The export's opening, with a sink that writes nothing.
    export_settings_ = ExportWorkerSettings(s);
    export_ = std::make_unique<ExportSession>(export_settings_, silent_, SystemClock(), no_stop_);
    const Outcome opened = export_->Open(*query_);
    if (opened.kind == Outcome::Kind::kStatementFailed) {
      step.error = kExportError + opened.error;
      return false;
    }
    facts.doors = static_cast<int64_t>(export_->Doors());
    if (!opened.Ok()) {
      step.error = kExportError + opened.error;
      return false;
    }
    facts.id = config_.exchange_id;
    facts.owned_users =
        Count(step, [&]() -> int64_t { return CountOwnedUsers(*query_, config_.exchange_id); });
    if (!facts.owned_users) return false;
    facts.owned_keys = Count(step, [&]() -> int64_t {
      query_->SetSql("SELECT count(*) FROM fb_key WHERE descr=:dop4");
      query_->SetParam("dop4", config_.exchange_id);
      query_->Open();
      const int64_t keys = query_->Next() ? query_->AsInt64(0) : 0;
      query_->Close();
      return keys;
    });
    if (!facts.owned_keys) return false;
    for (const KeyRowsDelete* d : kKeyRowsDeletes) {
      DatabaseFacts::KeyTable& t = facts.key_tables.emplace_back();
      t.table = d->table;
      t.column = d->column;
      // count(*) reads every row, as a delete without an index does.
      const auto start = std::chrono::steady_clock::now();
      const std::optional<int64_t> rows = Count(step, [&]() -> int64_t {
        query_->SetSql(std::string("SELECT count(*) FROM ") + d->table);
        query_->Open();
        const int64_t n = query_->Next() ? query_->AsInt64(0) : 0;
        query_->Close();
        return n;
      });
      // The entry was added before the count, so a failed count takes it out again; otherwise the
      // report would show a table with 0 rows.
      if (!rows) {
        facts.key_tables.pop_back();
        return false;
      }
      t.rows = *rows;
      t.read_ms = MillisecondsSince(start);
      try {
        // Which keys have the table read whole: those removed, and where it
        // is deleted from for every key stored too, those.
        query_->SetSql(d->sql);
        // Preparing is enough to get the plan; the delete is not executed. It also needs the right
        // to delete, so a user without it ends in the catch below.
        t.plan = query_->Plan();
        // NATURAL is Firebird's word in a plan for reading a table row by row without an index.
        const bool removed_read = t.plan.find("NATURAL") != std::string::npos;
        bool stored_read = false;
        if (d->stored_sql != nullptr) {
          query_->SetSql(d->stored_sql);
          const std::string stored = query_->Plan();
          stored_read = stored.find("NATURAL") != std::string::npos;
          // The second plan is added only where it differs. This must come after removed_read is
          // worked out, since t.plan is no longer the plan of the one delete.
          if (stored != t.plan) t.plan += "; for a key stored " + stored;
        }
        // Example: the delete for removed keys goes along an index and the one for stored keys is
        // NATURAL, so indexed is false and read_for is "stored". With neither read whole, indexed
        // is true and read_for still holds "removed", so look at indexed first.
        t.indexed = !removed_read && !stored_read;
        t.read_for = removed_read && stored_read ? "stored or removed"
                     : stored_read               ? "stored"
                                                 : "removed";
      } catch (const std::exception& e) {
        // Does not fail the step here. The indexed fact stays unset, and if just the second delete
        // was refused, t.plan keeps the plan of the first.
        t.plan_error = e.what();
      }
    }
    // A session passes over every user whose changes need a right the
    // database user lacks, so the check finds them all before any session.
    try {
      // A set but empty list means that nothing was refused; an unset one means that the step did
      // not get this far.
      facts.missing_rights = MissingRights(*query_, ImportStatements());
    } catch (const std::exception& e) {
      step.error = kImportError + std::string(e.what());
      return false;
    }
    if (!facts.missing_rights->empty()) {
      step.error = "The database user " + s.db_user + " may not do all that the import does:";
      const char* separator = " ";
      for (const std::string& right : *facts.missing_rights) {
        step.error += separator + right;
        separator = ", ";
      }
      step.detail = "each import session would pass over the users whose changes need it";
      return false;
    }
    return true;
  }

  // The request as the worker makes it: the address trimmed, the login-only
  // body in the code page.
  bool Request(CheckStep& step, RequestFacts& facts, const std::string& address,
               const char* error_prefix, PostResult& result) {
    const std::string url = Trim(address);
    // Set before the request goes out, so that a failed one still shows its address.
    facts.url = RedactUrl(url);
    const auto start = std::chrono::steady_clock::now();
    TransportOptions options;
    options.proxy = config_.settings.proxy;
    if (Outcome posted = PostLogin(url, Trim(config_.settings.login), options, result);
        !posted.Ok()) {
      step.error = error_prefix + posted.error;
      return false;
    }
    // The post can succeed as an Outcome without an answer from the server; status and size are
    // then 0, and the answered flag tells that from a real empty reply.
    facts.answer = RequestFacts::Answer{
        MillisecondsSince(start), result.answered, result.answered ? result.result_code : 0,
        result.answered ? static_cast<int64_t>(result.body.size()) : 0};
    return true;
  }

  // The import session's steps up to its users, as the worker runs them,
  // with the actions that write nothing.
  bool Import(CheckStep& step, ImportFacts& facts) {
    auto failed = [&](const Outcome& outcome) {
      step.error = kImportError + outcome.error;
      return false;
    };
    // The request as the worker makes it: the address trimmed.
    const std::string url = Trim(config_.settings.import_url);
    facts.request.url = RedactUrl(url);
    TransportOptions options;
    options.proxy = config_.settings.proxy;
    const auto start = std::chrono::steady_clock::now();
    if (Outcome o = session_->Request(url, Trim(config_.settings.login), options); !o.Ok())
      return failed(o);
    // A reference into the session: its transport message is used as the detail if reading the
    // reply fails.
    const PostResult& result = session_->Answer();
    facts.request.answer = RequestFacts::Answer{
        MillisecondsSince(start), result.answered, result.answered ? result.result_code : 0,
        result.answered ? static_cast<int64_t>(result.body.size()) : 0};
    if (Outcome o = session_->ReadReply(); !o.Ok()) {
      step.detail = result.error;
      return failed(o);
    }
    if (Outcome o = session_->FindUsers(); !o.Ok()) return failed(o);
    const std::vector<const nlohmann::json*>& elements = session_->Elements();
    // The brake has to be in place before ImportUsers runs, as that call yields the counters whose
    // held part is reported below.
    const RemovalBrake brake{config_.settings.removal_limit, config_.settings.removal_limit_count};
    // The allowance is read, not used up: the session will use it.
    session_->Store().BrakeRemovals(brake, ReadAllowance(folder_ + kAllowanceFileName));
    if (Outcome o = session_->ImportUsers(); !o.Ok()) return failed(o);
    const ImportCounters& counters = session_->Counters();
    const ImportStore& store = session_->Store();

    // The reply as the session read it.
    ImportFacts::Reply reply;
    std::vector<std::string> division_order;
    std::map<std::string, int64_t> users_of;
    for (const auto& entry : json_users_) {
      const TUser& j = entry.second;
      // A piece of the list that gives no key number of at least 1 is not counted.
      for (const std::string& piece : SplitKeyList(j.keys))
        if (KeyNumber31(piece) >= 1) ++reply.keys;
      // The map sorts by id, so the order of first appearance is kept apart. A new id starts at 0
      // and is added to the list once: users in A, B, A give the order A, B with counts 2 and 1.
      if (users_of[j.klass]++ == 0) division_order.push_back(j.klass);
    }
    for (const std::string& id : division_order)
      reply.divisions.push_back({DivisionName(id), IsNewDivision(id), users_of[id]});
    // Keys it lists for more than one user: each stays with the first.
    reply.shared_keys = store.SharedKeys();
    reply.elements = static_cast<int64_t>(elements.size());
    reply.users = static_cast<int64_t>(json_users_.size());
    // Elements that did not end as a user of their own: 10 elements and 8 users give 2.
    reply.skipped = reply.elements - reply.users;
    facts.reply = std::move(reply);
    facts.session = SummarizeSession(plan_->Plan(), counters, store.Divisions(), kListedChanges);
    if (counters.held) {
      // The list is cut to kListedChanges while the counts stay whole: of 35 entries held back the
      // first 20 are copied. The min keeps the end of the range inside a shorter list.
      const std::vector<HistoryEntry>& all = store.HeldBack();
      facts.held = ImportFacts::Held{*counters.held,
                                     brake,
                                     {all.begin(), all.begin() + static_cast<ptrdiff_t>(std::min(
                                                                     all.size(), kListedChanges))}};
    }
    return true;
  }

  std::string DivisionName(const std::string& id) const {
    for (const TDivision& d : session_->Store().Divisions())
      if (d.id == id) return d.name;
    return id;  // a number that names no division
  }
  bool IsNewDivision(const std::string& id) const {
    // Relies on the store adding new divisions behind the loaded ones. An id found in neither part
    // is not new, and DivisionName shows it as the bare id.
    const std::vector<TDivision>& all = session_->Store().Divisions();
    for (size_t i = loaded_divisions_; i < all.size(); ++i)
      if (all[i].id == id) return true;
    return false;
  }

  bool Export(CheckStep& step, ExportFacts& facts) {
    const StartSettings& s = config_.settings;
    PostResult result;
    if (!Request(step, facts.request, s.export_url, kExportError, result)) return false;
    // Uses the export session opened in the Database step, so the reply is judged by the code the
    // export itself uses.
    const ExportSession::Reply read = export_->TakeLastEventReply(result);
    if (!read.outcome.Ok()) {
      step.error = kExportError + read.outcome.error;
      step.detail =
          read.outcome.error == kUnknownLeidText ? "the reply holds no JSON object" : result.error;
      return false;
    }
    facts.leid = read.leid;

    ExportSession::Preview ahead;
    try {
      ahead = export_->Ahead(*query_, read.leid);
    } catch (const std::exception& e) {
      step.error = kExportError + std::string(e.what());
      return false;
    }
    // Noted before the test below, so that a last event id the export objects to is reported
    // together with the numbers it was compared with.
    facts.ahead = ExportFacts::Ahead{ahead.highest, ahead.events, ahead.uploads, s.export_batch};
    if (ahead.leid_ahead) {
      step.error = kExportError + *ahead.leid_ahead;
      return false;
    }
    return true;
  }

  bool StatsPort(CheckStep& step, StatsFacts& facts) {
    const uint16_t port = config_.settings.port;
    facts.port = port;
    // A running service holds its own port, so trying it would fail for a harmless reason. The
    // step passes with free set to false and the process id as the explanation.
    if (std::optional<int64_t> pid = InstanceLockHolder(folder_ + kInstanceLockFile)) {
      facts.free = false;
      facts.service_pid = *pid;
      return true;
    }
    // The port is tested by really starting a server on it. The probe lives in this block alone,
    // so it is gone before the step returns.
    try {
      StatsServer probe(folder_ + "users.txt");
      probe.Activate(port);
    } catch (const std::exception& e) {
      facts.free = false;
      step.error = "Port " + std::to_string(port) +
                   " is taken: the service would run without its statistics server, and its "
                   "journal would lack \"[Main][INFO]Statistics server running on port " +
                   std::to_string(port) + "\"";
      step.detail = e.what();
      return false;
    }
    facts.free = true;
    return true;
  }

  std::string folder_;
  orlen::Configuration config_;
  std::string library_;
  // Members are destroyed in reverse order, so the sessions, the plan, the query and the
  // transaction go before the connections they work on. Keep new members that use these below
  // them.
  std::unique_ptr<db::Connection> main_, photo_;
  std::unique_ptr<db::Transaction> transaction_;
  std::unique_ptr<db::Query> query_;
  UserTable json_users_, db_users_;
  std::unique_ptr<PlanActions> plan_;
  std::unique_ptr<ImportSession> session_;
  WorkerSettings export_settings_;
  ExportSink silent_;
  // Stays false for the whole run: the export session wants a stop flag, and nothing here asks it
  // to stop.
  std::atomic<bool> no_stop_{false};
  std::unique_ptr<ExportSession> export_;
  int64_t scheme_ = 0;
  size_t loaded_divisions_ = 0;
};

}  // namespace

// Run ends at the first failure, so a failed step can only be the last one. A report without steps
// gives 0 as well.
int CheckReport::ExitStatus() const {
  for (const CheckStep& step : steps)
    if (!step.passed) return step.number;
  return 0;
}

// The Checker is a temporary, so its sessions and connections end with this statement; the report
// is returned by value and outlives them.
CheckReport RunCheck(const std::string& folder) {
  return Checker(folder).Run();
}

}  // namespace orlen
