#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api.h"
#include "metrics.h"

namespace tulva::service {

struct HttpLimits {
  // More wait in the listen queue until one closes or is closed for them
  // (a few more may be open while those close).
  size_t maxConnections = 1024;
  // Connections of one client address at once; more are closed as they
  // arrive. 0: half of maxConnections, so one address never fills the server.
  size_t maxConnectionsPerAddress = 0;
  // A head must arrive whole within this once begun (a new connection's from
  // when it is accepted); each read of a body must bring bytes within this.
  std::chrono::milliseconds headTimeout{10'000};
  std::chrono::milliseconds bodyReadTimeout{10'000};
  size_t maxUploads = 8;            // large bodies being read or handled at once
  size_t bodyMemory = 64ull << 20;  // bytes of request bodies held at once
};

// Accepts HTTP/1.1 connections on one loop and hands each to one of the
// lanes in turn, where its requests are read, handled and answered.
// Memory stays bounded whatever clients send: at most `maxConnections`
// connections, each body within its route's limit, and all bodies together
// within `bodyMemory` (beyond it a request is answered 503 before its body is
// read); only `maxUploads` of them large.
// Slow and idle clients cannot keep others out: a head must arrive whole
// within a deadline that its bytes do not extend, each read of a body within
// its own, one address holds at most `maxConnectionsPerAddress`, and when a
// client arrives at a full server a connection that waits for its request is
// closed for it: of the address that holds the most, one that sent nothing
// before one whose head is arriving, the longest waiting first. A client of
// few connections keeps a head that is on its way for a while, and a
// connection just made is left the time for its first bytes to come. Every
// answered request is logged and counted in `metrics`.
class HttpServer {
 public:
  // Throws boost::system::system_error when the address cannot be bound.
  HttpServer(boost::asio::io_context& io, Api& api, const std::string& address, unsigned short port,
             HttpLimits limits, std::vector<Lane*> lanes, RequestMetrics& metrics);
  ~HttpServer();

  unsigned short port() const { return port_; }
  void start() { accept(); }
  // Stops accepting, closes the connections waiting for a request, and
  // answers every request still to come on a connection with
  // "Connection: close". On the service's loop.
  void drain();
  size_t openConnections() const;
  size_t maxConnections() const { return gate_->limits.maxConnections; }

  // An open connection as the gate sees it when it looks for one to close.
  // The connection sets `waitingSince` (steady clock, ns) as it begins to
  // wait for a request and clears it when the request's head is whole:
  // one relaxed store each, so the request path takes no lock for it.
  struct Resident {
    std::atomic<std::int64_t> waitingSince{0};
    std::atomic<bool> headBegun{false};                    // some of the awaited head has arrived
    std::atomic<bool> closing{false};                      // asked to close, not yet seen to it
    std::function<void(bool sentNothing)> closeIfWaiting;  // posts to the connection's lane
    const size_t* ofItsAddress = nullptr;  // the open count of its address, under the mutex
  };

  // What the connections share: how many are open (in all and per address),
  // how many read a large body, how many body bytes they hold. Lanes change
  // it from their threads: the body counts with every request, without a
  // lock; the rest with every connection, under the mutex.
  struct Gate {
    std::mutex mutex;
    HttpLimits limits;
    size_t open = 0;
    std::unordered_map<std::string, size_t> openByAddress;
    std::list<std::shared_ptr<Resident>> residents;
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
  void retryAcceptLater();
  // Counts a new connection in and starts it, or closes it when its address
  // holds as many as it may.
  void admit(boost::asio::ip::tcp::socket socket, Lane& lane);
  void acceptOne();
  void makeRoom();
  // Asks the waiting connection that should give way first (see above) to
  // close; false when none may. Called under the gate's mutex.
  bool closeOneWaiting();

  boost::asio::io_context& io_;
  Api& api_;
  RequestMetrics& metrics_;
  std::vector<Lane*> lanes_;
  size_t nextLane_ = 0;
  bool acceptPending_ = false;
  bool roomWaitPending_ = false;  // waiting for a client to arrive while full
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
