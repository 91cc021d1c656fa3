#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

namespace tulva::service {

// Publishes the room push messages. The connection is kept off the HTTP loop
// and comes back by itself (tried every second), so HTTP keeps serving while the broker is
// away; a QoS 1 message published meanwhile waits in the client's queue. What the broker held for
// phones may be gone after an outage: onConnected tells the service to send the rooms' state
// again.
class PushPublisher {
 public:
  // `broker` is HOST:PORT; an empty text disables publishing.
  explicit PushPublisher(const std::string& broker);
  ~PushPublisher();
  PushPublisher(const PushPublisher&) = delete;
  PushPublisher& operator=(const PushPublisher&) = delete;

  void publish(const std::string& topic, const std::string& payload, int qos);
  bool connected() const { return connected_.load(); }
  // Called on the client's own thread at every connection to the broker,
  // the first and each one after a loss; keep it short (post to a loop).
  // Null stops the calls; a call in progress finishes first.
  void onConnected(std::function<void()> callback);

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
  std::mutex callbackMutex_;
  std::function<void()> connectedCallback_;
};

}  // namespace tulva::service
