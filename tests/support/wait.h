#pragma once
// Waiting for a condition in the tests (header only).
#include <chrono>
#include <functional>
#include <thread>

namespace orlen::testing {

// How long a test waits for what it needs unless it says otherwise: a limit
// that a loaded machine with two cores, or a program started under Wine,
// keeps well within, where a quiet one returns at once.
inline constexpr std::chrono::seconds kWaitLimit{60};

// Looks at `done` every 10 ms until it holds (true) or `limit` has passed
// (false).
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kWaitLimit) {
  for (const auto end = std::chrono::steady_clock::now() + limit;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace orlen::testing
