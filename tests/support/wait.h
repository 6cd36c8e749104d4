#pragma once
// Waiting for a condition in the tests (header only).
#include <chrono>
#include <functional>
#include <thread>

namespace orlen::testing {

// Looks at `done` every 10 ms until it holds (true) or `limit` has passed
// (false): a limit that a loaded machine with two cores keeps well within,
// where a quiet one returns at once.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  for (const auto end = std::chrono::steady_clock::now() + limit;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orlen::testing
