#pragma once

// A small asynchronous HTTP/1.1 client on the rig's loop: one connection per
// request (the service is on loopback, where a connect costs microseconds),
// a deadline over connect, write and read, IP literals only.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace tulva::rig {

struct HttpCall {
  std::string method = "GET";
  std::string url;  // full address, query included
  std::map<std::string, std::string> headers;
  std::string body;
  std::chrono::milliseconds timeout{10000};
};

struct HttpOutcome {
  bool transferred = false;  // false: no answer (refused, timed out, bad address)
  int status = 0;
  std::string body;
  std::string error;  // why, when not transferred
};

void httpCall(boost::asio::io_context& io, HttpCall call, std::function<void(HttpOutcome)> done);

}  // namespace tulva::rig
