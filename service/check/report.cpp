// The check's report, for a person and as JSON, made from each step's facts:
// a fact the step did not get to is left out of both.
#include "service/check/check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <tuple>
#include <variant>

namespace orlen {
namespace {

using Json = nlohmann::ordered_json;

// "1 user", "2 users".
std::string Count(int64_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so 0 gives "0 users".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Key 12 gives "12 (0000000C)". Eight digits is the least width, not a limit: a larger key prints
// up to 16, which the buffer holds.
std::string KeyText(int64_t key) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%08" PRIX64, static_cast<uint64_t>(key));
  return std::to_string(key) + " (" + hex + ")";
}

// The user holding a key, with the key's owner when that is not `id`.
std::string HolderText(const KeyHolder& h, const std::string& id) {
  // A holder without a personnel number is shown by its id, as "user $101". A key with another
  // owner reads like "#T9 (a key of OTHER)".
  std::string text =
      h.holder_tabnum.empty() ? "user $" + std::to_string(h.holder_id) : "#" + h.holder_tabnum;
  return h.owner == id ? text : text + " (a key of " + h.owner + ")";
}

// In the key part, "+" marks a key the user gains, "-" one that is removed, and no sign one left
// with its holder. Key 5 added and key 6 removed give "; keys +5 (00000005), -6 (00000006)"; with
// no keys to tell of, the part is left out.
std::string UserText(const ListedUser& u, const std::string& id) {
  std::string text = "#" + u.tabnum + " " + u.name + ", \"" + u.division + "\"";
  if (u.old_name) text += "; name was " + *u.old_name;
  if (u.old_division) text += "; division was \"" + *u.old_division + "\"";
  std::string keys;
  auto add = [&keys](const std::string& item) { keys += (keys.empty() ? "" : ", ") + item; };
  for (int64_t k : u.keys_added) add("+" + KeyText(k));
  for (const KeyHolder& h : u.keys_taken)
    add("+" + KeyText(h.key) + " taken from " + HolderText(h, id));
  for (int64_t k : u.keys_removed) add("-" + KeyText(k));
  for (const KeyHolder& h : u.keys_left_alone)
    add(KeyText(h.key) + " left with " + HolderText(h, id));
  if (!keys.empty()) text += "; keys " + keys;
  return text;
}

// The body of each step's block in the report for a person; `id` is the
// installation's, to tell its keys from those of others.

void FactsText(const ConfigurationFacts& f, const std::string&, std::string& out) {
  // The FactsText overloads share one signature, with the id even where it goes unused, so that
  // the single call in CheckText fits whichever facts a step holds.
  out += "   " + f.file + (f.found ? "" : " (not found)") + "\n";
  for (const ConfigurationFacts::Key& k : f.keys) {
    std::string name = k.section + "/" + k.key;
    // Pads to a column of 30, but by at least one space: a name of 12 characters grows to 30 and
    // one of 35 to 36, so the value never runs into the name.
    name.resize(std::max<size_t>(name.size() + 1, 30), ' ');
    out += "   " + name + k.value;
    if (k.is_default) out += " (default)";
    if (k.file_text) out += " (the file says \"" + *k.file_text + "\")";
    out += "\n";
  }
}

void FactsText(const ClientLibraryFacts& f, const std::string&, std::string& out) {
  out += "   " + f.path;
  // The text needs both image and version to say that the library was loaded; the JSON gives each
  // of them by itself.
  if (f.image && f.version) out += ": " + *f.image + ", loaded, client version " + *f.version;
  out += "\n";
}

void FactsText(const DatabaseFacts& f, const std::string&, std::string& out) {
  out += "   main database   " + f.main + ", user " + f.user + "\n   photo database  " + f.photo +
         "\n";
  // The scheme and the doors continue the line of the divisions, so without a division count they
  // are not printed, while the JSON still carries them.
  if (f.divisions) {
    out += "   " + Count(*f.divisions, "division", "divisions");
    if (f.scheme)
      out += "; access scheme " + std::to_string(f.scheme->id) + " \"" + f.scheme->name + "\"";
    if (f.doors) out += ", " + Count(*f.doors, "door", "doors");
    out += "\n";
  }
  if (f.id && f.owned_users) {
    out += "   owned by \"" + *f.id + "\": " + std::to_string(*f.owned_users) + " users";
    if (f.owned_keys) out += ", " + std::to_string(*f.owned_keys) + " keys";
    out += "\n";
  }
  // Without key tables the block ends here, and the rights below are not printed either; AddFacts
  // returns at the same point.
  if (f.key_tables.empty()) return;
  out += "   a key's rows the import deletes key by key:\n";
  for (const DatabaseFacts::KeyTable& t : f.key_tables) {
    out += "     " + t.table + "." + t.column + ": ";
    const std::string rows = Count(t.rows, "row", "rows");
    // indexed has three states. An unset value equals neither true nor false, so it falls through
    // to the last branch, which gives the error instead of a plan.
    if (t.indexed == true) {
      out += "indexed, " + rows + " (" + t.plan + ")\n";
    } else if (t.indexed == false) {
      // The time is for one read of the whole table, while the import would repeat that read for
      // each key concerned.
      out += "NO INDEX: all " + rows + " read for every key " + t.read_for + " (" +
             std::to_string(t.read_ms) + " ms to read them once here; " + t.plan + ")\n";
    } else {
      out += rows + "; the delete's plan is not known: " + t.plan_error + "\n";
    }
  }
  // Unset and empty differ: an unset list prints nothing, an empty one prints "all granted".
  if (!f.missing_rights) return;
  out += "   rights the import needs:";
  // The first separator also carries the word that opens the list, so rights A and B give "rights
  // the import needs: MISSING A, B".
  const char* separator = " MISSING ";
  for (const std::string& right : *f.missing_rights) {
    out += separator + right;
    separator = ", ";
  }
  out += f.missing_rights->empty() ? " all granted\n" : "\n";
}

// Three outcomes: no answer recorded gives the URL alone, a failed request adds "not answered",
// and an answered one adds time, status and size, whatever the status is.
void RequestText(const RequestFacts& f, std::string& out) {
  out += "   " + f.url;
  if (const auto& a = f.answer) {
    out += a->answered ? ": answered in " + std::to_string(a->ms) + " ms, status " +
                             std::to_string(a->status) + ", " + std::to_string(a->bytes) + " bytes"
                       : ": not answered";
  }
  out += "\n";
}

void SessionText(const SessionSummary& s, const std::string& id, std::string& out) {
  out += "   an import session now would add " + Count(s.added, "user", "users") + ", remove " +
         std::to_string(s.removed) + " and change " + std::to_string(s.changed) +
         "; new divisions:";
  const char* separator = " ";
  for (const std::string& d : s.new_divisions) {
    // The parentheses make a std::string first; without them two character pointers would be
    // added, which does not compile.
    out += separator + ("\"" + d + "\"");
    separator = ", ";
  }
  out += s.new_divisions.empty() ? " none\n" : "\n";
  const std::tuple<const char*, int64_t, const std::vector<ListedUser>&> kinds[] = {
      {"added", s.added, s.added_users},
      {"removed", s.removed, s.removed_users},
      {"changed", s.changed, s.changed_users}};
  for (const auto& [kind, count, users] : kinds) {
    // The counts decide what is shown, not the lists, which may be cut short. With a count of 12
    // and 10 users listed, the block ends in "... and 2 more".
    if (count == 0) continue;
    out += std::string("   ") + kind + ":\n";
    for (const ListedUser& u : users) out += "     " + UserText(u, id) + "\n";
    if (count > static_cast<int64_t>(users.size()))
      out +=
          "     ... and " + std::to_string(count - static_cast<int64_t>(users.size())) + " more\n";
  }
}

void FactsText(const ImportFacts& f, const std::string& id, std::string& out) {
  RequestText(f.request, out);
  // The reply and the session are printed together or not at all, whereas the JSON writes each one
  // that is there.
  if (!f.reply || !f.session) return;
  const ImportFacts::Reply& r = *f.reply;
  out += "   reply: " + Count(r.users, "user", "users") + ", " + Count(r.keys, "key", "keys");
  if (r.skipped > 0)
    out += ", " + Count(r.skipped, "element", "elements") +
           " skipped (no personnel number, name or division)";
  out += "\n   divisions named:";
  const char* separator = " ";
  for (const ImportFacts::Division& d : r.divisions) {
    out += separator + ("\"" + d.name + "\" (") + Count(d.users, "user", "users") +
           (d.is_new ? ", new)" : ")");
    separator = ", ";
  }
  out += "\n";
  // Key 5 held by N1 and passed over for N2 reads "key 5 (00000005) listed for #N1, #N2: stays
  // with #N1".
  for (const SharedKey& k : r.shared_keys) {
    const std::string holder = "#" + k.holder;
    out += "   key " + KeyText(k.key) + " listed for " + holder;
    for (const std::string& other : k.passed_over) out += ", #" + other;
    out += ": stays with " + holder + "\n";
  }
  SessionText(*f.session, id, out);
  if (const auto& h = f.held) {
    out += "   removals held back (limit more than " + std::to_string(h->brake.percent) +
           " % and more than " + std::to_string(h->brake.count) +
           "): " + std::to_string(h->count.users) + " of " + std::to_string(h->count.owned_users) +
           " users, " + std::to_string(h->count.keys) + " of " +
           std::to_string(h->count.owned_keys) +
           " keys; orlenbridge_svc -allow-removals lets them through once\n";
    // An entry with key 0 stands for a user, any other for one key of that user, and the two share
    // one list.
    for (const HistoryEntry& e : h->first)
      out += "      " + (e.key ? "key " + KeyText(e.key) + " of " : std::string()) + "#" +
             e.tabnum + " " + e.name + ", \"" + e.division + "\"\n";
    // Users and keys are added up because the list mixes both: 3 users and 12 keys with 10 entries
    // listed leave 5 more.
    const int64_t more = h->count.users + h->count.keys - static_cast<int64_t>(h->first.size());
    if (more > 0) out += "      and " + std::to_string(more) + " more\n";
  }
}

void FactsText(const ExportFacts& f, const std::string&, std::string& out) {
  RequestText(f.request, out);
  // Both facts are needed for the sentence. A batch of 0 is printed as "no limit".
  if (!f.leid || !f.ahead) return;
  const ExportFacts::Ahead& a = *f.ahead;
  out += "   last event id (LEID) " + std::to_string(*f.leid) + "; the next session would send " +
         Count(a.events, "event", "events") + " in " + Count(a.uploads, "upload", "uploads") +
         " (" + (a.batch > 0 ? "at most " + std::to_string(a.batch) + " events each" : "no limit") +
         ")\n";
}

void FactsText(const StatsFacts& f, const std::string&, std::string& out) {
  out += "   port " + std::to_string(f.port);
  // The running service takes precedence over the free flag. A port that is not free and one whose
  // state is unknown look the same here: just the number.
  if (f.service_pid)
    out += ": held by the service running from this folder (pid " + std::to_string(*f.service_pid) +
           ")";
  else if (f.free.value_or(false))
    out += ": free";
  out += "\n";
}

// Each step's facts as members of its JSON object, in the order it found
// them.

void AddFacts(const ConfigurationFacts& f, Json& s) {
  s["file"] = f.file;
  s["found"] = f.found;
  Json keys = Json::array();
  for (const ConfigurationFacts::Key& k : f.keys) {
    Json key{{"section", k.section}, {"key", k.key}, {"value", k.value}, {"default", k.is_default}};
    // This "file" is the text the file has for the key; the one at step level is the file's path.
    if (k.file_text) key["file"] = *k.file_text;
    keys.push_back(std::move(key));
  }
  s["keys"] = std::move(keys);
}

void AddFacts(const ClientLibraryFacts& f, Json& s) {
  s["path"] = f.path;
  if (f.image) s["image"] = *f.image;
  if (f.version) s["version"] = *f.version;
}

void AddFacts(const DatabaseFacts& f, Json& s) {
  s["main"] = f.main;
  s["photo"] = f.photo;
  s["user"] = f.user;
  if (f.divisions) s["divisions"] = *f.divisions;
  if (f.scheme) s["scheme"] = Json{{"id", f.scheme->id}, {"name", f.scheme->name}};
  if (f.doors) s["doors"] = *f.doors;
  if (f.id) s["id"] = *f.id;
  if (f.owned_users) s["owned_users"] = *f.owned_users;
  if (f.owned_keys) s["owned_keys"] = *f.owned_keys;
  // Returning here leaves out missing_rights as well, so its absence does not mean that every
  // right is granted.
  if (f.key_tables.empty()) return;
  Json tables = Json::array();
  for (const DatabaseFacts::KeyTable& t : f.key_tables) {
    Json table{{"table", t.table}, {"column", t.column}, {"rows", t.rows}, {"read_ms", t.read_ms}};
    // A table without "indexed" is one whose plan is not known, and it carries "plan_error" in
    // place of "plan". read_for is given only where there is no index.
    if (t.indexed) {
      table["indexed"] = *t.indexed;
      if (!*t.indexed) table["read_for"] = t.read_for;
      table["plan"] = t.plan;
    } else {
      table["plan_error"] = t.plan_error;
    }
    tables.push_back(std::move(table));
  }
  s["key_tables"] = std::move(tables);
  if (f.missing_rights) s["missing_rights"] = *f.missing_rights;
}

void AddRequest(const RequestFacts& f, Json& s) {
  s["url"] = f.url;
  if (!f.answer) return;
  // The time is written for a failed request too; status and size are there only when an answer
  // came.
  s["ms"] = f.answer->ms;
  s["answered"] = f.answer->answered;
  if (!f.answer->answered) return;
  s["status"] = f.answer->status;
  s["bytes"] = f.answer->bytes;
}

void AddFacts(const ImportFacts& f, Json& s) {
  AddRequest(f.request, s);
  if (f.reply) {
    Json divisions = Json::array();
    for (const ImportFacts::Division& d : f.reply->divisions)
      divisions.push_back(Json{{"name", d.name}, {"new", d.is_new}, {"users", d.users}});
    Json shared = Json::array();
    for (const SharedKey& k : f.reply->shared_keys)
      shared.push_back(Json{{"key", k.key}, {"holder", k.holder}, {"passed_over", k.passed_over}});
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    s["reply"] = {{"elements", f.reply->elements},     {"users", f.reply->users},
                  {"skipped", f.reply->skipped},       {"keys", f.reply->keys},
                  {"divisions", std::move(divisions)}, {"shared_keys", std::move(shared)}};
  }
  if (f.session) s["session"] = SessionJson(*f.session);
  if (!f.held) return;
  const ImportFacts::Held& h = *f.held;
  Json held;
  held["users"] = h.count.users;
  held["owned_users"] = h.count.owned_users;
  held["keys"] = h.count.keys;
  held["owned_keys"] = h.count.owned_keys;
  held["limit_percent"] = h.brake.percent;
  held["limit_count"] = h.brake.count;
  // The reference points into held, and ordered_json keeps its members in a vector, so adding
  // another member to held while first is in use could leave it dangling. That is why the other
  // members are set before it.
  Json& first = held["first"] = Json::array();
  for (const HistoryEntry& e : h.first) {
    Json& item = first.emplace_back();
    item["personnel_number"] = e.tabnum;
    // Without "key" the entry is a user. The name and division that the text shows for it are not
    // written here.
    if (e.key) item["key"] = e.key;
  }
  s["removals_held"] = std::move(held);
}

void AddFacts(const ExportFacts& f, Json& s) {
  AddRequest(f.request, s);
  // The LEID is written even when the events after it were not counted; the text would then show
  // neither.
  if (f.leid) s["leid"] = *f.leid;
  if (!f.ahead) return;
  // The highest event id appears in the JSON alone.
  s["highest_event"] = f.ahead->highest_event;
  s["events"] = f.ahead->events;
  s["uploads"] = f.ahead->uploads;
  s["batch"] = f.ahead->batch;
}

void AddFacts(const StatsFacts& f, Json& s) {
  s["port"] = f.port;
  // Unlike the text, this keeps "not free" apart from "not known", and gives the flag even when
  // the service's pid is there.
  if (f.free) s["free"] = *f.free;
  if (f.service_pid) s["service_pid"] = *f.service_pid;
}

}  // namespace

std::string CheckText(const CheckReport& report) {
  std::string out = "Orlenbridge commissioning check of " + report.folder + "\n\n";
  // The installation's id, to tell its keys from those of others.
  std::string id;
  // The id is looked up in a pass of its own so that every step's block gets the same one. Without
  // database facts or an id it stays empty, and then any key with an owner mark is shown as
  // another's.
  for (const CheckStep& step : report.steps)
    if (const auto* database = std::get_if<DatabaseFacts>(&step.facts))
      id = database->id.value_or("");
  for (const CheckStep& step : report.steps) {
    out += std::to_string(step.number) + ". " + step.title + ": " +
           (step.passed ? "passed" : "FAILED") + "\n";
    // The type held in step.facts picks the overload. A new facts type needs both a FactsText and
    // an AddFacts, or the visits do not compile. The facts come before the cause, so a failed step
    // still shows how far it got.
    std::visit([&](const auto& facts) { FactsText(facts, id, out); }, step.facts);
    if (!step.passed) {
      out += "   cause: " + step.error + "\n";
      if (!step.detail.empty()) out += "   detail: " + step.detail + "\n";
    }
  }
  const int status = report.ExitStatus();
  // The title comes from the last step and the number from the exit status, so the sentence relies
  // on the failed step being the last one, and on there being a step whenever the status is not 0.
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
    // A failed step has both members even if the detail is empty, whereas the text leaves an empty
    // detail out.
    if (!step.passed) {
      s["error"] = step.error;
      s["detail"] = step.detail;
    }
    std::visit([&](const auto& facts) { AddFacts(facts, s); }, step.facts);
    steps.push_back(std::move(s));
  }
  const int status = report.ExitStatus();
  return Json{{"folder", report.folder},
              {"passed", status == 0},
              {"exit_status", status},
              {"steps", std::move(steps)}};
}

// Output starts only after the whole check has run, so nothing is printed while it works. The
// returned status is the one named in the report, in either format.
int CheckCommand(const std::string& folder, bool json) {
  const CheckReport report = RunCheck(folder);
  // Non-ASCII text such as Cyrillic names is written as UTF-8, not escaped. With the replace
  // handler a byte that is not valid UTF-8 becomes U+FFFD; the default handler would throw and
  // lose the report.
  if (json)
    std::cout << CheckJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  else
    std::cout << CheckText(report);
  std::cout.flush();
  return report.ExitStatus();
}

}  // namespace orlen
