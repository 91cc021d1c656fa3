#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace tulva::service {

// How a node stops without dropping what it was answering. On begin it
// reports not ready at once, keeps serving for `grace` (the time a front
// needs to notice and send elsewhere), then stops accepting and closes the
// connections that wait for a request. It ends once `left` reports nothing
// left (replies sent, writes committed, pushes acknowledged), or after
// `timeout` at the latest. Everything runs on the service's loop.
class Drain {
 public:
  struct Steps {
    std::function<void()> reportNotReady;
    std::function<void()> stopAccepting;
    // What still has to finish, for the log; empty when nothing is left.
    std::function<std::string()> left;
    std::function<void()> finished;
  };
  Drain(boost::asio::io_context& io, std::chrono::milliseconds grace,
        std::chrono::milliseconds timeout, Steps steps);

  // A second call ends at once: an operator asking twice means it.
  void begin();

 private:
  void check();

  boost::asio::steady_timer timer_;
  const std::chrono::milliseconds grace_;
  const std::chrono::milliseconds timeout_;
  Steps steps_;
  bool begun_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace tulva::service
