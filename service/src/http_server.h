#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api.h"
#include "metrics.h"

namespace tulva::service {

struct HttpLimits {
  size_t maxConnections = 1024;     // more wait in the listen queue until one closes
  size_t maxUploads = 8;            // large bodies being read or handled at once
  size_t bodyMemory = 64ull << 20;  // bytes of request bodies held at once
};

// Accepts HTTP/1.1 connections on one loop and hands each to one of the
// lanes in turn, where its requests are read, handled and answered.
// Memory stays bounded whatever clients send: at most `maxConnections`
// connections, each body within its route's limit, and all bodies together
// within `bodyMemory` (beyond it a request is answered 503 before its body is
// read); only `maxUploads` of them large. Every answered request is logged
// and counted in `requests`.
class HttpServer {
 public:
  // Throws boost::system::system_error when the address cannot be bound.
  HttpServer(boost::asio::io_context& io, Api& api, const std::string& address, unsigned short port,
             HttpLimits limits, std::vector<Lane*> lanes, RequestMetrics& requests);
  ~HttpServer();

  unsigned short port() const { return port_; }
  void start() { accept(); }
  // Stops accepting, closes the connections waiting for a request, and
  // answers every request still to come on a connection with
  // "Connection: close". On the service's loop.
  void drain();
  size_t openConnections() const;
  size_t maxConnections() const { return gate_->limits.maxConnections; }

  // What the connections share: how many are open, how many read a large
  // body, how many body bytes they hold. Lanes change it from their threads:
  // the body counts with every request, without a lock; the open count with
  // every connection, under the mutex that also guards slotFreed.
  struct Gate {
    std::mutex mutex;
    HttpLimits limits;
    size_t open = 0;
    std::atomic<size_t> uploads = 0;
    std::atomic<size_t> bodyBytes = 0;
    std::function<void()> slotFreed;  // set while the accept loop waits for a free slot
    // Once set, connections close instead of waiting for another request.
    std::atomic<bool> draining = false;
    // How to reach each open connection when draining starts, by its address.
    std::unordered_map<const void*, std::function<void()>> closeWhenIdle;
  };

 private:
  void accept();
  void serve(Lane& lane, boost::asio::ip::tcp::socket socket);
  void retryAcceptLater();

  boost::asio::io_context& io_;
  Api& api_;
  RequestMetrics& requests_;
  std::vector<Lane*> lanes_;
  size_t nextLane_ = 0;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::shared_ptr<Gate> gate_;
  boost::asio::steady_timer retryTimer_;
  std::chrono::milliseconds retryDelay_{0};
};

// Raises the soft limit on open descriptors to the hard limit and returns the
// soft limit now in force.
size_t raiseDescriptorLimit();

}  // namespace tulva::service
