// service_probe: a service for the tests of the Windows service host and
// service manager. It finds everything in its own folder: its service name in
// "name.txt"; it appends "start" and "stop" to "events.txt" as its handlers
// run; and files named "start-ms" (a delay), "refuse", "fail-start" and
// "fail-stop" (the first stop fails, then the file is gone) steer them.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_folder.h"
#include "platform/service_host.h"

namespace {

namespace fs = std::filesystem;

fs::path InFolder(const char* name) {
  return orlen::PathOf(orlen::ProgramFolder()) / name;
}

std::string ReadText(const char* name) {
  std::ifstream in(InFolder(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Record(const char* event) {
  std::ofstream(InFolder("events.txt"), std::ios::binary | std::ios::app) << event << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  orlen::ServiceRegistration registration{
      .name = ReadText("name.txt"),
      .description = "ЗУР Контроль доступа - служба обмена (пользователи,события)",
      .depends_on = orlen::kFirebirdServerService,
      .program_path = orlen::ProgramPath(),
  };
  orlen::ServiceHandlers handlers{
      .start =
          [](bool& started) {
            Record("start");
            if (fs::exists(InFolder("start-ms")))
              std::this_thread::sleep_for(
                  std::chrono::milliseconds(std::stoi(ReadText("start-ms"))));
            if (fs::exists(InFolder("fail-start"))) throw std::runtime_error("the probe fails");
            if (fs::exists(InFolder("fail-journal")))
              throw orlen::SystemEventError(orlen::kEventJournal, "the probe's journal fails");
            if (fs::exists(InFolder("refuse"))) started = false;
          },
      .stop =
          [](bool&) {
            Record("stop");
            if (fs::remove(InFolder("fail-stop"))) throw std::runtime_error("the probe fails");
          },
      .refusal =
          [] {
            return orlen::StartRefusal{orlen::kEventSettings, "the probe refuses"};
          },
      .check = nullptr,
      .status = nullptr,
  };
  return orlen::ServiceHostMain(args, registration, handlers, *orlen::SystemServiceManager());
}
