/*
 * Puts drawn faults between a caller and the real HTTP call. The fault is drawn once, up front: a
 * failed exchange skips the service, while the others make the call and let the fault decide what
 * the reply handler passes on.
 */
#include "http_faults.h"

#include <boost/asio/post.hpp>

namespace tulva::crowd {

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "none";
    case Fault::fail:
      return "fail";
    case Fault::lose:
      return "lose";
    case Fault::hang:
      return "hang";
  }
  return "none";
}

Fault FaultyNetwork::draw() {
  if (!plan_.any()) return Fault::none;
  // One draw against stacked shares: with fail 0.1, lose 0.2 and hang 0.1, x = 0.25 is above 0.1
  // but below 0.3, so it gives lose.
  const double x = std::uniform_real_distribution<double>(0, 1)(random_);
  if (x < plan_.fail) return Fault::fail;
  if (x < plan_.fail + plan_.lose) return Fault::lose;
  if (x < plan_.fail + plan_.lose + plan_.hang) return Fault::hang;
  return Fault::none;
}

Fault FaultyNetwork::exchange(boost::asio::io_context& io, rig::HttpCall call,
                              std::function<void(const Delivery&)> seen,
                              std::function<void(rig::HttpOutcome)> deliver) {
  const Fault fault = draw();
  if (fault == Fault::fail) {
    rig::HttpOutcome failed;
    failed.error = "failed by the crowd's network";
    seen(Delivery{fault, {}});
    // Never from inside the call that sent it, as a real client would not.
    boost::asio::post(io, [deliver = std::move(deliver), failed] { deliver(failed); });
    return fault;
  }
  rig::httpCall(
      io, std::move(call),
      [fault, seen = std::move(seen), deliver = std::move(deliver)](rig::HttpOutcome outcome) {
        seen(Delivery{fault, outcome});
        // `seen` already has the real outcome; only `deliver` is left uncalled.
        if (fault == Fault::hang) return;
        if (fault == Fault::lose) {
          rig::HttpOutcome lost;
          lost.error = "reply lost by the crowd's network";
          return deliver(lost);
        }
        deliver(std::move(outcome));
      });
  return fault;
}

}  // namespace tulva::crowd
