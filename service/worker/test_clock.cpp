#include "service/worker/test_clock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace orlen::testing {

using db::DateTime;
using db::FromMillisecondsSince1970;
using db::MillisecondsSince1970;

namespace {

constexpr auto kRealLimit = std::chrono::minutes(2);
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

}  // namespace

TestClock::TestClock(DateTime start, int sleepers)
    : now_ms_(MillisecondsSince1970(start)),
      offset_ms_(0),
      limit_ms_(now_ms_),
      sleepers_(sleepers) {}

DateTime TestClock::Now() {
  std::lock_guard lock(mutex_);
  return FromMillisecondsSince1970(now_ms_ + offset_ms_);
}

void TestClock::Sleep(int milliseconds) {
  std::function<void()> on_sleep;
  {
    std::unique_lock lock(mutex_);
    const int64_t end = now_ms_ + milliseconds;
    if (end > limit_ms_) {
      const auto it = waiting_.insert(end);
      while (end > limit_ms_) {
        now_ms_ = std::max(now_ms_, limit_ms_);  // the time passes up to the limit
        changed_.notify_all();
        changed_.wait(lock);
      }
      waiting_.erase(it);
    }
    now_ms_ = std::max(now_ms_, end);
    ++sleeps_;
    on_sleep = on_sleep_;
  }
  if (on_sleep) on_sleep();
}

int64_t TestClock::Milliseconds() {
  std::lock_guard lock(mutex_);
  return now_ms_ + offset_ms_;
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
  offset_ms_ += static_cast<int64_t>(seconds * 1000);
}

void TestClock::HoldAfter(double seconds) {
  std::lock_guard lock(mutex_);
  limit_ms_ = now_ms_ + static_cast<int64_t>(seconds * 1000);
  held_ = true;
  changed_.notify_all();
}

void TestClock::Release() {
  std::lock_guard lock(mutex_);
  if (limit_ms_ == kNoLimit) limit_ms_ = now_ms_;
  held_ = false;
}

void TestClock::RunFree() {
  std::lock_guard lock(mutex_);
  limit_ms_ = kNoLimit;
  held_ = false;
  changed_.notify_all();
}

bool TestClock::AllBlocked() {
  // A sleep whose end the limit has reached no longer waits, even before its
  // thread has woken.
  const auto beyond = std::distance(waiting_.upper_bound(limit_ms_), waiting_.end());
  return beyond >= sleepers_;
}

bool TestClock::WaitBlocked() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealLimit, [&] { return AllBlocked(); });
}

bool TestClock::Advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    limit_ms_ = std::max(limit_ms_, now_ms_) + static_cast<int64_t>(seconds * 1000);
    changed_.notify_all();
  }
  return WaitBlocked();
}

bool TestClock::RunUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kRealLimit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::unique_lock lock(mutex_);
    if (AllBlocked() && !held_) {
      limit_ms_ = *waiting_.upper_bound(limit_ms_);
      changed_.notify_all();
    }
    // Back soon: a line or a file that `done` looks at comes without a sleep.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

}  // namespace orlen::testing
