#include "service/db/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace orlen::db::testing {

std::string ClientLibraryPath() {
  return "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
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
    std::filesystem::copy_file(from + name, folder + name);
  }
}

bool ServerRunning() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3050);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return up;
}

// ---------------------------------------------------------------------------
// TcpForwarder

struct TcpForwarder::Impl {
  int target_port = 0;
  int port = 0;
  int listener = -1;
  int wake = -1;
  std::thread thread;
  std::vector<std::pair<int, int>> links;  // client side, server side

  void Listen() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
      close(listener);
      listener = -1;
      throw std::runtime_error("forwarder cannot listen on port " + std::to_string(port));
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    wake = eventfd(0, EFD_CLOEXEC);
    thread = std::thread([this] { Run(); });
  }

  void Shut() {
    if (listener < 0) return;
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
    thread.join();
    for (auto [a, b] : links) {
      close(a);
      close(b);
    }
    links.clear();
    close(listener);
    close(wake);
    listener = -1;
    wake = -1;
  }

  void Accept() {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(server);
      close(client);
      return;
    }
    links.emplace_back(client, server);
  }

  // Copies what is waiting on `from` to `to`; false when the link is over.
  static bool Pump(int from, int to) {
    char buffer[65536];
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = send(to, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
      if (put <= 0) return false;
      done += put;
    }
    return true;
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
      for (auto [a, b] : links) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) Accept();
      for (size_t i = 0; i < (fds.size() - 2) / 2; ++i) {
        const pollfd& a = fds[2 + 2 * i];
        const pollfd& b = fds[3 + 2 * i];
        bool alive = true;
        if (a.revents != 0) alive = Pump(a.fd, b.fd);
        if (alive && b.revents != 0) alive = Pump(b.fd, a.fd);
        if (!alive) {
          close(a.fd);
          close(b.fd);
          std::erase(links, std::pair<int, int>(a.fd, b.fd));
        }
      }
    }
  }
};

TcpForwarder::TcpForwarder(int target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target_port = target_port;
  impl_->Listen();
}

TcpForwarder::~TcpForwarder() {
  impl_->Shut();
}

int TcpForwarder::Port() const {
  return impl_->port;
}

void TcpForwarder::Stop() {
  impl_->Shut();
}

void TcpForwarder::Start() {
  if (impl_->listener < 0) impl_->Listen();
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
