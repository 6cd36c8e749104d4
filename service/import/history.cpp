/*
 * Keeps a history of user and key changes as a text file of quoted fields split by ";", and
 * searches it from the command line. HistoryLine formats an entry and AppendHistory adds finished
 * lines, putting the header on top of a fresh file. HistoryCommand reads rotated copies and the
 * current file, lets HistoryLinesAbout pick the lines, and prints them. Writer and reader share
 * nothing but the column order and the quoting, so the two sides must change together.
 */
#include "service/import/history.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>

#include "platform/file_stamp.h"
#include "platform/output_file.h"
#include "service/journal/journal.h"
#include "service/journal/rotation.h"
#include "shared/text/text.h"

namespace orlen {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr size_t kColumns = 9;
// Zero-based positions in the order HistoryHeader and HistoryLine write; a column added or moved
// there must be followed here.
constexpr size_t kTabnumColumn = 3, kKeyColumn = 6, kHexColumn = 7, kOtherColumn = 8;

// A quote is doubled, so a"b is written as "a""b". Line breaks must not survive in a field:
// HistoryLinesAbout cuts at each "\n" without regard to quotes.
std::string Quoted(std::string_view field) {
  std::string out = "\"";
  for (char c : OneLine(field)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Join(const std::vector<std::string>& fields) {
  std::string line;
  // An empty line means the first field, since even an empty field adds two quotes.
  for (const std::string& f : fields) line += (line.empty() ? "" : ";") + Quoted(f);
  return line + "\r\n";
}

// The fields of one line as HistoryLine writes them (quoted, ";" between).
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        // Skips the second quote of a doubled pair, which would otherwise end the field.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ';') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c != '\r' && c != '\n') {
      field += c;
    }
  }
  // The last field has no ";" behind it; an empty line thus gives one empty field.
  fields.push_back(std::move(field));
  return fields;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes of
  // UTF-8 text can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string WithoutLeadingZeros(std::string_view text) {
  const size_t first = text.find_first_not_of('0');
  // "0000001F" becomes "1F"; zeros alone, or an empty text, become "0".
  return first == std::string_view::npos ? "0" : std::string(text.substr(first));
}

// Where the journal rotates by size (Windows: there is no logrotate), the
// history goes aside at the same size, but keeps more old files: it grows far
// slower and is read back over years. Linux: logrotate, unless the journal's
// rotation is set there too.
constexpr int kHistoryFilesKept = 24;
void RotateHistoryWhenDue(const std::string& path) {
  if (const uint64_t max = JournalRotationBytes(); max > 0)
    RotateBySize(path, max, kHistoryFilesKept);
}

}  // namespace

std::string HistoryHeader() {
  return kBom + Join({"time", "session", "kind", "personnel number", "name", "division", "key",
                      "hex", "other"});
}

std::string KeyHex(int64_t key) {
  char hex[32];
  // At least eight digits, more when needed: 31 gives "0000001F".
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(key));
  return hex;
}

std::string HistoryLine(const DateTime& t, int64_t session, const HistoryEntry& e) {
  char time[32];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  // Key 0 stands for no key and leaves both key columns empty.
  return Join({time, std::to_string(session), e.kind, e.tabnum, e.name, e.division,
               e.key ? std::to_string(e.key) : "", e.key ? KeyHex(e.key) : "", e.other});
}

void AppendHistory(const std::string& path, std::string_view lines) {
  if (lines.empty()) return;
  // Must come before the stamp is taken, so that a file started after rotation is seen as fresh
  // and gets its header.
  RotateHistoryWhenDue(path);
  FileStamp stamp;
  const bool fresh = StampFile(path, stamp) || stamp.size == 0;
  AppendToFile(path, fresh ? HistoryHeader() + std::string(lines) : std::string(lines));
}

std::vector<std::string> HistoryLinesAbout(std::string_view text, std::string_view what) {
  std::string wanted = Trim(std::string(what));
  if (wanted.starts_with('#')) wanted.erase(0, 1);
  // Lets "1f" find "0000001F". A decimal number is tried as hex too, so "31" finds key 31 and also
  // key 49, whose hex is 31.
  const std::string hex = WithoutLeadingZeros(Upper(wanted));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    if (line.starts_with(kBom)) continue;  // the header
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::vector<std::string> f = Fields(line);
    // Lines with too few fields are passed over. An empty search matches nothing, though it would
    // equal every empty column.
    if (f.size() < kColumns || wanted.empty()) continue;
    std::string other = f[kOtherColumn];
    if (other.starts_with('#')) other.erase(0, 1);
    if (f[kTabnumColumn] == wanted || other == wanted || f[kKeyColumn] == wanted ||
        (!f[kHexColumn].empty() && WithoutLeadingZeros(f[kHexColumn]) == hex))
      lines.push_back(line);
  }
  return lines;
}

int HistoryCommand(const std::string& folder, std::string_view what) {
  std::vector<std::string> found;
  bool read_any = false;
  std::string reason;
  // The last rotated copy holds the older lines: logrotate's name, or the
  // service's own rotation's.
  const std::string current = folder + kHistoryFileName;
  // Oldest first, so the printed lines run on in time.
  for (const std::string& path : {current + ".1", RotatedName(current, 1), current}) {
    std::string text;
    FileStamp stamp;
    const std::error_code error = ReadStampedFile(
        path,
        [&text](std::string_view block, bool start) {
          if (start) text.clear();
          text.append(block);
        },
        stamp);
    if (error) {
      // A missing copy is no failure in itself; the first reason is kept and shown only if no file
      // could be read.
      if (reason.empty()) reason = path + ": " + error.message();
      continue;
    }
    read_any = true;
    for (std::string& line : HistoryLinesAbout(text, what)) found.push_back(std::move(line));
  }
  if (!read_any) {
    std::cerr << "No history to read: " << reason << "\n";
    return 2;
  }
  if (found.empty()) {
    std::cerr << "No change of \"" << what << "\" in the history\n";
    return 1;
  }
  // Drops the three bytes of the byte order mark; the next line drops the closing "\r\n".
  std::string header = HistoryHeader().substr(3);
  std::cout << header.substr(0, header.size() - 2) << "\n";
  for (const std::string& line : found) std::cout << line << "\n";
  return 0;
}

}  // namespace orlen
