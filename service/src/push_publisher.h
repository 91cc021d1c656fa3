#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

struct mosquitto;

namespace tulva::service {

// The account the service logs in to the broker with. Brokers we configure
// refuse anonymous clients and let only this account publish to the rooms
// (scripts/broker_access.sh).
struct BrokerCredentials {
  std::string user;
  std::string password;
  // Reads a file holding one line USER:PASSWORD; the error names the file
  // and what is wrong with it, never its content.
  static std::optional<BrokerCredentials> read(const std::string& path, std::string& error);
};

// Publishes the room push messages. The broker connection is driven from the
// service's own loop: libmosquitto's socket is watched by the loop (epoll),
// never by libmosquitto's own thread, whose select() cannot watch a socket
// numbered 1024 or above and so would silently send nothing once the service
// holds many connections. The connection comes back by itself (tried every
// second while the broker is away, so start-up never waits for it); a QoS 1
// message published meanwhile waits in the client's queue. What the broker
// held for phones may be gone after an outage: onConnected tells the service
// to send the rooms' state again.
//
// Everything here runs on the loop's thread, callbacks included.
class PushPublisher {
 public:
  // `broker` is HOST:PORT; an empty text disables publishing. Without
  // credentials the service connects anonymously.
  PushPublisher(boost::asio::io_context& io, const std::string& broker,
                const std::optional<BrokerCredentials>& credentials = std::nullopt);
  ~PushPublisher();
  PushPublisher(const PushPublisher&) = delete;
  PushPublisher& operator=(const PushPublisher&) = delete;

  void publish(const std::string& topic, const std::string& payload, int qos);
  bool connected() const { return connected_; }
  // Whether a broker was given at all (an empty address disables push).
  bool enabled() const { return client_ != nullptr; }

  // What an operator watches: messages handed to the client by QoS, those it
  // could not take, the QoS 1 messages the broker has not acknowledged yet
  // (queued while it is away, or in flight), and connections made.
  std::uint64_t published(int qos) const { return qos > 0 ? publishedQos1_ : publishedQos0_; }
  std::uint64_t failures() const { return failures_; }
  size_t unacknowledged() const { return unacknowledged_.size(); }
  std::optional<std::chrono::steady_clock::time_point> oldestUnacknowledged() const;
  std::uint64_t connects() const { return connects_; }
  // Called at every connection to the broker, the first and each one after a
  // loss. Null stops the calls.
  void onConnected(std::function<void()> callback) { connectedCallback_ = std::move(callback); }

  static std::string roomTopic(const std::string& roomId) { return "tulva/room/" + roomId; }

 private:
  void connect();
  void attach();
  void detach();
  void watchRead();
  void watchWrite();
  void lost();
  void tickMisc();
  static void onConnect(mosquitto*, void* self, int rc);
  static void onPublish(mosquitto*, void* self, int mid);
  static void onDisconnect(mosquitto*, void* self, int rc);

  boost::asio::io_context& io_;
  std::string host_;
  int port_ = 1883;
  mosquitto* client_ = nullptr;
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer retryTimer_;
  boost::asio::steady_timer miscTimer_;
  // Bumps on every attach and detach, so a wait that belongs to an earlier
  // socket is recognised and ignored (the fd changes on every reconnect).
  unsigned generation_ = 0;
  bool attached_ = false;
  bool writeWatched_ = false;
  bool connected_ = false;
  bool firstConnect_ = true;
  bool reportedUnreachable_ = false;
  bool stopping_ = false;
  std::function<void()> connectedCallback_;
  std::uint64_t publishedQos0_ = 0;
  std::uint64_t publishedQos1_ = 0;
  std::uint64_t failures_ = 0;
  std::uint64_t connects_ = 0;
  // QoS 1 messages by id, with when they were published.
  std::unordered_map<int, std::chrono::steady_clock::time_point> unacknowledged_;
};

}  // namespace tulva::service
