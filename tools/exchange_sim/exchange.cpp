#include "tools/exchange_sim/exchange.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/codepage.h"

namespace orlen::sim {
namespace {

using Json = nlohmann::json;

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
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return text.str();
}

// The user list file must be what the import expects: an object with "d".
void CheckUsers(const std::string& path, const std::string& text) {
  Json users = Json::parse(text, nullptr, false);
  if (users.is_discarded()) throw std::runtime_error("user file " + path + " is not valid JSON");
  if (!users.is_object() || !users.contains("d")) {
    throw std::runtime_error("user file " + path + " is not a JSON object with a member \"d\"");
  }
}

}  // namespace

std::string DecodeRequestBody(const std::string& bytes) {
  if (!Json::parse(bytes, nullptr, false).is_discarded()) return bytes;
  return AnsiToUtf8(bytes);
}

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
  if (f.garbage) reply.body = "{not json";
  if (f.status) reply.status = f.status;
  if (f.big_body_mb > 0) {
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
  struct stat st {};
  if (stat(options_.users_file.c_str(), &st) != 0) {
    return "cannot read user file " + options_.users_file + ": no such file";
  }
  FileStamp stamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
  if (stamp == users_stamp_) return {};
  try {
    std::string text = ReadFile(options_.users_file);
    CheckUsers(options_.users_file, text);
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
  RequestKind kind = import ? RequestKind::kImport : RequestKind::kLastEvent;
  // ordered_json keeps the members of stored records in the order received.
  nlohmann::ordered_json request =
      nlohmann::ordered_json::parse(DecodeRequestBody(body), nullptr, false);
  if (request.is_discarded()) return Error(kind, 400, "request body is not JSON");
  if (!request.is_object() || !request.contains("l") || !request["l"].is_string()) {
    return Error(kind, 400, "request is not an object with the login \"l\"");
  }
  std::lock_guard lock(mutex_);
  if (import) return Import(request);
  return Export(request);
}

SimReply Exchange::Import(const nlohmann::ordered_json& request) {
  SimReply r;
  r.kind = RequestKind::kImport;
  std::string problem = RefreshUsers();
  r.note = "login " + request.at("l").dump();
  if (!problem.empty()) r.warning = problem + "; the previous list is served";
  r.body = users_text_;
  return r;
}

SimReply Exchange::Export(const nlohmann::ordered_json& request) {
  std::string login = "login " + request.at("l").dump();
  if (!request.contains("d")) {
    SimReply r;
    r.kind = RequestKind::kLastEvent;
    r.body = LastIdReply();
    r.note = login;
    return r;
  }
  const RequestKind kUpload = RequestKind::kUpload;
  if (!request.contains("z") || !request.at("z").is_number_integer()) {
    return Error(kUpload, 400, "upload without an integer time zone offset \"z\"");
  }
  const auto& records = request.at("d");
  if (!records.is_array()) return Error(kUpload, 400, "upload whose \"d\" is not a list");
  std::set<int64_t> fresh;
  std::string lines;
  for (size_t n = 0; n < records.size(); ++n) {
    const auto& record = records[n];
    auto id = record.is_object() ? record.find("i") : record.end();
    if (id == record.end() || !id->is_number_integer() ||
        (id->is_number_unsigned() && id->get<uint64_t>() > INT64_MAX)) {
      return Error(kUpload, 400,
                   "record " + std::to_string(n + 1) + " has no 64-bit integer \"i\"");
    }
    // A record the server already holds (a resend) is kept once.
    int64_t value = id->get<int64_t>();
    if (ids_.count(value) || !fresh.insert(value).second) continue;
    lines += record.dump() + "\n";
  }
  if (options_.store_uploads) {
    if (!options_.events_file.empty() && !lines.empty()) {
      std::ofstream out(options_.events_file, std::ios::binary | std::ios::app);
      out << lines;
      out.close();
      if (!out) {
        SimReply error = Error(kUpload, 500, "cannot write event file " + options_.events_file);
        error.warning = error.note;
        return error;
      }
    }
    ids_.insert(fresh.begin(), fresh.end());
  }
  SimReply r;
  r.kind = kUpload;
  r.body = LastIdReply();
  r.note = login + ", " + std::to_string(records.size()) + " records, " +
           std::to_string(fresh.size()) + (options_.store_uploads ? " new" : " new, not kept");
  return r;
}

}  // namespace orlen::sim
