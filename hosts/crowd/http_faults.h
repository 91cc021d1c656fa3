#pragma once

// The crowd's own network faults, between a phone and the real service. The
// service is never told: a fault is what a bad mobile network does to a
// request that left the phone.
//   fail: the request never leaves; the phone hears a transfer error.
//   lose: the request reaches the service, which answers (and may have
//         committed); the answer is thrown away and the phone hears a
//         transfer error.
//   hang: the request reaches the service; the phone never hears anything
//         until its page closes.

#include <boost/asio/io_context.hpp>
#include <functional>
#include <random>

#include "http_client.h"

namespace tulva::crowd {

struct FaultPlan {
  double fail = 0;  // shares of requests, 0 to 1, taken in this order
  double lose = 0;
  double hang = 0;
  bool any() const { return fail > 0 || lose > 0 || hang > 0; }
};

enum class Fault { none, fail, lose, hang };
const char* faultName(Fault fault);

// What the service said, as the crowd saw it before a fault was applied, and
// what the phone was told.
struct Delivery {
  Fault fault = Fault::none;
  rig::HttpOutcome fromService;  // empty for a failed request
};

class FaultyNetwork {
 public:
  explicit FaultyNetwork(unsigned seed) : random_(seed) {}
  void setPlan(FaultPlan plan) { plan_ = plan; }
  const FaultPlan& plan() const { return plan_; }

  // Runs `call` under the plan. `seen` hears every exchange that reached the
  // service or was failed by us (never for a hang until it is answered);
  // `deliver` gets what the phone is told, and is never called for a hang.
  // Returns the fault drawn for this exchange.
  Fault exchange(boost::asio::io_context& io, rig::HttpCall call,
                 std::function<void(const Delivery&)> seen,
                 std::function<void(rig::HttpOutcome)> deliver);

 private:
  Fault draw();
  FaultPlan plan_;
  std::mt19937 random_;
};

}  // namespace tulva::crowd
