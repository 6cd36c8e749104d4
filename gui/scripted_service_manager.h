#pragma once
// The tests' stand-in for the system's service manager (there is no systemd
// where the tests run): it answers from a script and records what it was asked.
#include <deque>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace orlen::testing {

// One answer: a status, or an error code when error is not 0.
struct Answer {
  ServiceStatus status;
  int error = 0;
};

inline Answer State(int state, uint32_t wait_hint_ms = 0, uint32_t check_point = 0) {
  return Answer{ServiceStatus{state, check_point, wait_hint_ms}, 0};
}
inline Answer Error(int code) {
  return Answer{ServiceStatus{}, code};
}

class ScriptedServiceManager : public ServiceManager {
 public:
  // Query answers in turn; the last one repeats.
  std::deque<Answer> queries{State(kServiceStopped)};
  int start_error = 0;
  Answer stop_answer = State(kServiceStopPending, 5000);
  std::vector<std::string> calls;  // "query", "start", "stop", with the service name

  ServiceStatus Query(const std::string& service) override {
    calls.push_back("query " + service);
    Answer a = queries.front();
    if (queries.size() > 1) queries.pop_front();
    return Give(a);
  }
  void Start(const std::string& service) override {
    calls.push_back("start " + service);
    if (start_error != 0) throw ServiceError(start_error, "scripted start failure");
  }
  ServiceStatus Stop(const std::string& service) override {
    calls.push_back("stop " + service);
    return Give(stop_answer);
  }
  // The settings tool never registers the service itself: it runs the
  // service program with "-install".
  void Install(const ServiceRegistration&) override { throw ServiceError(1, "not scripted"); }
  void Uninstall(const ServiceRegistration&) override { throw ServiceError(1, "not scripted"); }

 private:
  static ServiceStatus Give(const Answer& a) {
    if (a.error != 0) throw ServiceError(a.error, "scripted failure " + std::to_string(a.error));
    return a.status;
  }
};

}  // namespace orlen::testing
