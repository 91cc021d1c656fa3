#pragma once

// One timer of a page object on the host's clock. Starting it again
// replaces the one that runs, and stopping or destroying it cancels it, so
// a page keeps no timer ids and writes no cancelling by hand. What `fire`
// does still goes through the page's own CallbackGuard.

#include <cstdint>
#include <functional>
#include <utility>

#include "foundation/callback_guard.h"
#include "platform/host.h"

namespace tulva::overlay {

class PageTimer {
 public:
  explicit PageTimer(platform::Host& host) : host_(host) {}
  ~PageTimer() { stop(); }
  PageTimer(const PageTimer&) = delete;
  PageTimer& operator=(const PageTimer&) = delete;

  // `fire` after `delayMs`, and every `delayMs` after that when repeating.
  void start(std::int64_t delayMs, bool repeating, std::function<void()> fire) {
    stop();
    id_ =
        host_.startTimer(delayMs, repeating, guard_.wrap([this, repeating, fire = std::move(fire)] {
          // A timer that has fired is no longer ours to cancel.
          if (!repeating) id_ = 0;
          fire();
        }));
  }
  void stop() {
    if (id_ != 0) host_.cancelTimer(id_);
    id_ = 0;
    guard_.close();
  }
  bool running() const { return id_ != 0; }

 private:
  platform::Host& host_;
  platform::TimerId id_ = 0;
  CallbackGuard guard_;
};

}  // namespace tulva::overlay
