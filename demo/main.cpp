// orlenbridge_demo: the pieces of the demo installation that scripts/demo.sh
// puts together. See `orlenbridge_demo --help`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo/events.h"
#include "demo/site.h"
#include "platform/program_arguments.h"
#include "platform/program_folder.h"

namespace {

// The defaults named here are repeated as fallbacks in the functions below, and the exit statuses
// are those main returns; change both together.
const char kUsage[] =
    "usage:\n"
    "  orlenbridge_demo database FOLDER\n"
    "      creates FOLDER/cbase.fdb (schema and demo data) and FOLDER/gbase.fdb;\n"
    "      FOLDER in the client library's form, e.g. localhost:/srv/demo/db\n"
    "  orlenbridge_demo service FOLDER --database DB --exchange URL [--stats-port N]\n"
    "                   [--interval MINUTES]\n"
    "      makes FOLDER a program folder: orlenbridge_svc, libfbclient.so,\n"
    "      orlenbridge.ini (debug on, both intervals MINUTES, default 1), users.txt\n"
    "  orlenbridge_demo events DB [--every-ms N] [--count N]\n"
    "      adds a door event to DB/cbase.fdb every N ms (1500), COUNT of them or\n"
    "      until stopped\n"
    "SYSDBA's password comes from ORLEN_FB_PASSWORD (default masterkey).\n"
    "Exit status: 0 done, 1 failed, 2 bad command line, 3 password refused.\n";

// A type of its own lets main tell a bad command line (status 2, with the usage text) from a
// failure of the work itself (status 1).
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// "--name value" options after the positional argument.
class Arguments {
 public:
  // Checks the shape once, so that the readers below can rely on it: args_[0] exists, and names
  // stand at the odd indexes with their values right after them. "DB --count 5" passes; "DB
  // --count" fails because i + 1 equals the size.
  Arguments(std::vector<std::string> args) : args_(std::move(args)) {
    if (args_.empty() || args_[0].starts_with("--")) throw UsageError("missing FOLDER");
    for (size_t i = 1; i < args_.size(); i += 2) {
      if (!args_[i].starts_with("--") || i + 1 == args_.size()) {
        throw UsageError("bad option " + args_[i]);
      }
    }
  }
  const std::string& Positional() const { return args_[0]; }
  std::string Text(const std::string& name, const std::string& fallback) const {
    // Steps over the values, so a value that looks like a name is not taken for one. When an
    // option is given twice, the first counts.
    for (size_t i = 1; i + 1 < args_.size(); i += 2) {
      if (args_[i] == "--" + name) return args_[i + 1];
    }
    return fallback;
  }
  int Number(const std::string& name, int fallback) const {
    const std::string text = Text(name, std::to_string(fallback));
    try {
      size_t used = 0;
      const int value = std::stoi(text, &used);
      // stoi stops at the first character that is no digit, so "12ab" would pass as 12 without the
      // comparison of used with the length. Negative numbers end in the UsageError below, as does
      // text that makes stoi throw: no digits, or a value too large for int.
      if (used == text.size() && value >= 0) return value;
    } catch (const std::exception&) {
    }
    throw UsageError("--" + name + " wants a number, not " + text);
  }

 private:
  std::vector<std::string> args_;
};

std::string Password() {
  const char* password = std::getenv("ORLEN_FB_PASSWORD");
  // A variable that is set but empty counts as not set.
  return password != nullptr && *password != '\0' ? password : "masterkey";
}

int CreateDatabase(const Arguments& args) {
  // The last argument turns on forced writes for both database files.
  orlen::demo::CreateDatabase(args.Positional(), Password(), true);
  return 0;
}

int InstallService(const Arguments& args) {
  orlen::demo::ServiceSettings settings;
  settings.database = args.Text("database", "");
  settings.exchange = args.Text("exchange", "");
  // The empty fallback marks a missing option, so an option given with an empty value is refused
  // too. This and the number checks come before InstallService, so a bad command line leaves the
  // folder untouched.
  if (settings.database.empty() || settings.exchange.empty()) {
    throw UsageError("service wants --database and --exchange");
  }
  settings.password = Password();
  settings.stats_port = args.Number("stats-port", 7555);
  settings.import_interval = settings.export_interval = args.Number("interval", 1);
  orlen::demo::InstallService(args.Positional(), orlen::ProgramFolder(), settings);
  return 0;
}

int AddEvents(const Arguments& args) {
  const int every_ms = args.Number("every-ms", 1500);
  const int count = args.Number("count", 0);
  // One writer serves the whole loop, since it holds the position in the stream; a new one for
  // each event would start again at event 0.
  orlen::demo::EventWriter writer(
      orlen::demo::Settings(args.Positional() + "/cbase.fdb", Password()));
  for (int n = 0; count == 0 || n < count; ++n) {
    // Waits between events only: three events at 1500 ms take two waits, 3 seconds.
    if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
    orlen::demo::DemoEvent event;
    const int64_t id = writer.Add(event);
    std::printf("event %lld: door %s, evnh %d, evn %d, key %s\n", static_cast<long long>(id),
                event.door.c_str(), event.kind.evnh, event.kind.evn, event.key_hex.c_str());
    // Output to a pipe or a file is buffered; the flush shows each event there as soon as it is
    // added.
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = orlen::ProgramArguments(argc, argv);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  // The handlers go from the special to the general. UsageError is a std::exception too, so the
  // last handler would take it if it stood first.
  try {
    // args is not empty here, so begin() + 1 is valid. The options are checked before the command
    // name is looked at.
    const Arguments rest(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "database") return CreateDatabase(rest);
    if (command == "service") return InstallService(rest);
    if (command == "events") return AddEvents(rest);
    throw UsageError("unknown command " + command);
  } catch (const UsageError& e) {
    std::cerr << "orlenbridge_demo: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const orlen::db::Error& e) {
    std::cerr << "orlenbridge_demo " << command << ": " << e.what() << "\n";
    // A refused login has its own status, so that a calling script can tell it from other database
    // errors.
    return orlen::demo::IsLoginRefused(e) ? 3 : 1;
  } catch (const std::exception& e) {
    std::cerr << "orlenbridge_demo " << command << ": " << e.what() << "\n";
    return 1;
  }
}
