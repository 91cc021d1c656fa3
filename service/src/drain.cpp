/*
 * Runs the shutdown as a chain of waits on one timer: begin starts the grace wait, its handler
 * stops accepting and calls check, and check re-arms the same timer until it ends the drain
 * through steps_.finished.
 */
#include "drain.h"

#include <iostream>

namespace tulva::service {

namespace {
constexpr auto kCheckEvery = std::chrono::milliseconds(20);

long long millisSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}
}  // namespace

Drain::Drain(boost::asio::io_context& io, std::chrono::milliseconds grace,
             std::chrono::milliseconds timeout, Steps steps)
    : timer_(io), grace_(grace), timeout_(timeout), steps_(std::move(steps)) {}

void Drain::begin() {
  if (begun_) {
    std::cerr << "tulva-service: asked again to stop, stopping now\n";
    // Set as well as cancelling, because a wait that has already expired may have its handler
    // queued without an error; the flag makes that handler do nothing.
    ended_ = true;
    timer_.cancel();
    return steps_.finished();
  }
  begun_ = true;
  began_ = std::chrono::steady_clock::now();
  std::cerr << "tulva-service: draining (serving " << grace_.count()
            << " ms more while the front takes this node out)\n";
  steps_.reportNotReady();
  timer_.expires_after(grace_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || ended_) return;
    steps_.stopAccepting();
    // Called directly, so a node with nothing left ends here without a polling wait.
    check();
  });
}

void Drain::check() {
  const std::string left = steps_.left();
  // The timeout counts from the end of the grace: with 5000 ms and 10000 ms, remaining work is
  // given up at the first check at least 15000 ms after begin.
  const bool overdue = std::chrono::steady_clock::now() - began_ >= grace_ + timeout_;
  if (left.empty() || overdue) {
    if (left.empty()) {
      std::cerr << "tulva-service: drained in " << millisSince(began_) << " ms\n";
    } else {
      std::cerr << "tulva-service: stopping after " << millisSince(began_)
                << " ms with work left: " << left << "\n";
    }
    ended_ = true;
    return steps_.finished();
  }
  timer_.expires_after(kCheckEvery);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !ended_) check();
  });
}

}  // namespace tulva::service
