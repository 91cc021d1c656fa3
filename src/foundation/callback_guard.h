#pragma once

// Deferred work never outlives its owner. Every page object holds one
// CallbackGuard (as its last member, so it dies first) and wraps each
// completion, timer and animation end it hands to the host:
//
//   host.send(request, guard_.wrap([this](const Json& reply, const Json& error) {...}));
//
// `close()` (called from the page object's onDestroy) and the guard's own
// destruction turn every callback wrapped so far into a no-op. Callbacks
// wrapped after close() are live again, so a page object that is shown anew
// works as before while the old callbacks stay dead.

#include <memory>
#include <utility>

namespace tulva {

class CallbackGuard {
 public:
  CallbackGuard() : alive_(std::make_shared<bool>(true)) {}
  ~CallbackGuard() { *alive_ = false; }
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;

  template <class F>
  auto wrap(F callback) const {
    return [alive = alive_, callback = std::move(callback)](auto&&... args) mutable {
      if (*alive) callback(std::forward<decltype(args)>(args)...);
    };
  }

  // Kills every callback wrapped until now.
  void close() {
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
  }

 private:
  std::shared_ptr<bool> alive_;
};

}  // namespace tulva
