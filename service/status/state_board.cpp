#include "service/status/state_board.h"

#include "platform/replace_file.h"
#include "platform/service_notify.h"
#include "service/status/status_report.h"

namespace orlen {

StateBoard::StateBoard(std::string path, int64_t pid, std::function<Stamp()> now)
    : path_(std::move(path)), now_(std::move(now)) {
  std::lock_guard lock(mutex_);
  state_.pid = pid;
  state_.started = now_();
  state_.import.since = state_.exporter.since = state_.started;
  state_.exporter.exported.emplace();
  Publish();
}

void StateBoard::ReportImport(const WorkerState& state) {
  std::lock_guard lock(mutex_);
  state_.import = state;
  Publish();
}

void StateBoard::ReportExport(const WorkerState& state) {
  std::lock_guard lock(mutex_);
  state_.exporter = state;
  // The export's figures are always there, if only as none yet.
  if (!state_.exporter.exported) state_.exporter.exported.emplace();
  Publish();
}

void StateBoard::Stopped() {
  std::lock_guard lock(mutex_);
  state_.stopped = true;
  Publish();
}

ServiceState StateBoard::State() {
  std::lock_guard lock(mutex_);
  return state_;
}

void StateBoard::Publish() {
  try {
    state_.updated = now_();
    // Nothing waits for the disk: the file is rewritten at every change, and
    // the rename alone keeps readers from half of it.
    if (!ReplaceFile(path_, StateText(state_), {.readable_by_all = true, .durable = false}))
      state_.write_error = "status.json could not be written at " + StampText(state_.updated);
    std::string line = StatusLine(state_, state_.updated);
    if (!state_.write_error.empty()) line += " (" + state_.write_error + ")";
    // A worker never waits for systemd: a line it has not taken yet is
    // replaced by the next one anyway.
    NotifyServiceManager("STATUS=" + line, true);
  } catch (const std::exception& e) {
    // Out of memory, as a rule: the next change tries again.
    state_.write_error = e.what();
  }
}

}  // namespace orlen
