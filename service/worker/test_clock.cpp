/*
 * Simulates time for threads that sleep on it. Sleep files its end in waiting_, and once enough
 * ends lie ahead MoveOn carries now_ms_ to the earliest of them or to limit_ms_, whichever comes
 * first. HoldAfter, Advance and RunUntil call MoveOn after setting the limit, since threads
 * already asleep would not. One mutex guards the state, and changed_ wakes sleepers and test
 * alike.
 */
#include "service/worker/test_clock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace orlen::testing {

namespace {

constexpr auto kRealLimit = std::chrono::minutes(2);
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

}  // namespace

TestClock::TestClock(DateTime start, size_t sleepers)
    : now_ms_(StampOf(start)), offset_ms_(0), limit_ms_(now_ms_), sleepers_(sleepers) {}

DateTime TestClock::Now() {
  std::lock_guard lock(mutex_);
  return DateTimeOf(now_ms_ + offset_ms_);
}

void TestClock::Sleep(int milliseconds) {
  std::function<void()> on_sleep;
  {
    std::unique_lock lock(mutex_);
    const int64_t end = now_ms_ + milliseconds;
    if (limit_ms_ != kNoLimit) {
      const auto it = waiting_.insert(end);
      MoveOn();
      while (now_ms_ < end && limit_ms_ != kNoLimit) changed_.wait(lock);
      waiting_.erase(it);
    }
    // In a free run the sleep itself carries the time to its end; max keeps it from going back
    // when another sleep got further.
    now_ms_ = std::max(now_ms_, end);
    ++sleeps_;
    on_sleep = on_sleep_;
  }
  // Called on a copy with the mutex released, so the callback may use this clock without deadlock.
  if (on_sleep) on_sleep();
}

void TestClock::MoveOn() {
  // Sleeps whose end the time has reached are over, even before their
  // threads have woken.
  const auto sleeping = waiting_.upper_bound(now_ms_);
  if (static_cast<size_t>(std::distance(sleeping, waiting_.end())) < sleepers_) return;
  // With two sleepers due at 1500 and 4000 and the limit at 3000, the time goes from 1000 to 1500
  // and stays there until the first sleeps again.
  now_ms_ = std::max(now_ms_, std::min(*sleeping, limit_ms_));
  changed_.notify_all();
}

int64_t TestClock::Milliseconds() {
  std::lock_guard lock(mutex_);
  return now_ms_ + offset_ms_;
}

int64_t TestClock::SteadyMilliseconds() {
  std::lock_guard lock(mutex_);
  return now_ms_;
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
  MoveOn();
}

void TestClock::Release() {
  std::lock_guard lock(mutex_);
  // After RunFree there is no limit to keep, so the time is pinned where it stands.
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
  const auto sleeping = waiting_.upper_bound(now_ms_);
  // The earliest end lying past the limit puts the later ones past it too; an end exactly at the
  // limit is not blocked.
  return static_cast<size_t>(std::distance(sleeping, waiting_.end())) >= sleepers_ &&
         *sleeping > limit_ms_;
}

bool TestClock::WaitBlocked() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kRealLimit, [&] { return AllBlocked(); });
}

bool TestClock::Advance(double seconds) {
  {
    std::lock_guard lock(mutex_);
    // Counts from the old limit, so that steps add up: limit 3000 and time 2500, advanced by 1,
    // give 4000.
    limit_ms_ = std::max(limit_ms_, now_ms_) + static_cast<int64_t>(seconds * 1000);
    MoveOn();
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
      // Exactly the earliest end, so that MoveOn finishes that sleep while later ones go on
      // waiting.
      limit_ms_ = *waiting_.upper_bound(now_ms_);
      MoveOn();
    }
    // Back soon: a line or a file that `done` looks at comes without a sleep.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

}  // namespace orlen::testing
