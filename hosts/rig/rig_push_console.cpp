/*
 * Publishes hand-written messages over one MQTT link that start() creates and the destructor
 * stops. Topics come from roomTopic or phoneTopic and go to publish together with the payload;
 * process 4321 and phone 2 give tulva/rig/4321/phone/2.
 */
#include "rig_push_console.h"

#include <unistd.h>

namespace tulva::rig {

// io is kept by reference and must outlive the console.
PushConsole::PushConsole(boost::asio::io_context& io, const Services& services)
    : io_(io), services_(services) {}

PushConsole::~PushConsole() {
  if (link_) link_->stop();
}

void PushConsole::start() {
  // A publisher only: it follows no topic.
  link_ =
      MqttLink::create(io_, services_.brokerHost, services_.brokerPort, services_.consoleAccount,
                       "tulva-rig-" + std::to_string(::getpid()) + "-console", {}, {});
  link_->start();
}

std::string PushConsole::roomTopic(const std::string& roomId) {
  return "tulva/room/" + roomId;
}

std::string PushConsole::phoneTopic(int phoneId) {
  return "tulva/rig/" + std::to_string(::getpid()) + "/phone/" + std::to_string(phoneId);
}

std::optional<std::string> PushConsole::publish(const std::string& topic,
                                                const std::string& payload) {
  // Nothing is queued here: a message sent before start() or while disconnected is refused at
  // once.
  if (!link_ || link_->state() != MqttLink::State::connected) {
    return "the push console is not connected to the broker";
  }
  if (!link_->publish(topic, payload)) return "the broker refused the message";
  return std::nullopt;
}

}  // namespace tulva::rig
