#pragma once

// One phone's MQTT subscription, driven by the rig's own loop: libmosquitto's
// socket is watched by Asio, so a hundred phones cost a hundred sockets and
// no threads. Reconnecting is ours: on a lost connection the link tries
// again every second (so a phone is back within about a second of its
// broker) and subscribes again once connected.
//
// The session is persistent (clean session off, the same client id for the
// link's life) and subscribed at QoS 1, as a phone's would be: while the
// link alone is cut, the broker keeps the room's QoS 1 messages for it and
// hands them over when it is back. A broker restart loses them; the page's
// re-check on the restored link covers that.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace tulva::rig {

// The account a link logs in with. Our brokers refuse anonymous clients:
// phones get an account that may only subscribe to rooms, the push console
// one that may publish (scripts/broker_access.sh).
struct BrokerAccount {
  std::string user;
  std::string password;
  // Reads a file holding one line USER:PASSWORD; the error names the file
  // and what is wrong with it, never its content.
  static std::optional<BrokerAccount> read(const std::string& path, std::string& error);
};

class MqttLink : public std::enable_shared_from_this<MqttLink> {
 public:
  enum class State { connecting, connected, waiting, cut };
  static const char* stateName(State state);

  struct Callbacks {
    std::function<void(const std::string& topic, const std::string& payload)> message;
    std::function<void(State)> state;
  };

  // Without an account the link connects anonymously.
  static std::shared_ptr<MqttLink> create(boost::asio::io_context& io, std::string host, int port,
                                          const std::optional<BrokerAccount>& account,
                                          std::string clientId, std::vector<std::string> topics,
                                          Callbacks callbacks);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  void start();
  // Fault injection: drops the connection now and keeps it down until
  // restored; restoring reconnects at once.
  void setCut(bool cut);
  // Publishes at QoS 1 on a connected link; false when it is not connected.
  bool publish(const std::string& topic, const std::string& payload);
  bool isCut() const { return state_ == State::cut; }
  State state() const { return state_; }
  // Closes for good; no callback runs afterwards.
  void stop();

 private:
  MqttLink(boost::asio::io_context& io, std::string host, int port,
           const std::optional<BrokerAccount>& account, std::string clientId,
           std::vector<std::string> topics, Callbacks callbacks);
  void connect(bool first);
  void attach();
  void detach();
  void watchRead();
  void watchWrite();
  void lost();
  void scheduleReconnect();
  void tickMisc();
  void setState(State state);

  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

  boost::asio::io_context& io_;
  std::string host_;
  int port_;
  std::vector<std::string> topics_;
  Callbacks callbacks_;
  mosquitto* client_ = nullptr;
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer backoffTimer_;
  boost::asio::steady_timer miscTimer_;
  // Bumps on every attach and detach, so a wait that belongs to an earlier
  // socket is recognised and ignored (the fd changes on every reconnect).
  unsigned generation_ = 0;
  bool attached_ = false;
  bool writeWatched_ = false;
  bool stopped_ = false;
  State state_ = State::connecting;
};

}  // namespace tulva::rig
