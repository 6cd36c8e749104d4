/*
 * Appends time-stamped lines to the service's journal and writes its dump and service files, all
 * in one settable folder. A journal line passes the debug filter, is flattened, stamped and
 * length-checked, then appended under a lock that also covers rotation; a file error is kept for
 * the calling thread and rethrown as JournalError. Dumps and service files do not take that lock.
 * The settings are process-wide: the numbers and the debug flag are atomics, while the folder and
 * the exchange id are plain strings, so they must be set before other threads read them.
 */
#include "service/journal/journal.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/local_time.h"
#include "platform/output_file.h"
#include "platform/program_folder.h"
#include "service/journal/rotation.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

// Paths this long are refused, as the Windows build refuses them.
constexpr size_t kMaxPathLength = 248;

std::atomic<bool> g_debug_mode{false};
std::mutex g_log_lock;  // LogLock: held only around the journal's file work
std::mutex g_connect_lock;
std::atomic<uint64_t> g_journal_max_bytes{0};
std::atomic<int> g_journal_keep{0};
std::atomic<int> g_dump_days{0};
// Per thread: each worker reads only what its own lines met.
thread_local std::optional<std::string> t_journal_failure;

// Built at the first call rather than during static initialisation, so a caller gets a ready
// string whatever the order in which the program's units start.
std::string& FolderRef() {
  static std::string folder = ProgramFolder();
  return folder;
}

std::string& ExchangeIdRef() {
  static std::string id = "Orlenbridge";
  return id;
}

// Counts UTF-16 units, not bytes: a Cyrillic letter takes two bytes in UTF-8 but counts once here.
// A path of 247 units passes, one of 248 throws.
void CheckPathLength(const std::string& path) {
  if (Utf8ToUtf16(path).size() >= kMaxPathLength)
    throw std::runtime_error("Cannot open file \"" + path + "\". The file name is too long");
}

}  // namespace

std::string FormatLogTimestamp(int year, int month, int day, int hour, int minute, int second,
                               int millisecond) {
  const DateTime t{year, month, day, hour, minute, second, millisecond};
  const bool midnight = hour == 0 && minute == 0 && second == 0 && millisecond == 0;
  return midnight ? RegionalShortDate(t) : RegionalShortDate(t) + " " + RegionalLongTime(t);
}

void MainLog(std::string_view ToLog, bool debug) {
  if (debug && !DebugMode()) return;
  std::string message = OneLine(ToLog);
  if (message.empty()) return;
  const DateTime t = LocalNow();
  std::string line =
      "[" + FormatLogTimestamp(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond) +
      "]" + message + "\r\n";
  std::string path = JournalFolder() + "orlenbridge.log";
  try {
    CheckPathLength(path);
    // Declared inside the try block, so unwinding releases the lock before the handler runs.
    // Rotation stays under the same lock, or another thread's append could fall in the middle of
    // it.
    std::lock_guard lock(g_log_lock);
    AppendToFile(path, line);
    if (const uint64_t max = g_journal_max_bytes.load(std::memory_order_relaxed); max > 0)
      RotateBySize(path, max, g_journal_keep.load(std::memory_order_relaxed));
  } catch (const std::runtime_error& e) {
    t_journal_failure = e.what();
    throw JournalError(e.what());
  }
}

std::optional<std::string> TakeJournalFailure() {
  // A plain move would leave the optional engaged with a moved-from string; the exchange empties
  // it, so a second call returns nothing.
  return std::exchange(t_journal_failure, std::nullopt);
}

void JSONDumper(std::string_view ToLog, bool tx) {
  std::string text = OneLine(ToLog);
  const DateTime t = LocalNow();
  char name[64];
  std::snprintf(name, sizeof name, "%s_%.4d%.2d%.2d%.2d%.2d%.2d.json", tx ? "tx" : "rx", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  if (text.empty()) return;
  std::string path = JournalFolder() + name;
  CheckPathLength(path);
  AppendToFile(path, text + "\r\n");
}

void WriteServiceFile(std::string_view name, std::string_view bytes) {
  // A slash could lead out of the journal folder, as in "../x.json".
  if (name.empty() || name.find('/') != std::string_view::npos)
    throw std::runtime_error("invalid service file name \"" + std::string(name) + "\"");
  std::string path = JournalFolder() + std::string(name);
  CheckPathLength(path);
  OverwriteFile(path, bytes);
}

uint64_t JournalRotationBytes() {
  return g_journal_max_bytes.load(std::memory_order_relaxed);
}

void SetJournalRotation(uint64_t max_bytes, int keep) {
  g_journal_keep.store(keep, std::memory_order_relaxed);
  g_journal_max_bytes.store(max_bytes, std::memory_order_relaxed);
}

void SetDumpDays(int days) {
  g_dump_days.store(days, std::memory_order_relaxed);
}

void RemoveExpiredDumps() {
  RemoveDumpsOlderThan(JournalFolder(), g_dump_days.load(std::memory_order_relaxed));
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
