#pragma once
// The import worker: keeps the installation's users, divisions and keys in
// the access-control database in step with the exchange server's user list.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "service/db/datetime.h"
#include "service/db/session.h"
#include "service/host/worker_settings.h"
#include "service/import/user.h"

namespace orlen {

class TExImportThread : public Worker {
 public:
  // clock: wall-clock time and sleeping of the loop (tests pass their own).
  explicit TExImportThread(const WorkerSettings& settings, db::Clock& clock = db::SystemClock());
  ~TExImportThread() override;  // terminates and joins a running thread

  void Start() override;
  void Terminate() override;
  void WaitFor() override;

  // Set before Start(), read only by the worker's thread afterwards.
  std::string db_name;
  std::string db_lib;
  std::string db_pass;
  std::string db_user;
  std::string sig_url;
  std::string sig_login;
  uint16_t interval = 0;  // minutes

 private:
  void Execute();
  bool Pass();  // false: leave the loop (a pass ends; the next begins unless terminated)
  void RunSession();
  void SaveLastImport(const std::string& reply);

  db::Clock& clock_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;

  // The worker's state; touched by its thread only.
  int64_t session_number_ = 0;
  db::DateTime last_import_;
  std::unique_ptr<db::Session> session_;
  UserTable json_users_;
  UserTable db_users_;
};

}  // namespace orlen
