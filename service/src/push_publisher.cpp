#include "push_publisher.h"

#include <mosquitto.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "secure_random.h"

namespace tulva::service {

namespace {
// Phones converge only once the service is back with its broker: try often.
constexpr std::chrono::seconds kRetryAfter{1};
constexpr int kKeepAliveSeconds = 30;
}  // namespace

std::optional<BrokerCredentials> BrokerCredentials::read(const std::string& path,
                                                         std::string& error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "cannot read the broker credentials in " + path;
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
    error = "the broker credentials in " + path + " are not USER:PASSWORD";
    return std::nullopt;
  }
  return BrokerCredentials{line.substr(0, colon), line.substr(colon + 1)};
}

PushPublisher::PushPublisher(boost::asio::io_context& io, const std::string& broker,
                             const std::optional<BrokerCredentials>& credentials)
    : io_(io), socket_(io), retryTimer_(io), miscTimer_(io) {
  if (broker.empty()) return;
  auto colon = broker.rfind(':');
  host_ = colon == std::string::npos ? broker : broker.substr(0, colon);
  port_ = colon == std::string::npos ? 1883 : std::stoi(broker.substr(colon + 1));

  mosquitto_lib_init();
  std::string clientId = "tulva-service-" + randomHex(4);
  client_ = mosquitto_new(clientId.c_str(), true, this);
  if (client_ == nullptr) throw std::runtime_error("cannot create the MQTT client");
  if (credentials) {
    mosquitto_username_pw_set(client_, credentials->user.c_str(), credentials->password.c_str());
  }
  mosquitto_connect_callback_set(client_, &PushPublisher::onConnect);
  mosquitto_disconnect_callback_set(client_, &PushPublisher::onDisconnect);
  mosquitto_publish_callback_set(client_, &PushPublisher::onPublish);
  // Keep queued QoS 1 messages across a broker outage instead of failing them.
  mosquitto_max_inflight_messages_set(client_, 0);
  // Connecting starts from the loop, so the constructor never waits for the broker.
  boost::asio::post(io_, [this] { connect(); });
  tickMisc();
}

PushPublisher::~PushPublisher() {
  if (client_ == nullptr) return;
  stopping_ = true;
  retryTimer_.cancel();
  miscTimer_.cancel();
  if (connected_) {
    mosquitto_disconnect(client_);
    mosquitto_loop_write(client_, 1);
  }
  detach();
  mosquitto_destroy(client_);
  mosquitto_lib_cleanup();
}

void PushPublisher::publish(const std::string& topic, const std::string& payload, int qos) {
  if (client_ == nullptr) return;
  int mid = 0;
  int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, false);
  // A QoS 1 message published while the broker is away waits in the client's queue.
  const bool taken = rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_NO_CONN && qos > 0);
  if (!taken) {
    ++failures_;
    if (rc != MOSQ_ERR_NO_CONN)
      std::cerr << "mqtt: publish failed: " << mosquitto_strerror(rc) << "\n";
  } else if (qos > 0) {
    ++publishedQos1_;
    unacknowledged_.emplace(mid, std::chrono::steady_clock::now());
  } else {
    ++publishedQos0_;
  }
  // What the socket did not take at once goes when it is writable.
  if (attached_ && mosquitto_want_write(client_)) watchWrite();
}

std::optional<std::chrono::steady_clock::time_point> PushPublisher::oldestUnacknowledged() const {
  std::optional<std::chrono::steady_clock::time_point> oldest;
  for (const auto& [mid, published] : unacknowledged_) {
    if (!oldest || published < *oldest) oldest = published;
  }
  return oldest;
}

void PushPublisher::connect() {
  if (stopping_) return;
  const int rc = firstConnect_
                     ? mosquitto_connect_async(client_, host_.c_str(), port_, kKeepAliveSeconds)
                     : mosquitto_reconnect_async(client_);
  if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client_) < 0) {
    if (!reportedUnreachable_) {
      std::cerr << "mqtt: broker " << host_ << ":" << port_ << " not reachable ("
                << mosquitto_strerror(rc) << "), retrying every second\n";
      reportedUnreachable_ = true;
    }
    return lost();
  }
  firstConnect_ = false;
  attach();
}

void PushPublisher::attach() {
  detach();
  boost::system::error_code ec;
  socket_.assign(mosquitto_socket(client_), ec);
  if (ec) return lost();
  attached_ = true;
  ++generation_;
  watchRead();
  // A connect in progress completes when the socket becomes writable.
  watchWrite();
}

void PushPublisher::detach() {
  if (!attached_) return;
  attached_ = false;
  writeWatched_ = false;
  ++generation_;
  boost::system::error_code ec;
  socket_.cancel(ec);
  // libmosquitto owns the fd: hand it back instead of closing it.
  socket_.release();
}

void PushPublisher::watchRead() {
  const unsigned generation = generation_;
  socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                     [this, generation](boost::system::error_code ec) {
                       if (ec || stopping_ || generation != generation_) return;
                       if (mosquitto_loop_read(client_, 1) != MOSQ_ERR_SUCCESS) return lost();
                       if (generation != generation_) return;
                       watchRead();
                       if (mosquitto_want_write(client_)) watchWrite();
                     });
}

void PushPublisher::watchWrite() {
  if (writeWatched_) return;
  writeWatched_ = true;
  const unsigned generation = generation_;
  socket_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                     [this, generation](boost::system::error_code ec) {
                       if (generation != generation_) return;
                       writeWatched_ = false;
                       if (ec || stopping_) return;
                       if (mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS) return lost();
                       if (generation == generation_ && mosquitto_want_write(client_)) {
                         watchWrite();
                       }
                     });
}

void PushPublisher::lost() {
  detach();
  if (connected_) std::cerr << "mqtt: connection lost, reconnecting\n";
  connected_ = false;
  if (stopping_) return;
  retryTimer_.expires_after(kRetryAfter);
  retryTimer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) connect();
  });
}

void PushPublisher::tickMisc() {
  miscTimer_.expires_after(std::chrono::seconds(1));
  miscTimer_.async_wait([this](boost::system::error_code ec) {
    if (ec || stopping_) return;
    if (attached_) {
      // Keepalive pings go from here; a dead connection shows up too.
      mosquitto_loop_misc(client_);
      if (mosquitto_want_write(client_)) watchWrite();
    }
    tickMisc();
  });
}

void PushPublisher::onConnect(mosquitto*, void* self, int rc) {
  auto* publisher = static_cast<PushPublisher*>(self);
  if (rc != 0) {
    // The reason (bad credentials, not authorised), never the credentials.
    std::cerr << "mqtt: connection refused: " << mosquitto_connack_string(rc) << "\n";
    return;  // the broker closes the connection; the disconnect path retries
  }
  publisher->connected_ = true;
  publisher->reportedUnreachable_ = false;
  ++publisher->connects_;
  std::cerr << "mqtt: connected\n";
  // Off libmosquitto's stack: the callback publishes.
  boost::asio::post(publisher->io_, [publisher] {
    if (publisher->connected_ && publisher->connectedCallback_) publisher->connectedCallback_();
  });
}

// For QoS 1, once the broker acknowledged the message; runs inside loop_read.
void PushPublisher::onPublish(mosquitto*, void* self, int mid) {
  static_cast<PushPublisher*>(self)->unacknowledged_.erase(mid);
}

void PushPublisher::onDisconnect(mosquitto*, void* self, int) {
  auto* publisher = static_cast<PushPublisher*>(self);
  // Runs inside loop_read/loop_write or mosquitto_disconnect: reconnect once
  // libmosquitto has finished its own bookkeeping.
  boost::asio::post(publisher->io_, [publisher] {
    if (!publisher->stopping_ && publisher->attached_) publisher->lost();
  });
}

}  // namespace tulva::service
