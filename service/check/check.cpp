#include "service/check/check.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/image_kind.h"
#include "platform/instance_lock.h"
#include "platform/program_folder.h"
#include "service/check/export_preview.h"
#include "service/check/plan.h"
#include "service/db/firebird.h"
#include "service/db/session.h"
#include "service/exchange/client.h"
#include "service/host/service.h"
#include "service/import/decisions.h"
#include "service/import/payload.h"
#include "service/import/sql_actions.h"
#include "service/import/store.h"
#include "service/stats/stats_server.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

using Json = nlohmann::ordered_json;

// The journal's prefixes of the worker that would write a step's error.
constexpr char kImportError[] = "[ExImportThread][ERROR]";
constexpr char kExportError[] = "[ExExportThread][ERROR]";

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

class Checker {
 public:
  explicit Checker(std::string folder) : folder_(std::move(folder)) {}

  CheckReport Run() {
    using Step = bool (Checker::*)(CheckStep&);
    const std::pair<const char*, Step> steps[] = {
        {"Configuration", &Checker::Configuration},
        {"Client library", &Checker::ClientLibrary},
        {"Database", &Checker::Database},
        {"Import", &Checker::Import},
        {"Export", &Checker::Export},
        {"Statistics server", &Checker::StatsPort},
    };
    CheckReport report;
    report.folder = folder_;
    for (const auto& [title, run] : steps) {
      CheckStep& step = report.steps.emplace_back();
      step.number = static_cast<int>(report.steps.size());
      step.title = title;
      try {
        step.passed = (this->*run)(step);
      } catch (const std::exception& e) {
        step.passed = false;
        if (step.error.empty()) step.error = e.what();
      }
      if (!step.passed) break;
    }
    // Nothing was written; the read-only transaction simply ends.
    if (transaction_) transaction_->Rollback();
    return report;
  }

 private:
  bool Configuration(CheckStep& step) {
    const std::string ini = folder_ + "orlenbridge.ini";
    std::error_code error;
    const bool found = std::filesystem::is_regular_file(PathOf(ini), error);
    step.facts["file"] = ini;
    step.facts["found"] = found;
    config_ = ReadConfiguration(ini);
    Json keys = Json::array();
    for (const ConfigKey& k : config_.keys) {
      // Addresses may carry a user name and password.
      const bool url = k.key.ends_with("_url");
      Json key{{"section", k.section},
               {"key", k.key},
               {"value", url ? RedactUrl(k.value) : k.value},
               {"default", !k.in_file}};
      if (k.in_file && k.key != "password" && k.file_text != k.value)
        key["file"] = url ? RedactUrl(k.file_text) : k.file_text;
      keys.push_back(std::move(key));
    }
    step.facts["keys"] = std::move(keys);
    if (config_.missing.empty()) return true;
    step.error = config_.missing;
    if (!found) step.detail = "there is no " + ini;
    return false;
  }

  bool ClientLibrary(CheckStep& step) {
    library_ = ClientLibraryPath(folder_);
    step.facts["path"] = library_;
    step.error = ClientLibraryProblem(library_);
    if (!step.error.empty()) {
      std::error_code error;
      if (std::filesystem::exists(PathOf(library_), error))
        step.detail = std::string("the file is ") + ImageKindText(ImageKind(library_));
      return false;
    }
    step.facts["image"] = ImageKindText(ImageKind(library_));
    try {
      step.facts["version"] = db::ClientLibraryVersion(library_);
    } catch (const std::exception& e) {
      step.error = kImportError + std::string("DB:") + e.what();
      return false;
    }
    return true;
  }

  bool Database(CheckStep& step) {
    const StartSettings& s = config_.settings;
    auto connection = [&](const std::string& database) {
      return std::make_unique<db::Connection>(
          db::ConnectionSettings{library_, database, s.db_user, s.db_pass});
    };
    // Both files, main first, as the import opens them.
    main_ = connection(db::MainDatabaseName(s.db_path));
    photo_ = connection(db::PhotoDatabaseName(s.db_path));
    step.facts["main"] = main_->Settings().database;
    step.facts["photo"] = photo_->Settings().database;
    step.facts["user"] = s.db_user;
    for (db::Connection* c : {main_.get(), photo_.get()}) {
      try {
        c->Open();
      } catch (const std::exception& e) {
        step.error = kImportError + std::string("DB:") + e.what();
        return false;
      }
    }
    // Every read of the check runs in one read-only transaction: nothing it
    // does can change the database.
    transaction_ = std::make_unique<db::Transaction>(*main_, db::Isolation::kSnapshot);
    query_ = std::make_unique<db::Query>(*transaction_);
    plan_ =
        std::make_unique<PlanActions>(*transaction_, config_.exchange_id, json_users_, db_users_);
    store_ = std::make_unique<ImportStore>(*query_, *plan_, config_.exchange_id, db::SystemClock(),
                                           [](const std::string&, bool) {});
    try {
      scheme_ = store_->LoadDivisions();
    } catch (const std::exception& e) {
      step.error = kImportError + std::string(e.what());
      return false;
    }
    loaded_divisions_ = store_->Divisions().size();
    step.facts["divisions"] = loaded_divisions_;
    if (scheme_ == 0) {
      step.error = kImportError + std::string("Access scheme not found");
      return false;
    }
    query_->SetSql("SELECT name FROM fb_odo WHERE id=:id");
    query_->SetParam("id", scheme_);
    query_->Open();
    step.facts["scheme"] = Json{{"id", scheme_}, {"name", query_->Next() ? query_->AsText(0) : ""}};
    query_->Close();
    export_ = std::make_unique<ExportPreview>(*query_);
    size_t doors = 0;
    try {
      doors = export_->LoadDoors();
    } catch (const std::exception& e) {
      step.error = kExportError + std::string(e.what());
      return false;
    }
    step.facts["doors"] = doors;
    if (doors == 0) {
      step.error = kExportError + std::string("Access scheme not found or access scheme is empty");
      return false;
    }
    step.facts["id"] = config_.exchange_id;
    step.facts["owned_users"] = CountOwnedUsers(*query_, config_.exchange_id);
    query_->SetSql("SELECT count(*) FROM fb_key WHERE descr=:dop4");
    query_->SetParam("dop4", config_.exchange_id);
    query_->Open();
    step.facts["owned_keys"] = query_->Next() ? query_->AsInt64(0) : 0;
    query_->Close();
    return true;
  }

  // The request as the worker makes it: the address trimmed, the login-only
  // body in the code page.
  bool Request(CheckStep& step, const std::string& address, const char* error_prefix,
               PostResult& result) {
    const std::string url = Trim(address);
    step.facts["url"] = RedactUrl(url);
    const auto start = std::chrono::steady_clock::now();
    try {
      result = PostJson(url, Utf8ToAnsi(LoginBody(Trim(config_.settings.login))));
    } catch (const std::exception& e) {
      step.error = error_prefix + std::string(e.what());
      return false;
    }
    step.facts["ms"] = MillisecondsSince(start);
    step.facts["answered"] = result.answered;
    if (result.answered) {
      step.facts["status"] = result.result_code;
      step.facts["bytes"] = result.body.size();
    }
    return true;
  }

  bool Import(CheckStep& step) {
    PostResult result;
    if (!Request(step, config_.settings.import_url, kImportError, result)) return false;
    ImportReply read = ReadImportReply(result);
    if (!read.object) {
      step.error = kImportError + read.error;
      step.detail = result.error;
      return false;
    }
    auto d = read.object->find("d");
    if (d == read.object->end()) {
      step.error = kImportError + std::string("JSON format error (field \"d\")");
      return false;
    }
    const std::vector<const nlohmann::json*> elements = ReplyElements(*d);
    std::string guarded_error;
    std::optional<ImportCounters> counters;
    try {
      counters = store_->ImportUsers(elements, json_users_, db_users_, scheme_,
                                     [&](const std::function<void()>& stretch) {
                                       try {
                                         stretch();
                                         return true;
                                       } catch (const std::exception& e) {
                                         guarded_error = e.what();
                                         return false;
                                       }
                                     });
    } catch (const std::exception& e) {
      step.error = kImportError + std::string(e.what());
      return false;
    }
    if (!counters) {
      step.error = kImportError + guarded_error;
      return false;
    }

    // The reply as the session read it.
    int64_t keys = 0;
    std::vector<std::string> division_order;
    std::map<std::string, int> users_of;
    for (const auto& entry : json_users_) {
      const TUser& j = entry.second;
      for (const std::string& piece : SplitKeyList(j.keys))
        if (KeyNumber31(piece) >= 1) ++keys;
      if (users_of[j.klass]++ == 0) division_order.push_back(j.klass);
    }
    Json divisions = Json::array();
    for (const std::string& id : division_order) {
      divisions.push_back(
          Json{{"name", DivisionName(id)}, {"new", IsNewDivision(id)}, {"users", users_of[id]}});
    }
    // Keys it lists for more than one user: each stays with the first.
    Json shared = Json::array();
    for (const SharedKey& k : store_->SharedKeys())
      shared.push_back(Json{{"key", k.key}, {"holder", k.holder}, {"passed_over", k.passed_over}});
    step.facts["reply"] = {{"elements", elements.size()},
                           {"users", json_users_.size()},
                           {"skipped", elements.size() - json_users_.size()},
                           {"keys", keys},
                           {"divisions", std::move(divisions)},
                           {"shared_keys", std::move(shared)}};

    step.facts["session"] =
        SessionJson(plan_->Plan(), *counters, store_->Divisions(), kListedChanges);
    return true;
  }

  std::string DivisionName(const std::string& id) const {
    for (const TDivision& d : store_->Divisions())
      if (d.id == id) return d.name;
    return id;  // a number that names no division
  }
  bool IsNewDivision(const std::string& id) const {
    const std::vector<TDivision>& all = store_->Divisions();
    for (size_t i = loaded_divisions_; i < all.size(); ++i)
      if (all[i].id == id) return true;
    return false;
  }

  bool Export(CheckStep& step) {
    const StartSettings& s = config_.settings;
    PostResult result;
    if (!Request(step, s.export_url, kExportError, result)) return false;
    const ExportPreview::LastEvent read = ExportPreview::ReadLastEventReply(result);
    if (!read.error.empty()) {
      step.error = kExportError + read.error;
      step.detail = result.error;
      return false;
    }
    if (read.leid == -1) {
      step.error = kExportError + std::string("Unknown LEID");
      step.detail = "the reply holds no JSON object";
      return false;
    }
    step.facts["leid"] = read.leid;

    ExportPreview::Ahead ahead;
    try {
      ahead = export_->EventsAhead(read.leid, Trim(s.login), s.timezone_offset, s.export_batch);
    } catch (const std::exception& e) {
      step.error = kExportError + std::string(e.what());
      return false;
    }
    step.facts["highest_event"] = ahead.highest;
    step.facts["events"] = ahead.events;
    step.facts["uploads"] = ahead.uploads;
    step.facts["batch"] = s.export_batch;
    return true;
  }

  bool StatsPort(CheckStep& step) {
    const uint16_t port = config_.settings.port;
    step.facts["port"] = port;
    if (std::optional<int64_t> pid = InstanceLockHolder(folder_ + "orlenbridge.lock")) {
      step.facts["free"] = false;
      step.facts["service_pid"] = *pid;
      return true;
    }
    try {
      StatsServer probe(folder_ + "users.txt");
      probe.Activate(port);
    } catch (const std::exception& e) {
      step.facts["free"] = false;
      step.error = "Port " + std::to_string(port) +
                   " is taken: the service would run without its statistics server, and its "
                   "journal would lack \"[Main][INFO]Statistics server running on port " +
                   std::to_string(port) + "\"";
      step.detail = e.what();
      return false;
    }
    step.facts["free"] = true;
    return true;
  }

  std::string folder_;
  orlen::Configuration config_;
  std::string library_;
  std::unique_ptr<db::Connection> main_, photo_;
  std::unique_ptr<db::Transaction> transaction_;
  std::unique_ptr<db::Query> query_;
  UserTable json_users_, db_users_;
  std::unique_ptr<PlanActions> plan_;
  std::unique_ptr<ImportStore> store_;
  std::unique_ptr<ExportPreview> export_;
  int64_t scheme_ = 0;
  size_t loaded_divisions_ = 0;
};

// Text ---------------------------------------------------------------------------

// "1 user", "2 users".
std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string KeyText(int64_t key) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%08" PRIX64, static_cast<uint64_t>(key));
  return std::to_string(key) + " (" + hex + ")";
}

// The user holding a key, with the key's owner when that is not `id`.
std::string HolderText(const Json& h, const std::string& id) {
  const std::string holder = h["holder"].get<std::string>();
  std::string text =
      holder.empty() ? "user $" + std::to_string(h["holder_id"].get<int64_t>()) : "#" + holder;
  const std::string owner = h["owner"].get<std::string>();
  return owner == id ? text : text + " (a key of " + owner + ")";
}

std::string UserText(const Json& u, const std::string& id) {
  std::string text = "#" + u["tabnum"].get<std::string>() + " " + u["name"].get<std::string>() +
                     ", \"" + u["division"].get<std::string>() + "\"";
  if (u.contains("old_name")) text += "; name was " + u["old_name"].get<std::string>();
  if (u.contains("old_division"))
    text += "; division was \"" + u["old_division"].get<std::string>() + "\"";
  std::string keys;
  auto add = [&keys](const std::string& item) { keys += (keys.empty() ? "" : ", ") + item; };
  for (const Json& k : u["keys_added"]) add("+" + KeyText(k.get<int64_t>()));
  for (const Json& h : u["keys_taken"])
    add("+" + KeyText(h["key"].get<int64_t>()) + " taken from " + HolderText(h, id));
  for (const Json& k : u["keys_removed"]) add("-" + KeyText(k.get<int64_t>()));
  for (const Json& h : u["keys_left_alone"])
    add(KeyText(h["key"].get<int64_t>()) + " left with " + HolderText(h, id));
  if (!keys.empty()) text += "; keys " + keys;
  return text;
}

void ConfigurationText(const Json& f, std::string& out) {
  out +=
      "   " + f["file"].get<std::string>() + (f["found"].get<bool>() ? "" : " (not found)") + "\n";
  for (const Json& k : f["keys"]) {
    std::string name = k["section"].get<std::string>() + "/" + k["key"].get<std::string>();
    name.resize(std::max<size_t>(name.size() + 1, 30), ' ');
    out += "   " + name + k["value"].get<std::string>();
    if (k["default"].get<bool>()) out += " (default)";
    if (k.contains("file")) out += " (the file says \"" + k["file"].get<std::string>() + "\")";
    out += "\n";
  }
}

void ImportText(const Json& f, const std::string& id, std::string& out) {
  const Json& r = f["reply"];
  out += "   reply: " + Count(r["users"].get<int64_t>(), "user", "users") + ", " +
         Count(r["keys"].get<int64_t>(), "key", "keys");
  if (r["skipped"].get<int64_t>() > 0)
    out += ", " + Count(r["skipped"].get<int64_t>(), "element", "elements") +
           " skipped (no personnel number, name or division)";
  out += "\n   divisions named:";
  const char* separator = " ";
  for (const Json& d : r["divisions"]) {
    out += separator + ("\"" + d["name"].get<std::string>() + "\" (") +
           Count(d["users"].get<int64_t>(), "user", "users") +
           (d["new"].get<bool>() ? ", new)" : ")");
    separator = ", ";
  }
  out += "\n";
  for (const Json& k : r["shared_keys"]) {
    const std::string holder = "#" + k["holder"].get<std::string>();
    out += "   key " + KeyText(k["key"].get<int64_t>()) + " listed for " + holder;
    for (const Json& other : k["passed_over"]) out += ", #" + other.get<std::string>();
    out += ": stays with " + holder + "\n";
  }
  const Json& s = f["session"];
  out += "   an import session now would add " + Count(s["added"].get<int64_t>(), "user", "users") +
         ", remove " + std::to_string(s["removed"].get<int64_t>()) + " and change " +
         std::to_string(s["changed"].get<int64_t>()) + "; new divisions:";
  separator = " ";
  for (const Json& d : s["new_divisions"]) {
    out += separator + ("\"" + d.get<std::string>() + "\"");
    separator = ", ";
  }
  out += s["new_divisions"].empty() ? " none\n" : "\n";
  const std::pair<const char*, const char*> kinds[] = {
      {"added_users", "added"}, {"removed_users", "removed"}, {"changed_users", "changed"}};
  for (const auto& [member, count_member] : kinds) {
    const Json& users = s[member];
    const int64_t count = s[count_member].get<int64_t>();
    if (count == 0) continue;
    out += std::string("   ") + count_member + ":\n";
    for (const Json& u : users) out += "     " + UserText(u, id) + "\n";
    if (count > static_cast<int64_t>(users.size()))
      out +=
          "     ... and " + std::to_string(count - static_cast<int64_t>(users.size())) + " more\n";
  }
}

void StepText(const CheckStep& step, const std::string& id, std::string& out) {
  const Json& f = step.facts;
  out += std::to_string(step.number) + ". " + step.title + ": " +
         (step.passed ? "passed" : "FAILED") + "\n";
  switch (step.number) {
    case 1:
      if (f.contains("keys")) ConfigurationText(f, out);
      break;
    case 2:
      out += "   " + f["path"].get<std::string>();
      if (f.contains("version"))
        out += ": " + f["image"].get<std::string>() + ", loaded, client version " +
               f["version"].get<std::string>();
      out += "\n";
      break;
    case 3:
      out += "   main database   " + f["main"].get<std::string>() + ", user " +
             f["user"].get<std::string>() + "\n   photo database  " +
             f["photo"].get<std::string>() + "\n";
      if (f.contains("divisions"))
        out += "   " + Count(f["divisions"].get<int64_t>(), "division", "divisions");
      if (f.contains("scheme"))
        out += "; access scheme " + std::to_string(f["scheme"]["id"].get<int64_t>()) + " \"" +
               f["scheme"]["name"].get<std::string>() + "\"";
      if (f.contains("doors")) out += ", " + Count(f["doors"].get<int64_t>(), "door", "doors");
      if (f.contains("divisions")) out += "\n";
      if (f.contains("owned_users"))
        out += "   owned by \"" + f["id"].get<std::string>() +
               "\": " + std::to_string(f["owned_users"].get<int64_t>()) + " users, " +
               std::to_string(f["owned_keys"].get<int64_t>()) + " keys\n";
      break;
    case 4:
    case 5:
      if (f.contains("url")) {
        out += "   " + f["url"].get<std::string>();
        if (f.contains("ms")) {
          out += f["answered"].get<bool>()
                     ? ": answered in " + std::to_string(f["ms"].get<int64_t>()) + " ms, status " +
                           std::to_string(f["status"].get<int64_t>()) + ", " +
                           std::to_string(f["bytes"].get<int64_t>()) + " bytes"
                     : ": not answered";
        }
        out += "\n";
      }
      if (step.passed && step.number == 4) ImportText(f, id, out);
      if (step.passed && step.number == 5) {
        const int64_t batch = f["batch"].get<int64_t>();
        out += "   last event id (LEID) " + std::to_string(f["leid"].get<int64_t>()) +
               "; the next session would send " +
               Count(f["events"].get<int64_t>(), "event", "events") + " in " +
               Count(f["uploads"].get<int64_t>(), "upload", "uploads") + " (" +
               (batch > 0 ? "at most " + std::to_string(batch) + " events each" : "no limit") +
               ")\n";
      }
      break;
    case 6:
      out += "   port " + std::to_string(f["port"].get<int64_t>());
      if (f.contains("service_pid"))
        out += ": held by the service running from this folder (pid " +
               std::to_string(f["service_pid"].get<int64_t>()) + ")";
      else if (f.value("free", false))
        out += ": free";
      out += "\n";
      break;
  }
  if (!step.passed) {
    out += "   cause: " + step.error + "\n";
    if (!step.detail.empty()) out += "   detail: " + step.detail + "\n";
  }
}

}  // namespace

int CheckReport::ExitStatus() const {
  for (const CheckStep& step : steps)
    if (!step.passed) return step.number;
  return 0;
}

CheckReport RunCheck(const std::string& folder) {
  return Checker(folder).Run();
}

std::string CheckText(const CheckReport& report) {
  std::string out = "Orlenbridge commissioning check of " + report.folder + "\n\n";
  // The installation's id, to tell its keys from those of others.
  std::string id;
  for (const CheckStep& step : report.steps)
    if (step.facts.contains("id")) id = step.facts["id"].get<std::string>();
  for (const CheckStep& step : report.steps) StepText(step, id, out);
  const int status = report.ExitStatus();
  out += status == 0
             ? "\nAll six steps passed.\n"
             : "\nStopped at step " + std::to_string(status) + " (" + report.steps.back().title +
                   "); exit status " + std::to_string(status) + ".\n";
  return out;
}

nlohmann::ordered_json CheckJson(const CheckReport& report) {
  Json steps = Json::array();
  for (const CheckStep& step : report.steps) {
    Json s{{"step", step.number}, {"title", step.title}, {"passed", step.passed}};
    if (!step.passed) {
      s["error"] = step.error;
      s["detail"] = step.detail;
    }
    for (const auto& [name, value] : step.facts.items()) s[name] = value;
    steps.push_back(std::move(s));
  }
  const int status = report.ExitStatus();
  return Json{{"folder", report.folder},
              {"passed", status == 0},
              {"exit_status", status},
              {"steps", std::move(steps)}};
}

int CheckCommand(const std::string& folder, bool json) {
  const CheckReport report = RunCheck(folder);
  if (json)
    std::cout << CheckJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  else
    std::cout << CheckText(report);
  std::cout.flush();
  return report.ExitStatus();
}

}  // namespace orlen
