#include "service/worker/session_worker.h"

#include <exception>

#include "service/journal/journal.h"

namespace orlen {

SessionWorker::SessionWorker(WorkerSettings settings, std::string source, SessionKind kind,
                             Clock& clock, StateReport report)
    : settings_(std::move(settings)),
      clock_(clock),
      source_(std::move(source)),
      kind_(kind),
      keeper_(settings_.interval, std::move(report)) {}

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

void SessionWorker::IdleWait(int seconds) {
  orlen::IdleWait(clock_, seconds, terminated_);
}

Stamp SessionWorker::Now() {
  return StampOf(clock_.Now());
}

void SessionWorker::SessionBegins() {
  keeper_.SessionBegins(Now());
}

void SessionWorker::SessionCompleted(std::vector<Problem> problems) {
  keeper_.SessionCompleted(Now(), std::move(problems));
}

void SessionWorker::KeepState(uint64_t errors_before) {
  const db::WorkerErrorState& state = session_->State();
  if (state.Errors != errors_before) {
    keeper_.Failed(state.LastError, StampOf(state.ErrorTime), Now());
  } else {
    keeper_.PassEnded(session_->Connected(), follow_at_once_, Now());
  }
}

void SessionWorker::RecordFailure(const char* text) {
  try {
    session_->RecordError(text);
  } catch (...) {
    // No memory even for the text: the pass is over all the same.
  }
}

TransportOptions SessionWorker::ExchangeOptions() const {
  TransportOptions options;
  options.request_limit_ms = settings_.request_limit_ms;
  options.proxy = settings_.proxy;
  options.stop = &terminated_;
  return options;
}

void SessionWorker::Execute() {
  // A journal that cannot be written costs the line, never the worker.
  try {
    Info("Starts thread (interval:" + std::to_string(settings_.interval) + ")");
  } catch (...) {
  }
  try {
    const WorkerSettings& s = settings_;
    session_ = std::make_unique<db::Session>(
        db::SessionSettings{s.db_name, s.db_lib, s.db_user, s.db_pass, kind_.photo,
                            kind_.snapshot_query},
        ConnectLock(), source_ + "[ERROR]", [](const std::string& line) { MainLog(line, false); },
        [this] { return clock_.Now(); });
    Begin();
    keeper_.Connecting(Now());
    while (!terminated_) {
      const uint64_t errors = session_->State().Errors;
      try {
        if (!follow_at_once_) ErrorPause(clock_, session_->State(), terminated_);
        follow_at_once_ = false;
        if (terminated_) break;
        if (!session_->Connected()) keeper_.Connecting(Now());
        Pass();
      } catch (const std::exception& e) {
        RecordFailure(e.what());
      } catch (...) {
        RecordFailure("Unknown error");
      }
      // Keeping the state copies it: out of memory there costs this
      // publication, never the worker.
      try {
        KeepState(errors);
      } catch (...) {
      }
    }
    End();
  } catch (...) {
    // Only a session that cannot even be set up gets here; the thread ends.
  }
  try {
    keeper_.Stopped(Now());
  } catch (...) {
    // Whoever takes the state must not end the thread another way.
  }
  session_.reset();
}

}  // namespace orlen
