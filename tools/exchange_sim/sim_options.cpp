/*
 * Turns the words of the command line or the text of a control file into Options and Faults. Both
 * ways share ReadFault, so a fault option is spelled and checked alike in either place, while the
 * remaining options are known to the command line alone. An ArgReader walks the words once from
 * front to back, and an option that needs a value takes the word after it. The first wrong word
 * stops the parse with std::invalid_argument, and callers get no half-filled result.
 */
#include "tools/exchange_sim/sim_options.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <sstream>
#include <stdexcept>

namespace orlen::sim {

// The defaults in parentheses repeat the initial values in Options and Faults; a change there has
// to be made here too.
const char kUsage[] = R"(usage: orlenbridge_exchange_sim [options]
Stands in for the exchange server: serves the user list to the import and
takes the events of the export.

  --bind ADDR          address to listen on (127.0.0.1)
  --port N             port to listen on (8090); 0 picks a free one. The port
                       is always the first line printed.
  --users FILE         user list (a JSON object with "d"), re-read when it changes;
                       without it the list is empty
  --events FILE        received events, one JSON record a line; read at start
  --import-path PATH   path of the import address (/import)
  --export-path PATH   path of the export address (/export)
  --no-store           answer uploads without keeping their events
  --control FILE       fault options read from FILE at every request; when FILE
                       exists and is not empty they replace those given here
  --answer-log FILE    append a line per answer: "import", "last-event REPLY",
                       or "upload RECORDS NEW REPLY" (NEW: records it did not
                       hold)
  --verbose            print every request and reply
  --help

Faults:
  --only KIND          apply the faults only to import, last-event or upload
  --delay-ms N         wait N ms before answering
  --status N           answer with status N
  --garbage            body "{not json"
  --plain-text         body without any "{"
  --html               body an HTML error page, as a proxy in front of a server sends
  --non-object         body [1,2,3]
  --no-i               export replies without "i"
  --no-d               import reply without "d"
  --answer-i JSON      export replies carry JSON as "i" (e.g. -1, "12", 1500)
  --hang               read the request and never answer
  --close-mid-body     send half of the body, then close
  --big-body-mb N      N MiB of blank lines in front of the body
  --trickle-ms N       send the reply in pieces with N ms between them
  --trickle-bytes N    size of those pieces (64)
  --chunked            chunked transfer coding
  --no-length          no Content-Length; the body ends when the connection closes
)";

// The names for the first three kinds are the words --only accepts, so printed kinds can be used
// as option values.
const char* KindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kImport:
      return "import";
    case RequestKind::kLastEvent:
      return "last-event";
    case RequestKind::kUpload:
      return "upload";
    case RequestKind::kOther:
      return "other";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so compilers
  // can warn when a new kind is not handled.
  return "other";
}

namespace {

// Keeps a reference to the words, not a copy: the vector must outlive the reader and must not
// change while it is read.
class ArgReader {
 public:
  explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}
  bool Done() const { return pos_ >= args_.size(); }
  // Does not check the range; call it only while Done() is false.
  std::string Next() { return args_[pos_++]; }
  // Takes the next word whatever it looks like. That lets "--answer-i -1" work, but it also means
  // "--bind --verbose" takes "--verbose" as the address.
  std::string Value(const std::string& option) {
    if (Done()) throw std::invalid_argument("option " + option + " needs a value");
    return Next();
  }
  int Number(const std::string& option, int min, int max) {
    std::string text = Value(option);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so comparing end rejects "80x".
    // Empty text and numbers too large for int come back as an error in ec.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
      throw std::invalid_argument("option " + option + " needs a whole number from " +
                                  std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
                                  text + "\"");
    }
    return value;
  }

 private:
  const std::vector<std::string>& args_;
  size_t pos_ = 0;
};

// Reads one fault option; false when the option is not a fault option.
bool ReadFault(const std::string& option, ArgReader& in, Faults& f) {
  // A repeated option overwrites the earlier one, so "--only import --only upload" leaves upload
  // alone. Switches can be turned on but not off again.
  if (option == "--only") {
    std::string kind = in.Value(option);
    if (kind == "import")
      f.only = RequestKind::kImport;
    else if (kind == "last-event")
      f.only = RequestKind::kLastEvent;
    else if (kind == "upload")
      f.only = RequestKind::kUpload;
    else
      throw std::invalid_argument("option --only takes import, last-event or upload, not \"" +
                                  kind + "\"");
  } else if (option == "--delay-ms") {
    f.delay_ms = in.Number(option, 0, 3600000);
  } else if (option == "--status") {
    // The lower bound keeps 0 out, because 0 in Faults means that the normal status is kept.
    f.status = in.Number(option, 100, 999);
  } else if (option == "--garbage") {
    f.garbage = true;
  } else if (option == "--plain-text") {
    f.plain_text = true;
  } else if (option == "--html") {
    f.html = true;
  } else if (option == "--non-object") {
    f.non_object = true;
  } else if (option == "--no-i") {
    f.no_i = true;
  } else if (option == "--no-d") {
    f.no_d = true;
  } else if (option == "--answer-i") {
    std::string text = in.Value(option);
    // With exceptions turned off, parse returns a discarded value for bad text. The text itself is
    // stored, so -1, "12" with its quotes and null pass, while abc is refused.
    if (nlohmann::json::parse(text, nullptr, false).is_discarded()) {
      throw std::invalid_argument("option --answer-i needs a JSON value, not \"" + text + "\"");
    }
    f.answer_i = text;
  } else if (option == "--hang") {
    f.hang = true;
  } else if (option == "--close-mid-body") {
    f.close_mid_body = true;
  } else if (option == "--big-body-mb") {
    f.big_body_mb = in.Number(option, 0, 4096);
  } else if (option == "--trickle-ms") {
    f.trickle_ms = in.Number(option, 0, 3600000);
  } else if (option == "--trickle-bytes") {
    // At least 1, since the sending loop advances by this many bytes each round.
    f.trickle_bytes = in.Number(option, 1, 1 << 30);
  } else if (option == "--chunked") {
    f.chunked = true;
  } else if (option == "--no-length") {
    f.no_length = true;
  } else {
    // No further word has been taken at this point, so the caller can still try the option as one
    // of its own.
    return false;
  }
  return true;
}

std::string Path(const std::string& option, std::string value) {
  // The start-up line appends the path directly to host and port, so the slash has to come with
  // it. The test for empty comes first because value[0] needs a character.
  if (value.empty() || value[0] != '/') {
    throw std::invalid_argument("option " + option + " needs a path beginning with /, not \"" +
                                value + "\"");
  }
  return value;
}

}  // namespace

// --help only sets a flag and parsing goes on, so a wrong option after it still throws.
Options ParseCommandLine(const std::vector<std::string>& args) {
  Options o;
  ArgReader in(args);
  while (!in.Done()) {
    std::string option = in.Next();
    if (ReadFault(option, in, o.faults)) continue;
    if (option == "--bind")
      o.bind = in.Value(option);
    else if (option == "--port")
      o.port = in.Number(option, 0, 65535);
    else if (option == "--users")
      o.users_file = in.Value(option);
    else if (option == "--events")
      o.events_file = in.Value(option);
    else if (option == "--import-path")
      o.import_path = Path(option, in.Value(option));
    else if (option == "--export-path")
      o.export_path = Path(option, in.Value(option));
    else if (option == "--control")
      o.control_file = in.Value(option);
    else if (option == "--answer-log")
      o.answer_log = in.Value(option);
    else if (option == "--no-store")
      o.store_uploads = false;
    else if (option == "--verbose")
      o.verbose = true;
    else if (option == "--help" || option == "-h")
      o.help = true;
    else
      throw std::invalid_argument("unknown option \"" + option + "\"");
  }
  // Checked after the loop because the options come in any order and defaults count too:
  // "--import-path /export" alone clashes with the default export path.
  if (o.import_path == o.export_path) {
    throw std::invalid_argument("the import and export paths must differ");
  }
  return o;
}

// Starts from default Faults, so the result depends on the text alone and not on the command line.
Faults ParseFaults(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Cuts at the first "#" even inside a word, and the words are split at blanks without quoting,
    // so a value can contain neither. An option and its value may stand on different lines.
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::string word;
    while (in >> word) words.push_back(word);
  }
  Faults faults;
  ArgReader in(words);
  while (!in.Done()) {
    std::string option = in.Next();
    // Options such as --port end up here as errors: a control file can change faults only.
    if (!ReadFault(option, in, faults)) {
      throw std::invalid_argument("\"" + option + "\" is not a fault option");
    }
  }
  return faults;
}

}  // namespace orlen::sim
