#include "service/status/state_board.h"

#include <algorithm>
#include <chrono>

#include "platform/replace_file.h"
#include "platform/service_notify.h"
#include "service/status/status_report.h"

namespace orlen {

int64_t StateBoard::SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StateBoard::StateBoard(std::string path, int64_t pid, std::function<Stamp()> now,
                       std::function<int64_t()> steady_ms)
    : path_(std::move(path)),
      now_(std::move(now)),
      steady_(std::move(steady_ms)),
      started_at_(steady_()) {
  std::lock_guard lock(mutex_);
  state_.pid = pid;
  state_.started = now_();
  state_.import.since = state_.exporter.since = state_.started;
  state_.exporter.exported.emplace();
  Publish();
}

void StateBoard::ReportImport(const WorkerState& state) {
  std::lock_guard lock(mutex_);
  Take(state_.import, import_marks_, state);
}

void StateBoard::ReportExport(const WorkerState& state) {
  std::lock_guard lock(mutex_);
  Take(state_.exporter, export_marks_, state);
}

void StateBoard::Take(WorkerState& kept, Marks& marks, const WorkerState& state) {
  try {
    const int64_t steady = steady_();
    if (state.last_success != marks.success) {
      marks.success = state.last_success;
      marks.success_at = steady;
    }
    const std::optional<Stamp> lag_read =
        state.exported ? state.exported->lag_read : std::optional<Stamp>();
    if (lag_read != marks.lag_read) {
      marks.lag_read = lag_read;
      marks.lag_at = steady;
    }
    kept = state;
    // The export's figures are always there, if only as none yet.
    if (&kept == &state_.exporter && !kept.exported) kept.exported.emplace();
  } catch (const std::exception& e) {
    // Out of memory, as a rule: the worker hands its state on again.
    state_.write_error = e.what();
    return;
  }
  Publish();
}

void StateBoard::Ages(WorkerState& w, const Marks& marks, int64_t steady) const {
  w.seconds_since_success = (steady - (marks.success ? marks.success_at : started_at_)) / 1000;
  if (!w.exported) return;
  ExportFigures& e = *w.exported;
  e.lag_seconds.reset();
  if (!e.lag_read) return;
  const int64_t at_read =
      e.oldest_unsent ? std::max<int64_t>(0, (*e.lag_read - *e.oldest_unsent) / 1000) : 0;
  // No event waited: none is behind until the next reading says otherwise.
  e.lag_seconds = e.oldest_unsent ? at_read + (steady - marks.lag_at) / 1000 : 0;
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
    const int64_t steady = steady_();
    Ages(state_.import, import_marks_, steady);
    Ages(state_.exporter, export_marks_, steady);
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
