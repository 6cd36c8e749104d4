#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/journal/journal_error.h"

namespace orlen {

// The service's journal "orlenbridge.log", its dump files and the few
// process-wide values every part of the service reads. The values are set by
// the start handler before any worker runs and only read afterwards.

// One line of the journal: "[" time stamp "]" message, UTF-8, CRLF. A debug
// line is dropped unless DebugMode() is on; the message is trimmed and its CR
// and LF become blanks; an empty message writes nothing. The file is opened,
// appended to and closed for every entry under the journal lock, so a journal
// deleted meanwhile is created again. Throws JournalError when the file cannot
// be opened or written (the lock is released first), and keeps its text for
// TakeJournalFailure. Any thread.
void MainLog(std::string_view ToLog, bool debug = false);

// The text of the last line MainLog could not write on the calling thread
// since the last call, and forgets it. A worker's loop takes it after each
// stretch of work: a line that failed there ended the stretch as a failure
// of the journal, whatever the layers between made of the JournalError.
std::optional<std::string> TakeJournalFailure();

// One line of a dump file "tx_YYYYMMDDhhmmss.json" (tx true) or "rx_…" named
// after the local time of the call, appended, created with mode 0640. The
// text is made one line like a journal entry; an empty text touches no file.
// Takes no lock. Throws std::runtime_error on file errors.
void JSONDumper(std::string_view ToLog, bool tx);

// Writes a whole file of the service beside the journal (for instance
// "last_import.json"), replacing an earlier one; mode 0640, since these files
// hold personnel numbers and key codes. Throws std::runtime_error on errors.
void WriteServiceFile(std::string_view name, std::string_view bytes);

bool DebugMode();
const std::string& ExchangeId();

// Held by a worker only while it attaches to a database, so that the workers
// connect one at a time.
std::mutex& ConnectLock();

// The time stamp of a journal line: the regional short date, a blank and the
// regional long time (RegionalShortDate, RegionalLongTime); the blank and the
// time are left out at exactly 00:00:00.000. Where the locale has no regional
// formats (C, POSIX) that is the fixed form "13.12.2026 2:05:09".
std::string FormatLogTimestamp(int year, int month, int day, int hour, int minute, int second,
                               int millisecond);

// Where the journal, the dumps and the service files go: ProgramFolder() until
// set. The folder text ends with the path separator.
void SetJournalFolder(std::string folder_with_trailing_slash);
const std::string& JournalFolder();

void SetDebugMode(bool on);
void SetExchangeId(std::string id);

// The journal's own rotation (service/journal/rotation.h): once a line has
// taken "orlenbridge.log" to `max_bytes`, MainLog moves it aside under the
// journal lock and keeps `keep` old files. 0 bytes: no rotation (Linux leaves
// it to logrotate by default). Set by the start handler.
void SetJournalRotation(uint64_t max_bytes, int keep);
// The size set there (0: none), for other files that rotate with it.
uint64_t JournalRotationBytes();

// The dump files' age limit in days (0: kept for ever), and its use: removes
// the dump files beside the journal older than that. Called at the start of
// a session that writes dumps. Never throws.
void SetDumpDays(int days);
void RemoveExpiredDumps();

}  // namespace orlen
