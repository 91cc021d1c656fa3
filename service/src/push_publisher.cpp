#include "push_publisher.h"

#include <mosquitto.h>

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
  mosquitto_reconnect_delay_set(client_, 1, 8, true);
  // Keep queued QoS 1 messages across a broker outage instead of failing them.
  mosquitto_max_inflight_messages_set(client_, 0);
  int rc = mosquitto_connect_async(client_, host.c_str(), port, 30);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::cerr << "mqtt: broker " << broker << " not reachable yet (" << mosquitto_strerror(rc)
              << "), retrying in the background\n";
  }
  if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("cannot start the MQTT network thread");
  }
  if (rc != MOSQ_ERR_SUCCESS) mosquitto_reconnect_async(client_);
}

PushPublisher::~PushPublisher() {
  if (client_ == nullptr) return;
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

void PushPublisher::onConnect(mosquitto*, void* self, int rc) {
  auto* publisher = static_cast<PushPublisher*>(self);
  publisher->connected_ = rc == 0;
  std::cerr << (rc == 0 ? "mqtt: connected\n" : "mqtt: connection refused\n");
}

void PushPublisher::onDisconnect(mosquitto*, void* self, int rc) {
  static_cast<PushPublisher*>(self)->connected_ = false;
  if (rc != 0) std::cerr << "mqtt: connection lost, reconnecting\n";
}

}  // namespace tulva::service
