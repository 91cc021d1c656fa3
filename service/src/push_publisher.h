#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

namespace tulva::service {

// Publishes the room push messages. The connection is kept off the HTTP loop
// and comes back by itself, so HTTP keeps serving while the broker is away; a QoS 0 message
// published meanwhile is dropped (the next snapshot replaces it) and a QoS 1 message waits in the
// client's queue.
class PushPublisher {
 public:
  // `broker` is HOST:PORT; an empty text disables publishing.
  explicit PushPublisher(const std::string& broker);
  ~PushPublisher();
  PushPublisher(const PushPublisher&) = delete;
  PushPublisher& operator=(const PushPublisher&) = delete;

  void publish(const std::string& topic, const std::string& payload, int qos);
  bool connected() const { return connected_.load(); }

  static std::string roomTopic(const std::string& roomId) { return "tulva/room/" + roomId; }

 private:
  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);

  mosquitto* client_ = nullptr;
  std::atomic<bool> connected_{false};
  std::thread connector_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace tulva::service
