#include "service/db/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/program_folder.h"
#include "tests/support/files.h"

namespace orlen::db::testing {

std::string ClientLibraryPath() {
  return ORLEN_DB_CLIENT_LIBRARY;
}

std::string ServerPassword() {
  const char* password = std::getenv("ORLEN_FB_PASSWORD");
  return password != nullptr && *password != '\0' ? password : "masterkey";
}

std::string SchemaFolder() {
  return ORLEN_DB_SCHEMA_DIR;
}

TempFolder::TempFolder(std::string_view name) {
  std::string clean;
  for (char c : name) clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  path_ =
      (std::filesystem::temp_directory_path() / ("orlen-" + std::to_string(getpid()) + "-" + clean))
          .string();
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ConnectionSettings EmbeddedSettings(const std::string& file) {
  return ConnectionSettings{ClientLibraryPath(), file, "SYSDBA", "masterkey"};
}

ConnectionSettings ServerSettings(const std::string& file, int port) {
  std::string host = port == 3050 ? "127.0.0.1:" : "127.0.0.1/" + std::to_string(port) + ":";
  return ConnectionSettings{ClientLibraryPath(), host + file, "SYSDBA", ServerPassword()};
}

namespace {

// The statements of a script: split at ";" outside literals, quoted names
// and comments; statements holding only comments and blanks are left out.
std::vector<std::string> SplitScript(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool has_code = false;
  size_t i = 0;
  auto flush = [&] {
    if (has_code) statements.push_back(current);
    current.clear();
    has_code = false;
  };
  while (i < script.size()) {
    const char c = script[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"') {
      end = script.find(c, i + 1);
      while (end != std::string_view::npos && end + 1 < script.size() && script[end + 1] == c) {
        end = script.find(c, end + 2);
      }
      end = end == std::string_view::npos ? script.size() : end + 1;
      has_code = true;
    } else if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
      end = script.find('\n', i);
      end = end == std::string_view::npos ? script.size() : end;
    } else if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
      end = script.find("*/", i + 2);
      end = end == std::string_view::npos ? script.size() : end + 2;
    } else if (c == ';') {
      flush();
      i = end;
      continue;
    } else if (static_cast<unsigned char>(c) > ' ') {
      has_code = true;
    }
    current.append(script.substr(i, end - i));
    i = end;
  }
  flush();
  return statements;
}

std::string ReadScript(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) throw Error("Cannot read " + path);
  return orlen::testing::ReadFile(path);
}

}  // namespace

void RunScript(Connection& connection, std::string_view script) {
  for (const std::string& statement : SplitScript(script)) {
    try {
      connection.ExecuteImmediate(statement);
    } catch (const Error& e) {
      throw Error(std::string(e.what()) + "\nin: " + statement);
    }
  }
}

namespace {

void CreateFromSchema(const std::string& folder, bool forced_writes) {
  for (const char* name : {"cbase", "gbase"}) {
    Connection connection(EmbeddedSettings(folder + "/" + name + ".fdb"));
    connection.CreateDatabase(forced_writes);
    RunScript(connection, ReadScript(SchemaFolder() + "/" + name + ".sql"));
    connection.Close();
  }
}

// A database made from the schema once and copied afterwards: creating one
// costs far more than copying its files. Kept in the build folder under the
// hash of the scripts, so an edited schema makes a new one; made in a private
// folder and renamed into place, so parallel tests never see half of one.
std::string Template() {
  const std::string scripts =
      ReadScript(SchemaFolder() + "/cbase.sql") + ReadScript(SchemaFolder() + "/gbase.sql");
  const std::filesystem::path root = ORLEN_DB_TEMPLATE_DIR;
  const std::filesystem::path ready = root / std::to_string(std::hash<std::string>{}(scripts));
  if (std::filesystem::exists(ready / "gbase.fdb")) return ready.string();
  std::ostringstream private_name;
  private_name << "making-" << getpid() << "-" << std::this_thread::get_id();
  const std::filesystem::path making = root / private_name.str();
  std::filesystem::remove_all(making);
  std::filesystem::create_directories(making);
  CreateFromSchema(making.string(), false);
  std::error_code lost_race;
  std::filesystem::rename(making, ready, lost_race);
  if (lost_race) std::filesystem::remove_all(making);
  return ready.string();
}

}  // namespace

void CreateTestDatabase(const std::string& folder, bool forced_writes) {
  if (forced_writes) {
    CreateFromSchema(folder, true);
    return;
  }
  const std::string from = Template();
  for (const char* name : {"/cbase.fdb", "/gbase.fdb"}) {
    std::filesystem::copy_file(PathOf(from + name), PathOf(folder + name));
  }
}

TestClock::TestClock(DateTime start, int real_us)
    : now_ms_(MillisecondsSince1970(start)),
      limit_ms_(std::numeric_limits<int64_t>::max()),
      real_us_(real_us) {}

DateTime TestClock::Now() {
  std::lock_guard lock(mutex_);
  return FromMillisecondsSince1970(now_ms_);
}

void TestClock::Sleep(int milliseconds) {
  std::function<void()> on_sleep;
  int real_us = 0;
  {
    std::unique_lock lock(mutex_);
    while (now_ms_ + milliseconds > limit_ms_) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock);
    }
    blocked_ = false;
    now_ms_ += milliseconds;
    ++sleeps_;
    on_sleep = on_sleep_;
    real_us = real_us_;
  }
  if (real_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(real_us));
  if (on_sleep) on_sleep();
}

int64_t TestClock::Milliseconds() {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

void TestClock::SetRealMicroseconds(int real_us) {
  std::lock_guard lock(mutex_);
  real_us_ = real_us;
}

int TestClock::Sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void TestClock::ResetSleeps() {
  std::lock_guard lock(mutex_);
  sleeps_ = 0;
}

void TestClock::OnSleep(std::function<void()> on_sleep) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(on_sleep);
}

void TestClock::Jump(double seconds) {
  std::lock_guard lock(mutex_);
  const int64_t delta = static_cast<int64_t>(seconds * 1000);
  now_ms_ += delta;
  if (limit_ms_ != std::numeric_limits<int64_t>::max()) limit_ms_ += delta;
}

void TestClock::HoldAfter(double seconds) {
  std::lock_guard lock(mutex_);
  limit_ms_ = now_ms_ + static_cast<int64_t>(seconds * 1000);
  blocked_ = false;
  changed_.notify_all();
}

void TestClock::Release() {
  std::lock_guard lock(mutex_);
  limit_ms_ = std::numeric_limits<int64_t>::max();
  blocked_ = false;
  changed_.notify_all();
}

bool TestClock::WaitBlocked() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return blocked_; });
}

bool TestClock::Pass(int seconds) {
  const int64_t end = Milliseconds() + int64_t{seconds} * 1000;
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);;) {
    if (Milliseconds() >= end) return true;
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orlen::db::testing
