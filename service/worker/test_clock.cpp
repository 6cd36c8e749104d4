#include "service/worker/test_clock.h"

#include <chrono>
#include <limits>
#include <thread>

namespace orlen::testing {

using db::DateTime;
using db::FromMillisecondsSince1970;
using db::MillisecondsSince1970;

TestClock::TestClock(DateTime start, int real_us)
    : now_ms_(MillisecondsSince1970(start)),
      limit_ms_(std::numeric_limits<int64_t>::max()),
      real_us_(real_us) {}

DateTime TestClock::Now() {
  std::lock_guard lock(mutex_);
  return FromMillisecondsSince1970(now_ms_);
}

void TestClock::Sleep(int milliseconds) {
  std::function<void()> on_sleep;
  int real_us = 0;
  {
    std::unique_lock lock(mutex_);
    while (now_ms_ + milliseconds > limit_ms_) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock);
    }
    blocked_ = false;
    now_ms_ += milliseconds;
    steady_ms_ += milliseconds;
    ++sleeps_;
    on_sleep = on_sleep_;
    real_us = real_us_;
  }
  if (real_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(real_us));
  if (on_sleep) on_sleep();
}

int64_t TestClock::Milliseconds() {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

int64_t TestClock::SteadyMilliseconds() {
  std::lock_guard lock(mutex_);
  return steady_ms_;
}

void TestClock::SetRealMicroseconds(int real_us) {
  std::lock_guard lock(mutex_);
  real_us_ = real_us;
}

int TestClock::Sleeps() {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void TestClock::ResetSleeps() {
  std::lock_guard lock(mutex_);
  sleeps_ = 0;
}

void TestClock::OnSleep(std::function<void()> on_sleep) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(on_sleep);
}

void TestClock::Jump(double seconds) {
  std::lock_guard lock(mutex_);
  const int64_t delta = static_cast<int64_t>(seconds * 1000);
  now_ms_ += delta;
  if (limit_ms_ != std::numeric_limits<int64_t>::max()) limit_ms_ += delta;
}

void TestClock::HoldAfter(double seconds) {
  std::lock_guard lock(mutex_);
  limit_ms_ = now_ms_ + static_cast<int64_t>(seconds * 1000);
  blocked_ = false;
  changed_.notify_all();
}

void TestClock::Release() {
  std::lock_guard lock(mutex_);
  limit_ms_ = std::numeric_limits<int64_t>::max();
  blocked_ = false;
  changed_.notify_all();
}

bool TestClock::WaitBlocked() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return blocked_; });
}

bool TestClock::Pass(int seconds) {
  const int64_t end = Milliseconds() + int64_t{seconds} * 1000;
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);;) {
    if (Milliseconds() >= end) return true;
    if (std::chrono::steady_clock::now() >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orlen::testing
