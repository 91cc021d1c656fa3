#pragma once

// The room's clock: every phone's time and timers on the rig run on it, so a
// developer can stop time, run it faster, or jump ahead past a countdown or
// a day-long marker without waiting. Time starts at the wall clock and moves
// at `rate` times real time while running.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace tulva::rig {

class RigClock {
 public:
  using TimerId = std::uint64_t;
  // A repeating timer catches up at most this many missed periods in one
  // jump (five minutes of one-second ticks); the rest are skipped, as a
  // phone's run loop drops the fires it was too busy for. Without a cap a
  // day's jump would replay 8640 ten-second polls per page.
  static constexpr int kMaxCatchUp = 300;
  static constexpr double kMaxRate = 100;

  explicit RigClock(boost::asio::io_context& io);
  ~RigClock();
  RigClock(const RigClock&) = delete;
  RigClock& operator=(const RigClock&) = delete;

  std::int64_t nowMs() const;
  bool paused() const { return paused_; }
  double rate() const { return rate_; }
  // How far the clock is ahead of (or behind) the wall clock.
  std::int64_t offsetMs() const;

  // Fires `fire` once the clock reaches nowMs() + delayMs, then every
  // `periodMs` when that is above 0.
  TimerId start(std::int64_t delayMs, std::int64_t periodMs, std::function<void()> fire);
  void cancel(TimerId id);
  bool pending(TimerId id) const { return timers_.contains(id); }

  void setPaused(bool paused);
  void setRate(double rate);
  // Moves time on by `ms`, firing every timer that falls due on the way in
  // order, each at its own due time.
  void advance(std::int64_t ms);

  nlohmann::json describe() const;

 private:
  struct Timer {
    std::int64_t dueMs = 0;
    std::int64_t periodMs = 0;
    std::function<void()> fire;
  };
  using RealClock = std::chrono::steady_clock;

  void anchor();  // folds the time run so far into virtualAtAnchor_
  void arm();
  void fireDue(std::int64_t untilMs, bool jumping);
  // The timer due first, or timers_.end().
  std::map<TimerId, Timer>::iterator earliest();

  boost::asio::steady_timer wake_;
  std::int64_t virtualAtAnchor_;
  RealClock::time_point realAtAnchor_;
  std::int64_t wallStartMs_;
  double rate_ = 1;
  bool paused_ = false;
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 0;
  bool firing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tulva::rig
