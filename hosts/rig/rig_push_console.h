#pragma once

// The rig's push console: messages a developer writes or picks, published
// through the broker the service publishes to, either on the room's topic
// (every phone in the room hears it) or on one drawn phone's own topic
// (only that phone hears it).

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mqtt_link.h"
#include "rig_phone.h"

namespace tulva::rig {

class PushConsole {
 public:
  PushConsole(boost::asio::io_context& io, const Services& services);
  ~PushConsole();
  PushConsole(const PushConsole&) = delete;
  PushConsole& operator=(const PushConsole&) = delete;

  void start();

  // The service's topic of a room, and the topic only one phone of this rig
  // follows (the process id keeps two rigs on one broker apart).
  static std::string roomTopic(const std::string& roomId);
  static std::string phoneTopic(int phoneId);

  // Why the message could not be published, or nothing once it is handed
  // to the broker.
  std::optional<std::string> publish(const std::string& topic, const std::string& payload);

 private:
  boost::asio::io_context& io_;
  Services services_;
  std::shared_ptr<MqttLink> link_;
};

}  // namespace tulva::rig
