#pragma once
#include <memory>
#include <string>

#include "platform/service_host.h"
#include "service/settings/configuration.h"
#include "service/stats/stats_server.h"
#include "service/status/state_board.h"
#include "service/worker/worker.h"

namespace orlen {

// The service object: start and stop handlers, the statistics server, the
// two workers and the state they publish for the operators. Its files
// (orlenbridge.ini, the client library, users.txt, the journal, status.json)
// are in `program_folder`, ProgramFolder() for the real service.
// The handlers run on one thread, one after the other.
class TOrlenbridge {
 public:
  TOrlenbridge(std::string program_folder, WorkerFactory import_factory,
               WorkerFactory export_factory);
  // Ends and joins any worker still running; then the statistics server stops.
  ~TOrlenbridge();
  TOrlenbridge(const TOrlenbridge&) = delete;
  TOrlenbridge& operator=(const TOrlenbridge&) = delete;

  // Checks the client library and the configuration, sets DebugMode and
  // ExchangeId, activates the statistics server, begins publishing the
  // service's state and starts the workers.
  // Started becomes false when a check fails (the reason is in the journal).
  // Journal errors are raised.
  void ServiceStart(bool& Started);

  // Terminates and joins the import worker, then the export worker, publishes
  // the stop and logs "[Main][INFO]Service STOPPED" as the journal's last
  // line.
  void ServiceStop(bool& Stopped);

  // After ServiceStart set Started to false: the kind of the refusal and its
  // journal line.
  const StartRefusal& Refusal() const { return refusal_; }

  const StartSettings& Settings() const { return settings_; }
  bool StatsServerActive() const { return IdHTTPServer1.Active(); }

 private:
  // Logs the line and refuses the start.
  void Refuse(SystemEvent event, const std::string& line, bool& Started);

  std::string folder_;
  WorkerFactory import_factory_, export_factory_;
  StartSettings settings_;
  StartRefusal refusal_;
  StatsServer IdHTTPServer1;
  // Outlives the workers, which report to it.
  std::unique_ptr<StateBoard> board_;
  std::unique_ptr<Worker> ImportThread, ExportThread;
};

}  // namespace orlen
