/*
 * Turns a ServiceState into JSON text and back. StateText builds the object from the top down
 * through WorkerJson and SessionJson; ParseState goes the same way with a Reader, which fills the
 * state member by member and leaves the reason for a refusal in the caller's string. ReadStateFile
 * gathers the file's text first and puts the path in front of such a reason. Both directions share
 * the member names and the two name tables, so a change to one side has to be matched on the
 * other.
 */
#include "shared/status/service_state.h"

#include <nlohmann/json.hpp>

#include "platform/file_stamp.h"

namespace orlen {
namespace {

using Json = nlohmann::ordered_json;

// Writing indexes this by the number of the Activity, and reading turns the position found back
// into one, so the order must be the enum's: "waiting" at 2 is kWaiting. Reader::Worker searches
// it with its own bound of 5, which has to change along with it.
constexpr const char* kActivities[] = {"connecting", "session", "waiting", "error pause",
                                       "stopped"};
// In the order of SessionRecord::Outcome, for the same two-way use. kOutcomeCount has to grow with
// it, or the reader refuses the added name as unknown.
constexpr const char* kOutcomes[] = {"succeeded", "failed", "stopped", "incomplete"};
constexpr int kOutcomeCount = 4;

Json Time(Stamp stamp) {
  return StampText(stamp);
}
Json Time(const std::optional<Stamp>& stamp) {
  return stamp ? Json(StampText(*stamp)) : Json(nullptr);
}

// Optional parts are left out here, not written as null. The reader tells by "added" whether there
// are counts and then demands the other four, so the five go in together. An error text kept with
// an outcome other than kFailed is not written and does not come back.
Json SessionJson(const SessionRecord& s) {
  Json j;
  j["start"] = Time(s.start);
  j["end"] = Time(s.end);
  j["outcome"] = kOutcomes[static_cast<int>(s.outcome)];
  if (s.outcome == SessionRecord::Outcome::kFailed) j["error"] = s.error;
  if (s.counts) {
    j["added"] = s.counts->added;
    j["removed"] = s.counts->removed;
    j["changed"] = s.counts->changed;
    j["users_passed_over"] = s.counts->users_passed_over;
    j["divisions_passed_over"] = s.counts->divisions_passed_over;
  }
  if (s.events_sent) j["events_sent"] = *s.events_sent;
  return j;
}

Json WorkerJson(const WorkerState& w) {
  Json j;
  j["interval"] = w.interval;
  j["activity"] = ActivityName(w.activity);
  j["since"] = Time(w.since);
  j["next"] = Time(w.next);
  j["last_session"] = w.last_session ? SessionJson(*w.last_session) : Json(nullptr);
  j["last_success"] = Time(w.last_success);
  j["failures"] = w.failures;
  // The same condition under which Reader::Worker demands "error_time". With 0 failures a leftover
  // error is dropped from the text.
  if (w.failures > 0) {
    j["error"] = w.error;
    j["error_time"] = Time(w.error_time);
  }
  if (!w.problems.empty()) {
    // The reference holds while the list is filled because no member is added to j meanwhile: an
    // ordered_json object keeps its members in a vector, and another key could move them.
    Json& list = j["problems"] = Json::array();
    for (const Problem& p : w.problems) list.push_back({{"name", p.name}, {"text", p.text}});
  }
  if (w.seconds_since_success) j["seconds_since_success"] = *w.seconds_since_success;
  if (w.exported) {
    const ExportFigures& e = *w.exported;
    j["leid"] = e.leid ? Json(*e.leid) : Json(nullptr);
    // Written even when it is 0: its presence tells the reader that there are export figures.
    j["events_sent"] = e.events_sent;
    j["lag_read"] = Time(e.lag_read);
    j["oldest_unsent"] = Time(e.oldest_unsent);
    if (!e.lag_error.empty()) j["lag_error"] = e.lag_error;
    if (e.lag_seconds) j["lag_seconds"] = *e.lag_seconds;
  }
  if (const auto& h = w.removals_held)
    j["removals_held"] = {{"users", h->users},
                          {"owned_users", h->owned_users},
                          {"keys", h->keys},
                          {"owned_keys", h->owned_keys}};
  return j;
}

// Reading: every member the writer always writes must be there with its
// type; the others may be missing.
class Reader {
 public:
  explicit Reader(std::string& why) : why_(why) {}

  // Keeps the first reason, so that a later one cannot cover it, and returns false for the caller
  // to return in turn.
  bool Fail(const std::string& what) {
    if (why_.empty()) why_ = what;
    return false;
  }

  // For an optional member null counts as missing and gives nullptr without a reason. A required
  // member that is null is handed back for the caller's type check to refuse: "pid": null is
  // reported as not a whole number, not as absent.
  const Json* Member(const Json& object, const char* name, bool required) {
    auto it = object.find(name);
    if (it == object.end() || (it->is_null() && !required)) {
      if (required) Fail(std::string("no \"") + name + "\"");
      return nullptr;
    }
    return &*it;
  }

  // A missing optional member is a success that leaves `out` as it was, so the caller's default
  // stands. 5.0 is refused, as the library keeps it as a floating-point number.
  bool Int(const Json& object, const char* name, int64_t& out, bool required = true) {
    const Json* v = Member(object, name, required);
    if (v == nullptr) return !required;
    if (!v->is_number_integer()) return Fail(std::string("\"") + name + "\" is not a whole number");
    out = v->get<int64_t>();
    return true;
  }

  // A member that newer writers add: may be missing or null.
  bool Int(const Json& object, const char* name, std::optional<int64_t>& out) {
    out.reset();
    if (Member(object, name, false) == nullptr) return true;
    int64_t value = 0;
    if (!Int(object, name, value)) return false;
    out = value;
    return true;
  }

  bool Problems(const Json& object, std::vector<Problem>& out) {
    const Json* list = Member(object, "problems", false);
    if (list == nullptr) return true;
    if (!list->is_array()) return Fail("\"problems\" is not a list");
    for (const Json& item : *list) {
      if (!item.is_object()) return Fail("a problem is not an object");
      Problem& p = out.emplace_back();
      if (!Text(item, "name", p.name) || !Text(item, "text", p.text)) return false;
    }
    return true;
  }

  bool Text(const Json& object, const char* name, std::string& out, bool required = true) {
    const Json* v = Member(object, name, required);
    if (v == nullptr) return !required;
    if (!v->is_string()) return Fail(std::string("\"") + name + "\" is not a text");
    out = v->get<std::string>();
    return true;
  }

  bool Time(const Json& object, const char* name, Stamp& out) {
    std::string text;
    if (!Text(object, name, text)) return false;
    const std::optional<Stamp> stamp = StampFromText(text);
    if (!stamp) return Fail(std::string("\"") + name + "\" is not a time");
    out = *stamp;
    return true;
  }

  bool Time(const Json& object, const char* name, std::optional<Stamp>& out) {
    out.reset();
    if (Member(object, name, false) == nullptr) return true;
    Stamp stamp = 0;
    // `stamp` is a plain Stamp, so this calls the overload above and not itself.
    if (!Time(object, name, stamp)) return false;
    out = stamp;
    return true;
  }

  bool Session(const Json& j, SessionRecord& s) {
    if (!j.is_object()) return Fail("\"last_session\" is not an object");
    std::string outcome;
    if (!Time(j, "start", s.start) || !Time(j, "end", s.end) || !Text(j, "outcome", outcome))
      return false;
    int found = 0;
    while (found < kOutcomeCount && outcome != kOutcomes[found]) ++found;
    if (found == kOutcomeCount) return Fail("unknown outcome \"" + outcome + "\"");
    s.outcome = static_cast<SessionRecord::Outcome>(found);
    if (!Text(j, "error", s.error, false)) return false;
    if (j.contains("added")) {
      ImportCounts c;
      if (!Int(j, "added", c.added) || !Int(j, "removed", c.removed) ||
          !Int(j, "changed", c.changed) || !Int(j, "users_passed_over", c.users_passed_over) ||
          !Int(j, "divisions_passed_over", c.divisions_passed_over))
        return false;
      s.counts = c;
    }
    if (j.contains("events_sent")) {
      int64_t sent = 0;
      if (!Int(j, "events_sent", sent)) return false;
      s.events_sent = sent;
    }
    return true;
  }

  bool Worker(const Json& object, const char* name, WorkerState& w, bool exporter) {
    const Json* j = Member(object, name, true);
    if (j == nullptr) return false;
    if (!j->is_object()) return Fail(std::string("\"") + name + "\" is not an object");
    std::string activity;
    if (!Int(*j, "interval", w.interval) || !Text(*j, "activity", activity) ||
        !Time(*j, "since", w.since) || !Time(*j, "next", w.next) ||
        !Time(*j, "last_success", w.last_success) || !Int(*j, "failures", w.failures) ||
        !Text(*j, "error", w.error, false))
      return false;
    int found = 0;
    while (found < 5 && activity != kActivities[found]) ++found;
    if (found == 5) return Fail("unknown activity \"" + activity + "\"");
    w.activity = static_cast<Activity>(found);
    if (w.failures > 0 && !Time(*j, "error_time", w.error_time)) return false;
    if (!Problems(*j, w.problems) || !Int(*j, "seconds_since_success", w.seconds_since_success))
      return false;
    if (const Json* s = Member(*j, "last_session", false)) {
      w.last_session.emplace();
      if (!Session(*s, *w.last_session)) return false;
    }
    if (const Json* h = Member(*j, "removals_held", false)) {
      if (!h->is_object()) return Fail("\"removals_held\" is not an object");
      HeldRemovals& held = w.removals_held.emplace();
      if (!Int(*h, "users", held.users) || !Int(*h, "owned_users", held.owned_users) ||
          !Int(*h, "keys", held.keys) || !Int(*h, "owned_keys", held.owned_keys))
        return false;
    }
    // An import worker gets no figures, whatever its object holds. For the export a missing
    // "events_sent" leaves `exported` empty, which is not the same as figures that are present
    // with their defaults.
    if (!exporter || !j->contains("events_sent")) return true;
    ExportFigures& e = w.exported.emplace();
    int64_t leid = 0;
    if (Member(*j, "leid", false) != nullptr) {
      if (!Int(*j, "leid", leid)) return false;
      e.leid = leid;
    }
    return Int(*j, "events_sent", e.events_sent) && Time(*j, "lag_read", e.lag_read) &&
           Time(*j, "oldest_unsent", e.oldest_unsent) &&
           Text(*j, "lag_error", e.lag_error, false) && Int(*j, "lag_seconds", e.lag_seconds);
  }

 private:
  std::string& why_;
};

}  // namespace

const char* ActivityName(Activity activity) {
  return kActivities[static_cast<int>(activity)];
}

// The strings in the state must be valid UTF-8, as dump throws on others.
std::string StateText(const ServiceState& state) {
  Json j;
  j["pid"] = state.pid;
  j["started"] = Time(state.started);
  j["updated"] = Time(state.updated);
  j["stopped"] = state.stopped;
  if (!state.write_error.empty()) j["write_error"] = state.write_error;
  j["import"] = WorkerJson(state.import);
  j["export"] = WorkerJson(state.exporter);
  return j.dump(2) + "\n";
}

std::optional<ServiceState> ParseState(std::string_view text, std::string& why) {
  // Fail keeps a reason that is already there, so one left from an earlier call would hide the new
  // one.
  why.clear();
  // The false turns exceptions off: text that does not parse, such as an empty or cut-off file,
  // gives a discarded value instead.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  Reader read(why);
  ServiceState state;
  // Looked up first but judged last: when it is missing, that is the reason given even if "pid" is
  // bad too, while a wrong type is reported after the other members have passed.
  const Json* stopped = read.Member(j, "stopped", true);
  if (!read.Int(j, "pid", state.pid) || !read.Time(j, "started", state.started) ||
      !read.Time(j, "updated", state.updated) || stopped == nullptr ||
      !read.Text(j, "write_error", state.write_error, false) ||
      !read.Worker(j, "import", state.import, false) ||
      !read.Worker(j, "export", state.exporter, true))
    return std::nullopt;
  if (!stopped->is_boolean()) {
    why = "\"stopped\" is not true or false";
    return std::nullopt;
  }
  state.stopped = stopped->get<bool>();
  return state;
}

std::optional<ServiceState> ReadStateFile(const std::string& path, std::string& why) {
  std::string text;
  FileStamp stamp;
  const std::error_code error = ReadStampedFile(
      path,
      [&text](std::string_view block, bool start) {
        // A block marked as the start begins the text anew, so that nothing gathered before it is
        // left in front of it.
        if (start) text.clear();
        text.append(block);
      },
      stamp);
  if (error) {
    why = path + ": " + error.message();
    return std::nullopt;
  }
  std::optional<ServiceState> state = ParseState(text, why);
  if (!state) why = path + ": " + why;
  return state;
}

}  // namespace orlen
