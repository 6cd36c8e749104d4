#include "service/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/program_folder.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

// Paths this long are refused, as the Windows build refuses them.
constexpr size_t kMaxPathLength = 248;
constexpr mode_t kServiceFileMode = 0640;

std::atomic<bool> g_debug_mode{false};
std::mutex g_log_lock;  // LogLock: held only around the journal's file work
std::mutex g_connect_lock;

std::string& FolderRef() {
  static std::string folder = ProgramFolder();
  return folder;
}

std::string& ExchangeIdRef() {
  static std::string id = "Orlenbridge";
  return id;
}

std::runtime_error FileError(const std::string& path, int error) {
  return std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(error));
}

void CheckPathLength(const std::string& path) {
  if (Utf8ToUtf16(path).size() >= kMaxPathLength)
    throw std::runtime_error("Cannot open file \"" + path + "\". The file name is too long");
}

void WriteAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(error));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (close(fd) != 0)
    throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(errno));
}

// Opens for appending (creating it when missing), writes, closes.
void AppendToFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kServiceFileMode);
  if (fd < 0) throw FileError(path, errno);
  WriteAll(fd, path, bytes);
}

struct LocalTime {
  std::tm tm{};
  int millisecond = 0;
};

LocalTime Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  LocalTime t;
  localtime_r(&seconds, &t.tm);
  t.millisecond = static_cast<int>(ms % 1000);
  return t;
}

// C and POSIX carry no regional formats; their "%x" has a two-digit year.
bool LocaleHasRegionalFormats() {
  const char* name = std::setlocale(LC_TIME, nullptr);
  if (name == nullptr) return false;
  std::string_view n(name);
  return !(n == "C" || n == "POSIX" || n.starts_with("C."));
}

}  // namespace

std::string FormatLogTimestamp(int year, int month, int day, int hour, int minute, int second,
                               int millisecond) {
  bool midnight = hour == 0 && minute == 0 && second == 0 && millisecond == 0;
  char buf[128];
  if (!LocaleHasRegionalFormats()) {
    int n = midnight ? std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", day, month, year)
                     : std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %d:%02d:%02d", day, month,
                                     year, hour, minute, second);
    return std::string(buf, static_cast<size_t>(n));
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  size_t n = std::strftime(buf, sizeof buf, midnight ? "%x" : "%x %X", &tm);
  return std::string(buf, n);
}

void MainLog(std::string_view ToLog, bool debug) {
  if (debug && !DebugMode()) return;
  std::string message = OneLine(ToLog);
  if (message.empty()) return;
  LocalTime t = Now();
  std::string line = "[" +
                     FormatLogTimestamp(t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday,
                                        t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millisecond) +
                     "]" + message + "\r\n";
  std::string path = JournalFolder() + "orlenbridge.log";
  try {
    CheckPathLength(path);
    std::lock_guard lock(g_log_lock);
    AppendToFile(path, line);
  } catch (const std::runtime_error& e) {
    throw JournalError(e.what());
  }
}

void JSONDumper(std::string_view ToLog, bool tx) {
  std::string text = OneLine(ToLog);
  LocalTime t = Now();
  char name[64];
  std::snprintf(name, sizeof name, "%s_%.4d%.2d%.2d%.2d%.2d%.2d.json", tx ? "tx" : "rx",
                t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min,
                t.tm.tm_sec);
  if (text.empty()) return;
  std::string path = JournalFolder() + name;
  CheckPathLength(path);
  AppendToFile(path, text + "\r\n");
}

void WriteServiceFile(std::string_view name, std::string_view bytes) {
  if (name.empty() || name.find('/') != std::string_view::npos)
    throw std::runtime_error("invalid service file name \"" + std::string(name) + "\"");
  std::string path = JournalFolder() + std::string(name);
  CheckPathLength(path);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kServiceFileMode);
  if (fd < 0) throw FileError(path, errno);
  // An older file keeps its mode on open; these files must not be world-readable.
  if (fchmod(fd, kServiceFileMode) != 0) {
    int error = errno;
    close(fd);
    throw FileError(path, error);
  }
  WriteAll(fd, path, bytes);
}

bool DebugMode() {
  return g_debug_mode.load(std::memory_order_relaxed);
}
void SetDebugMode(bool on) {
  g_debug_mode.store(on, std::memory_order_relaxed);
}

const std::string& ExchangeId() {
  return ExchangeIdRef();
}
void SetExchangeId(std::string id) {
  ExchangeIdRef() = std::move(id);
}

std::mutex& ConnectLock() {
  return g_connect_lock;
}

const std::string& JournalFolder() {
  return FolderRef();
}
void SetJournalFolder(std::string folder_with_trailing_slash) {
  FolderRef() = std::move(folder_with_trailing_slash);
}

}  // namespace orlen
