/*
 * Pins down when a callback wrapped by CallbackGuard may still run: until the guard is closed or
 * destroyed.
 */
#include "foundation/callback_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tulva {
namespace {

TEST(CallbackGuard, CloseKillsEarlierCallbacksAndLaterOnesLiveAgain) {
  CallbackGuard guard;
  int calls = 0;
  std::function<void(int)> early = guard.wrap([&](int n) { calls += n; });
  early(1);
  guard.close();
  early(10);
  EXPECT_EQ(calls, 1);
  std::function<void(int)> late = guard.wrap([&](int n) { calls += n; });
  late(100);
  // A wrap made after close() does not revive earlier ones. The distinct amounts show which calls
  // ran: 1 + 100 = 101.
  early(1000);
  EXPECT_EQ(calls, 101);
}

TEST(CallbackGuard, CallbacksOutliveTheirOwnerHarmlessly) {
  std::function<void()> pending;
  int calls = 0;
  {
    struct Owner {
      explicit Owner(int* c) : calls(c) {}
      int* calls;
      CallbackGuard guard;
    };
    auto owner = std::make_unique<Owner>(&calls);
    // The lambda holds a raw pointer to the owner, so the guard's destruction must be enough to
    // silence it.
    pending = owner->guard.wrap([o = owner.get()] { ++*o->calls; });
  }
  pending();  // the owner is gone: under ASan a use would be reported
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tulva
