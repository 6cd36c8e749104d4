/*
 * Answers the import and export requests of a simulated exchange server from a user list held as
 * text and a set of event ids held in memory. Handle decodes and checks a request without the
 * lock, then calls Import or Export under it, since these change the list, the ids and the files.
 * When uploads are kept, new records reach the event file before their ids join the set, and the
 * constructor rebuilds the set from that file, so a restart carries on with the same ids. Body
 * faults are a separate step that rewrites a finished reply and touches none of this state.
 */
#include "tools/exchange_sim/exchange.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace orlen::sim {
namespace {

using Json = nlohmann::json;

// The message goes both to the client, as the JSON member "error" with its quotes escaped, and as
// plain text into the note.
SimReply Error(RequestKind kind, int status, const std::string& message) {
  SimReply r;
  r.kind = kind;
  r.status = status;
  r.body = Json{{"error", message}}.dump();
  r.note = message;
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit of `text`, not the bad bit of `in`, so it gives an empty
  // string and no exception.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return text.str();
}

// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsUtf8(std::string_view bytes) {
  // The lowest code point that needs a sequence of 1, 2, 3 or 4 bytes.
  constexpr char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    char32_t code = 0;
    if (!NextCodePoint(bytes, i, code)) return false;
    // NextCodePoint has moved `i` past the sequence, so i - start is its length. A two-byte form
    // of 0x41 would be below kLowest[2], 0x80, and is refused as overlong.
    if (code < kLowest[i - start] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
  }
  return true;
}

// A request is read without the elements of its members' lists: the records
// of an upload are then taken one by one from the text (ListElementTexts), so
// that 100,000 events are read in a fraction of the time and memory of one
// whole document.
bool SkipListElements(int depth, Json::parse_event_t event, Json&) {
  // The root opens at depth 0 and its members' values at depth 1, so depth 2 is what lies directly
  // inside a member's value: {"l":"x","d":[{"i":1}]} is kept as {"l":"x","d":[]}. The login and
  // the type of "d" survive for the later checks, and the skipped text is still checked for
  // syntax.
  return !(depth == 2 &&
           (event == Json::parse_event_t::object_start ||
            event == Json::parse_event_t::array_start || event == Json::parse_event_t::value));
}

// Of a record only "i" is looked at.
bool OnlyTheId(int depth, Json::parse_event_t event, Json& parsed) {
  // Dropping a key drops its value too, so {"i":8,"e":[1]} becomes {"i":8}. A record that is no
  // object has no keys and passes unchanged; Export refuses it.
  return !(depth == 1 && event == Json::parse_event_t::key && parsed != "i");
}

// The text of each element of the list held by the top-level member `name`
// of a valid JSON object text (of the last such member, as the parser keeps
// the last). Keys are compared as written, without decoding escapes.
std::vector<std::string_view> ListElementTexts(std::string_view text, std::string_view name) {
  constexpr size_t kNone = std::string_view::npos;
  std::vector<std::string_view> found;
  std::vector<std::string_view> current;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool expect_key = false;     // at depth 1 the next string is a key
  bool value_of_name = false;  // the value after the key `name` comes next
  bool in_list = false;        // inside that value's list; its elements are at depth 2
  size_t string_start = 0;
  size_t element_start = kNone;
  auto end_element = [&](size_t end) {
    // Nothing is open in an empty list, so "[]" yields no element.
    if (element_start == kNone) return;
    while (end > element_start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    current.push_back(text.substr(element_start, end - element_start));
    element_start = kNone;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets, commas and colons inside a string are plain text and must not change the depth or
    // end an element.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        // Only a key of the outermost object can match; the same name as a value or inside a
        // nested object is ignored.
        if (depth == 1 && expect_key) {
          value_of_name = text.substr(string_start, i - string_start) == name;
          expect_key = false;
        }
      }
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // This stands before the switch because an opening bracket raises the depth there; the element
    // has to start at the bracket itself.
    if (in_list && depth == 2 && element_start == kNone && c != ',' && c != ']') element_start = i;
    switch (c) {
      case '"':
        in_string = true;
        string_start = i + 1;
        break;
      case '{':
      case '[':
        if (depth == 1 && value_of_name && c == '[') {
          in_list = true;
          current.clear();
        }
        // The flag is used up by the first bracket after the key, so a later list cannot be taken
        // for this one.
        if (depth == 1) value_of_name = false;
        ++depth;
        if (depth == 1) expect_key = true;
        break;
      case '}':
      case ']':
        if (in_list && depth == 2) {
          end_element(i);
          in_list = false;
          // A repeated member replaces the elements found before, which matches the value that the
          // parser kept.
          found = std::move(current);
          current.clear();
        }
        --depth;
        break;
      case ',':
        if (in_list && depth == 2) end_element(i);
        if (depth == 1) expect_key = true;
        break;
      default:
        if (depth == 1 && !expect_key && c != ':') value_of_name = false;
        break;
    }
  }
  return found;
}

// One stored line: the record as sent, or written anew when the sender spread
// it over several lines.
std::string RecordLine(std::string_view record) {
  // A valid JSON string holds no raw line break, so one found here stands between tokens. Records
  // without one are copied byte for byte, with their escapes and number forms intact.
  if (record.find_first_of("\r\n") == std::string_view::npos) return std::string(record) + "\n";
  // ordered_json keeps the members in the order sent, but spelling may change: "\/" comes out as
  // "/".
  return nlohmann::ordered_json::parse(record).dump() + "\n";
}

// The user list file must be what the import expects: an object with "d".
void CheckUsers(const std::string& path, const std::string& text) {
  Json users = Json::parse(text, nullptr, false);
  if (users.is_discarded()) throw std::runtime_error("user file " + path + " is not valid JSON");
  // Only the presence of "d" is required, so {"d":null} is accepted and served.
  if (!users.is_object() || !users.contains("d")) {
    throw std::runtime_error("user file " + path + " is not a JSON object with a member \"d\"");
  }
}

}  // namespace

std::string DecodeRequestBody(const std::string& bytes) {
  // UTF-8 has to be tried first: Cyrillic text in Windows-1251 seldom forms valid UTF-8, while the
  // reverse test would tell nothing. Plain ASCII is the same in both.
  if (IsUtf8(bytes)) return bytes;
  return AnsiToUtf8(bytes);
}

// The faults run in a fixed order and a later body replaces an earlier one: with both html and
// garbage the body is "{not json" while the content type stays text/html.
void ApplyBodyFaults(const Faults& f, SimReply& reply) {
  if (reply.kind == RequestKind::kOther || !f.AppliesTo(reply.kind)) return;
  bool to_export = reply.kind == RequestKind::kLastEvent || reply.kind == RequestKind::kUpload;
  if (to_export && f.answer_i) reply.body = "{\"i\":" + *f.answer_i + "}";
  if ((to_export && f.no_i) || (reply.kind == RequestKind::kImport && f.no_d)) {
    reply.body = "{\"result\":\"ok\"}";
  }
  if (f.non_object) reply.body = "[1,2,3]";
  if (f.plain_text) {
    reply.body = "Service temporarily unavailable";
    reply.content_type = "text/plain";
  }
  if (f.html) {
    reply.body =
        "<html>\r\n<head><title>500 Internal Server Error</title></head>\r\n<body>\r\n"
        "<center><h1>500 Internal Server Error</h1></center>\r\n<hr><center>nginx</center>\r\n"
        "</body>\r\n</html>\r\n";
    reply.content_type = "text/html";
  }
  if (f.garbage) reply.body = "{not json";
  // A status of 0 means that no status fault is set and the reply keeps its own.
  if (f.status) reply.status = f.status;
  if (f.big_body_mb > 0) {
    // Each line is 1024 bytes of blanks, so 2 MB are 2048 lines. They go in front of the body
    // because JSON allows white space there and still parses to the same value.
    std::string line(1023, ' ');
    line += '\n';
    std::string pad;
    pad.reserve(static_cast<size_t>(f.big_body_mb) << 20);
    for (int i = 0; i < f.big_body_mb * 1024; ++i) pad += line;
    reply.body = pad + reply.body;
  }
}

Exchange::Exchange(const Options& options) : options_(options) {
  std::string problem = RefreshUsers();
  if (!problem.empty()) throw std::runtime_error(problem);
  LoadEvents();
}

std::string Exchange::RefreshUsers() {
  if (options_.users_file.empty()) return {};
  // The stamp is taken before the reading. If the file changes in between, the stored stamp is the
  // older one and the next call reads the file again.
  orlen::FileStamp stamp;
  if (orlen::StampFile(options_.users_file, stamp)) {
    return "cannot read user file " + options_.users_file + ": no such file";
  }
  if (stamp == users_stamp_) return {};
  try {
    std::string text = ReadFile(options_.users_file);
    CheckUsers(options_.users_file, text);
    // Text and stamp change together, and only after the check. A broken file therefore leaves the
    // old stamp, is tried again at the next import and is reported each time until it is mended.
    users_text_ = std::move(text);
    users_stamp_ = stamp;
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

void Exchange::LoadEvents() {
  if (options_.events_file.empty()) return;
  std::ifstream in(options_.events_file, std::ios::binary);
  if (!in) return;  // no events yet
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted before they are skipped, so the number in the message is the line's
    // place in the file.
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("i") ||
        !record["i"].is_number_integer()) {
      throw std::runtime_error("event file " + options_.events_file + ", line " +
                               std::to_string(number) +
                               ": not a JSON record with an integer \"i\"");
    }
    ids_.insert(record["i"].get<int64_t>());
  }
}

std::optional<int64_t> Exchange::HighestId() const {
  std::lock_guard lock(mutex_);
  if (ids_.empty()) return std::nullopt;
  return *ids_.rbegin();
}

// Takes no lock because its callers run under the one taken in Handle; std::mutex cannot be locked
// twice by one thread. The set is sorted, so its last element is the highest id.
std::string Exchange::LastIdReply() const {
  return ids_.empty() ? "{\"i\":null}" : "{\"i\":" + std::to_string(*ids_.rbegin()) + "}";
}

SimReply Exchange::Handle(const std::string& path, const std::string& body) {
  bool import = path == options_.import_path;
  if (!import && path != options_.export_path) {
    SimReply r;
    r.status = 404;
    r.content_type = "text/html";
    r.body =
        "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
    r.note = "unknown path";
    return r;
  }
  // An export request counts as a last-event query until Export finds "d" in it, so errors found
  // before that carry this kind.
  RequestKind kind = import ? RequestKind::kImport : RequestKind::kLastEvent;
  // Export works on views into this string, so it has to live until the reply is made.
  const std::string text = DecodeRequestBody(body);
  Json request = Json::parse(text, SkipListElements, false);
  if (request.is_discarded()) return Error(kind, 400, "request body is not JSON");
  if (!request.is_object() || !request.contains("l") || !request["l"].is_string()) {
    return Error(kind, 400, "request is not an object with the login \"l\"");
  }
  std::lock_guard lock(mutex_);
  if (import) return Import(request);
  return Export(request, text);
}

SimReply Exchange::Import(const nlohmann::json& request) {
  SimReply r;
  r.kind = RequestKind::kImport;
  std::string problem = RefreshUsers();
  r.note = "login " + request.at("l").dump();
  // An unusable user file does not fail the request: the status stays 200 and the previous list
  // goes out with a warning.
  if (!problem.empty()) r.warning = problem + "; the previous list is served";
  r.body = users_text_;
  LogAnswer("import", r);
  return r;
}

SimReply Exchange::Export(const nlohmann::json& request, std::string_view text) {
  std::string login = "login " + request.at("l").dump();
  // The missing member makes this a query; an empty list "d":[] is an upload of no records.
  if (!request.contains("d")) {
    SimReply r;
    r.kind = RequestKind::kLastEvent;
    r.body = LastIdReply();
    r.note = login;
    LogAnswer("last-event " + r.body, r);
    return r;
  }
  const RequestKind kUpload = RequestKind::kUpload;
  if (!request.contains("z") || !request.at("z").is_number_integer()) {
    return Error(kUpload, 400, "upload without an integer time zone offset \"z\"");
  }
  if (!request.at("d").is_array()) return Error(kUpload, 400, "upload whose \"d\" is not a list");
  const std::vector<std::string_view> records = ListElementTexts(text, "d");
  // New ids and lines are gathered aside first, so one bad record refuses the whole upload with
  // nothing stored.
  std::set<int64_t> fresh;
  std::string lines;
  lines.reserve(text.size());
  for (size_t n = 0; n < records.size(); ++n) {
    const Json record = Json::parse(records[n], OnlyTheId);
    auto id = record.is_object() ? record.find("i") : record.end();
    // is_number_integer also holds for unsigned values, so 9223372036854775808, one above
    // INT64_MAX, needs the second test; the conversion below would make it negative.
    if (id == record.end() || !id->is_number_integer() ||
        (id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX)) {
      return Error(kUpload, 400,
                   "record " + std::to_string(n + 1) + " has no 64-bit integer \"i\"");
    }
    // A record the server already holds (a resend) is kept once.
    int64_t value = id->get<int64_t>();
    // With 1520 already held, the ids 1520, 1521, 1521 leave one line and one entry in `fresh`:
    // the first is known and the third fails to insert.
    if (ids_.count(value) || !fresh.insert(value).second) continue;
    lines += RecordLine(records[n]);
  }
  if (options_.store_uploads) {
    if (!options_.events_file.empty() && !lines.empty()) {
      std::ofstream out(options_.events_file, std::ios::binary | std::ios::app);
      out << lines;
      // Closing flushes the buffer, so a full disk shows in the stream's state before it is
      // tested.
      out.close();
      if (!out) {
        SimReply error = Error(kUpload, 500, "cannot write event file " + options_.events_file);
        error.warning = error.note;
        return error;
      }
    }
    // The ids follow only after a successful write. After a failed one they are unchanged, so a
    // resend of the same records is not mistaken for known ones.
    ids_.insert(fresh.begin(), fresh.end());
  }
  SimReply r;
  r.kind = kUpload;
  r.body = LastIdReply();
  r.note = login + ", " + std::to_string(records.size()) + " records, " +
           std::to_string(fresh.size()) + (options_.store_uploads ? " new" : " new, not kept");
  LogAnswer("upload " + std::to_string(records.size()) + " " + std::to_string(fresh.size()) + " " +
                r.body,
            r);
  return r;
}

// A failed write to the log only sets the warning; the body and status of the reply stay as they
// are.
void Exchange::LogAnswer(const std::string& line, SimReply& reply) {
  if (options_.answer_log.empty()) return;
  std::ofstream log(options_.answer_log, std::ios::binary | std::ios::app);
  log << line << "\n";
  log.close();
  if (!log) reply.warning = "cannot write answer log " + options_.answer_log;
}

}  // namespace orlen::sim
