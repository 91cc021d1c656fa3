#include "push_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "secure_random.h"

namespace tulva::service {

PushPublisher::PushPublisher(const std::string& broker) {
  if (broker.empty()) return;
  auto colon = broker.rfind(':');
  std::string host = colon == std::string::npos ? broker : broker.substr(0, colon);
  int port = colon == std::string::npos ? 1883 : std::stoi(broker.substr(colon + 1));

  mosquitto_lib_init();
  std::string clientId = "tulva-service-" + randomHex(4);
  client_ = mosquitto_new(clientId.c_str(), true, this);
  if (client_ == nullptr) throw std::runtime_error("cannot create the MQTT client");
  mosquitto_connect_callback_set(client_, &PushPublisher::onConnect);
  mosquitto_disconnect_callback_set(client_, &PushPublisher::onDisconnect);
  // Soon back after an outage: phones converge only once the service is.
  mosquitto_reconnect_delay_set(client_, 1, 1, false);
  // Keep queued QoS 1 messages across a broker outage instead of failing them.
  mosquitto_max_inflight_messages_set(client_, 0);
  // Connect on a thread of our own, retrying with a growing pause, so start-up
  // never waits for the broker. Once connected, libmosquitto's network thread
  // takes over and reconnects by itself after a lost connection.
  connector_ = std::thread([this, host, port, broker] {
    int pause = 1;
    while (true) {
      int rc = mosquitto_connect(client_, host.c_str(), port, 30);
      if (rc == MOSQ_ERR_SUCCESS) {
        if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
          std::cerr << "mqtt: cannot start the network thread\n";
        }
        return;
      }
      std::cerr << "mqtt: broker " << broker << " not reachable (" << mosquitto_strerror(rc)
                << "), retrying in " << pause << " s\n";
      std::unique_lock lock(mutex_);
      if (stopped_.wait_for(lock, std::chrono::seconds(pause), [this] { return stopping_; }))
        return;
      pause = std::min(pause * 2, 8);
    }
  });
}

PushPublisher::~PushPublisher() {
  if (client_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  connector_.join();
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, true);
  mosquitto_destroy(client_);
  mosquitto_lib_cleanup();
}

void PushPublisher::publish(const std::string& topic, const std::string& payload, int qos) {
  if (client_ == nullptr) return;
  int rc = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, false);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    std::cerr << "mqtt: publish failed: " << mosquitto_strerror(rc) << "\n";
  }
}

void PushPublisher::onConnected(std::function<void()> callback) {
  std::lock_guard lock(callbackMutex_);
  connectedCallback_ = std::move(callback);
}

void PushPublisher::onConnect(mosquitto*, void* self, int rc) {
  auto* publisher = static_cast<PushPublisher*>(self);
  publisher->connected_ = rc == 0;
  std::cerr << (rc == 0 ? "mqtt: connected\n" : "mqtt: connection refused\n");
  if (rc != 0) return;
  std::lock_guard lock(publisher->callbackMutex_);
  if (publisher->connectedCallback_) publisher->connectedCallback_();
}

void PushPublisher::onDisconnect(mosquitto*, void* self, int rc) {
  static_cast<PushPublisher*>(self)->connected_ = false;
  if (rc != 0) std::cerr << "mqtt: connection lost, reconnecting\n";
}

}  // namespace tulva::service
