/*
 * Turns real time into virtual time from an anchor, a virtual moment paired with the steady-clock
 * moment it matched, adding the real time since then multiplied by the rate. Timers keep their due
 * times in virtual milliseconds, and one asio wait covers whichever is due first, fires what is
 * due and sets itself again. Nothing here locks, so calls belong on the thread that runs the
 * io_context.
 */
#include "rig_clock.h"

#include <algorithm>
#include <cmath>

namespace tulva::rig {

namespace {

std::int64_t wallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RigClock::RigClock(boost::asio::io_context& io)
    : wake_(io),
      virtualAtAnchor_(wallNowMs()),
      realAtAnchor_(RealClock::now()),
      wallStartMs_(virtualAtAnchor_) {}

RigClock::~RigClock() {
  *alive_ = false;
}

std::int64_t RigClock::nowMs() const {
  if (paused_) return virtualAtAnchor_;
  const double realMs =
      std::chrono::duration<double, std::milli>(RealClock::now() - realAtAnchor_).count();
  return virtualAtAnchor_ + static_cast<std::int64_t>(std::floor(realMs * rate_));
}

std::int64_t RigClock::offsetMs() const {
  return nowMs() - wallNowMs();
}

void RigClock::anchor() {
  virtualAtAnchor_ = nowMs();
  realAtAnchor_ = RealClock::now();
}

RigClock::TimerId RigClock::start(std::int64_t delayMs, std::int64_t periodMs,
                                  std::function<void()> fire) {
  const TimerId id = ++nextId_;
  timers_[id] = Timer{nowMs() + std::max<std::int64_t>(delayMs, 0),
                      std::max<std::int64_t>(periodMs, 0), std::move(fire)};
  arm();
  return id;
}

// The wait is left as it is: if it was meant for this timer, it wakes, finds nothing due and arms
// for the next one.
void RigClock::cancel(TimerId id) {
  timers_.erase(id);
}

void RigClock::setPaused(bool paused) {
  if (paused == paused_) return;
  // Must run before the flag flips. Entering a pause, it keeps the time run so far; leaving one,
  // it moves the real anchor to now, so the paused stretch adds nothing.
  anchor();
  paused_ = paused;
  anchor();
  arm();
}

void RigClock::setRate(double rate) {
  // Time already run is folded in at the old rate. Otherwise 10 s run at rate 1 would turn into 20
  // s on a switch to rate 2.
  anchor();
  rate_ = std::clamp(rate, 0.01, kMaxRate);
  arm();
}

void RigClock::advance(std::int64_t ms) {
  if (ms <= 0) return;
  anchor();
  const std::int64_t target = virtualAtAnchor_ + ms;
  fireDue(target, true);
  // A timer's work may itself have moved the clock beyond the target, and time must not go back.
  virtualAtAnchor_ = std::max(virtualAtAnchor_, target);
  realAtAnchor_ = RealClock::now();
  arm();
}

std::map<RigClock::TimerId, RigClock::Timer>::iterator RigClock::earliest() {
  // Ties go to the timer started first (the lower id), as on a run loop.
  return std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
    return a.second.dueMs < b.second.dueMs;
  });
}

void RigClock::fireDue(std::int64_t untilMs, bool jumping) {
  if (firing_) return;  // a timer's own work never re-enters the loop
  firing_ = true;
  std::map<TimerId, int> fired;
  for (;;) {
    auto next = earliest();
    if (next == timers_.end() || next->second.dueMs > untilMs) break;
    const TimerId id = next->first;
    Timer& timer = next->second;
    // In a jump, time stands at the timer's due moment while it runs.
    if (jumping && timer.dueMs > virtualAtAnchor_) {
      virtualAtAnchor_ = timer.dueMs;
      realAtAnchor_ = RealClock::now();
    }
    // A copy, because the stored function goes away when a one-shot is erased below or when the
    // callback cancels its own timer.
    std::function<void()> fire = timer.fire;
    if (timer.periodMs > 0) {
      timer.dueMs += timer.periodMs;
      // Example: a 1000 ms timer in a jump from 0 to 86400000 fires for the 300th time at 300000
      // and is then due at 301000. It is 86099000 behind, so 86100 periods are added and it is
      // next due at 86401000, just past the jump.
      if (jumping && ++fired[id] >= kMaxCatchUp && timer.dueMs <= untilMs) {
        const std::int64_t behind = untilMs - timer.dueMs;
        timer.dueMs += (behind / timer.periodMs + 1) * timer.periodMs;
      }
    } else {
      timers_.erase(next);
    }
    fire();
  }
  firing_ = false;
}

void RigClock::arm() {
  wake_.cancel();
  if (paused_ || timers_.empty()) return;
  const std::int64_t due = earliest()->second.dueMs;
  // Virtual time left becomes real time: 500 ms at rate 10 is a 50 ms wait. An overdue timer gives
  // 0.
  const double realMs = std::max(0.0, static_cast<double>(due - nowMs()) / rate_);
  wake_.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(realMs * 1000) + 1));
  // A handler already queued can still run after the clock is destroyed, so it holds its own share
  // of the flag and reads that before touching any member.
  wake_.async_wait([this, alive = alive_](boost::system::error_code ec) {
    if (ec || !*alive) return;
    if (!paused_) fireDue(nowMs(), false);
    arm();
  });
}

nlohmann::json RigClock::describe() const {
  return {{"now", nowMs()},
          {"paused", paused_},
          {"rate", rate_},
          {"offsetMs", nowMs() - wallNowMs()},
          {"startedAt", wallStartMs_}};
}

}  // namespace tulva::rig
