#include "service/host/service.h"

#include "platform/file_version.h"
#include "platform/open_files.h"
#include "platform/process_id.h"
#include "platform/program_folder.h"
#include "service/journal/journal.h"
#include "service/settings/client_library.h"
#include "service/settings/worker_settings.h"

namespace orlen {
namespace {

// The statistics server's line when it refuses clients under load. The
// server goes on whether or not the journal can be written.
void LogLoad(const std::string& line) {
  try {
    MainLog(line);
  } catch (...) {
  }
}

void StopWorker(std::unique_ptr<Worker>& worker) {
  if (!worker) return;
  worker->Terminate();
  worker->WaitFor();
  worker.reset();
}

}  // namespace

TOrlenbridge::TOrlenbridge(std::string program_folder, WorkerFactory import_factory,
                           WorkerFactory export_factory)
    : folder_(std::move(program_folder)),
      import_factory_(std::move(import_factory)),
      export_factory_(std::move(export_factory)),
      IdHTTPServer1(folder_ + "users.txt", StatsServerOptions{.log = LogLoad}) {}

TOrlenbridge::~TOrlenbridge() {
  // Only after a start that failed half-way; an orderly stop has joined them.
  try {
    StopWorker(ImportThread);
    StopWorker(ExportThread);
  } catch (...) {
  }
}

void TOrlenbridge::ServiceStart(bool& Started) {
  SetJournalFolder(folder_);
  SetDebugMode(false);
  // LogLock and ConnectLock live as long as the process (service/journal/journal.h).
  MainLog("[Main][INFO]Service v." + FileVersionText(ProgramPath()) +
          " STARTS *******************************************************");

  const std::string library = ClientLibraryPath(folder_);
  LibraryFault fault = LibraryFault::kNone;
  if (std::string problem = ClientLibraryProblem(library, &fault); !problem.empty()) {
    Refuse(fault == LibraryFault::kMissing ? kEventClientLibraryMissing : kEventClientLibraryWrong,
           problem, Started);
    return;
  }
  Configuration config = ReadConfiguration(folder_ + "orlenbridge.ini");
  if (!config.missing.empty()) {
    Refuse(kEventSettings, config.missing, Started);
    return;
  }
  if (config.debug) SetDebugMode(true);
  SetJournalRotation(uint64_t(config.settings.log_max_size) * 1024 * 1024,
                     config.settings.log_files);
  SetDumpDays(config.settings.dump_days);
  SetExchangeId(config.exchange_id);
  StartSettings s = config.settings;
  s.db_lib = library;
  settings_ = s;

  // Many clients on the port must not leave the workers without descriptors:
  // the server serves as many at once as the limit leaves room for.
  RaiseOpenFileLimit();
  try {
    IdHTTPServer1.Activate(s.port);
  } catch (...) {
    // Without the server the exchange still runs; by design nothing is logged.
  }
  if (IdHTTPServer1.Active())
    MainLog("[Main][INFO]Statistics server running on port " + std::to_string(s.port));

  board_ =
      std::make_unique<StateBoard>(folder_ + kStateFileName, CurrentProcessId(), LocalStampNow);
  StateBoard& board = *board_;
  if (import_factory_)
    ImportThread = import_factory_(ImportWorkerSettings(s),
                                   [&board](const WorkerState& w) { board.ReportImport(w); });
  if (ImportThread) ImportThread->Start();
  if (export_factory_)
    ExportThread = export_factory_(ExportWorkerSettings(s),
                                   [&board](const WorkerState& w) { board.ReportExport(w); });
  if (ExportThread) ExportThread->Start();
}

void TOrlenbridge::Refuse(SystemEvent event, const std::string& line, bool& Started) {
  refusal_ = StartRefusal{event, line};
  MainLog(line);
  Started = false;
}

void TOrlenbridge::ServiceStop(bool& /*Stopped*/) {
  // The export worker keeps running until the import worker has ended.
  StopWorker(ImportThread);
  StopWorker(ExportThread);
  if (board_) board_->Stopped();
  MainLog("[Main][INFO]Service STOPPED");
}

}  // namespace orlen
