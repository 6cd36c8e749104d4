#pragma once
// The record of every change the import makes to people and keys,
// "history.csv" beside the journal: one line per change, kept without debug
// mode and longer than the journal, so that "when did this card leave this
// person" can be answered months later. It holds no secret: names, personnel
// numbers, divisions and key codes, as the database has them.
//
// The file is CSV for a spreadsheet on Windows and for grep: UTF-8 with a
// byte order mark at its start, every field in double quotes, fields
// separated by ";" whatever the machine's locale (the list separator of
// every locale that writes decimals with a comma, Russian included), lines
// ending in CR LF, one change per line with everything on it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

namespace orlen {

inline constexpr char kHistoryFileName[] = "history.csv";

// The kinds of change, as the file names them.
inline constexpr char kUserAdded[] = "user added";
inline constexpr char kUserRemoved[] = "user removed";
inline constexpr char kUserRenamed[] = "user renamed";
inline constexpr char kUserMoved[] = "user moved";  // to another division
inline constexpr char kKeyStored[] = "key stored";
inline constexpr char kKeyMoved[] = "key moved";  // from the other person
inline constexpr char kKeyRemoved[] = "key removed";
inline constexpr char kRemovalHeld[] = "removal held";  // by the removal brake

struct HistoryEntry {
  std::string kind;
  std::string tabnum;  // personnel number
  std::string name;    // surname, first name, patronymic
  std::string division;
  int64_t key = 0;  // 0: none
  // A key moved: the person it came from ("#" personnel number); renamed:
  // the name before; moved to another division: the division before.
  std::string other;
};

// The first line of a new file: the byte order mark and the column names.
std::string HistoryHeader();

// One line: the local time "2027-01-04 16:55:02", the import session's
// number, then the entry, CR LF at the end.
std::string HistoryLine(const DateTime& time, int64_t session, const HistoryEntry& entry);

// A key's hex code as the reply lists it: eight upper-case digits.
std::string KeyHex(int64_t key);

// Appends the lines to the history file at `path`, opened, appended to and
// closed like the journal; a new file starts with the header. Throws
// std::runtime_error on file errors.
void AppendHistory(const std::string& path, std::string_view lines);

// The lines of a history text about one person or one key: those whose
// personnel number or other person equals `what` (a leading "#" ignored), or
// whose key number or hex code does (hex in any letter case, leading zeros
// optional). The header and the byte order mark are not among them.
std::vector<std::string> HistoryLinesAbout(std::string_view text, std::string_view what);

// "orlenbridge_svc -history <personnel number or key>": the header and the
// lines about it from the history file in `folder` and its first rotated
// copy, oldest first. Returns the exit status: 0 when it printed a line, 1
// when there was none, 2 when the file cannot be read.
int HistoryCommand(const std::string& folder, std::string_view what);

}  // namespace orlen
