#include "service/worker/session_worker.h"

#include <exception>

#include "service/journal/journal.h"

namespace orlen {

SessionWorker::SessionWorker(const WorkerSettings& settings, std::string source, SessionKind kind,
                             db::Clock& clock)
    : db_name(settings.db_name),
      db_lib(settings.db_lib),
      db_pass(settings.db_pass),
      db_user(settings.db_user),
      sig_url(settings.sig_url),
      sig_login(settings.sig_login),
      interval(settings.interval),
      request_limit_ms(settings.request_limit_ms),
      clock_(clock),
      source_(std::move(source)),
      kind_(kind) {}

SessionWorker::~SessionWorker() {
  Terminate();
  WaitFor();
}

void SessionWorker::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void SessionWorker::Terminate() {
  terminated_ = true;
}

void SessionWorker::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void SessionWorker::Info(const std::string& text) const {
  MainLog(source_ + "[INFO]" + text, false);
}

TransportOptions SessionWorker::ExchangeOptions() const {
  TransportOptions options;
  options.request_limit_ms = request_limit_ms;
  options.stop = &terminated_;
  return options;
}

void SessionWorker::Execute() {
  // A journal that cannot be written costs the line, never the worker.
  try {
    Info("Starts thread (interval:" + std::to_string(interval) + ")");
  } catch (...) {
  }
  try {
    session_ = std::make_unique<db::Session>(
        db::SessionSettings{db_name, db_lib, db_user, db_pass, kind_.photo, kind_.snapshot_query},
        ConnectLock(), source_ + "[ERROR]", [](const std::string& line) { MainLog(line, false); },
        clock_, terminated_);
    Begin();
    while (!terminated_) {
      try {
        if (!follow_at_once_) session_->ErrorPause();
        follow_at_once_ = false;
        if (terminated_) break;
        Pass();
      } catch (const std::exception& e) {
        session_->RecordError(e.what());
      } catch (...) {
        session_->RecordError("Unknown error");
      }
    }
    End();
  } catch (...) {
    // Only a session that cannot even be set up gets here; the thread ends.
  }
  session_.reset();
}

}  // namespace orlen
