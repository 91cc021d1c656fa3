#include "mqtt_link.h"

#include <mosquitto.h>

#include <boost/asio/post.hpp>
#include <fstream>

namespace tulva::rig {

namespace {
// Short, so a phone converges soon after its broker is back; the tries are
// cheap on loopback.
constexpr std::chrono::seconds kRetryAfter{1};

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
  ~LibraryInit() { mosquitto_lib_cleanup(); }
};
// The function-local static initialises the library once, when the first link is built, and cleans
// it up at process exit, however many links come and go.
void ensureLibrary() {
  static LibraryInit init;
}
}  // namespace

const char* MqttLink::stateName(State state) {
  switch (state) {
    case State::connecting:
      return "connecting";
    case State::connected:
      return "connected";
    case State::waiting:
      return "waiting";
    case State::cut:
      return "cut";
  }
  return "connecting";
}

std::optional<BrokerAccount> BrokerAccount::read(const std::string& path, std::string& error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "cannot read the broker account in " + path;
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
    error = "the broker account in " + path + " is not USER:PASSWORD";
    return std::nullopt;
  }
  return BrokerAccount{line.substr(0, colon), line.substr(colon + 1)};
}

std::shared_ptr<MqttLink> MqttLink::create(boost::asio::io_context& io, std::string host, int port,
                                           const std::optional<BrokerAccount>& account,
                                           std::string clientId, std::vector<std::string> topics,
                                           Callbacks callbacks) {
  return std::shared_ptr<MqttLink>(new MqttLink(io, std::move(host), port, account,
                                                std::move(clientId), std::move(topics),
                                                std::move(callbacks)));
}

MqttLink::MqttLink(boost::asio::io_context& io, std::string host, int port,
                   const std::optional<BrokerAccount>& account, std::string clientId,
                   std::vector<std::string> topics, Callbacks callbacks)
    : io_(io),
      host_(std::move(host)),
      port_(port),
      topics_(std::move(topics)),
      callbacks_(std::move(callbacks)),
      socket_(io),
      backoffTimer_(io),
      miscTimer_(io) {
  ensureLibrary();
  client_ = mosquitto_new(clientId.c_str(), /*clean_session=*/false, this);
  if (client_ != nullptr) {
    mosquitto_connect_callback_set(client_, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttLink::onDisconnect);
    mosquitto_message_callback_set(client_, &MqttLink::onMessage);
    if (account)
      mosquitto_username_pw_set(client_, account->user.c_str(), account->password.c_str());
  }
}

MqttLink::~MqttLink() {
  stop();
  if (client_ != nullptr) mosquitto_destroy(client_);
}

void MqttLink::stop() {
  // The destructor calls stop again after an explicit stop, so a second call must do nothing.
  if (stopped_) return;
  stopped_ = true;
  // Dropped before the disconnect below, so nothing that libmosquitto calls on the way out reaches
  // the owner.
  callbacks_ = {};
  backoffTimer_.cancel();
  miscTimer_.cancel();
  if (state_ == State::connected) {
    // The session outlives the connection: without its subscription the
    // broker keeps nothing for a phone that is gone for good.
    for (const std::string& topic : topics_) mosquitto_unsubscribe(client_, nullptr, topic.c_str());
    mosquitto_disconnect(client_);
    // No write wait will run after this, so the queued unsubscribe and disconnect packets are
    // pushed out here, before detach.
    mosquitto_loop_write(client_, 1);
  }
  detach();
}

void MqttLink::start() {
  // Without a client there is nothing to retry: the link reports waiting and neither timer is
  // started.
  if (client_ == nullptr) return setState(State::waiting);
  connect(true);
  tickMisc();
}

void MqttLink::setState(State state) {
  // Only real changes are reported. A new link already is in connecting, so its first connect
  // makes no state callback.
  if (state == state_) return;
  state_ = state;
  if (callbacks_.state) callbacks_.state(state);
}

void MqttLink::connect(bool first) {
  if (stopped_ || state_ == State::cut) return;
  setState(State::connecting);
  // The first call hands libmosquitto the host, port and a 20-second keepalive; reconnects reuse
  // them, even if the first attempt failed.
  const int rc = first ? mosquitto_connect_async(client_, host_.c_str(), port_, 20)
                       : mosquitto_reconnect_async(client_);
  // An error code with a socket still open is not treated as a loss; the waits set up by attach
  // find out how that connect ends.
  if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(client_) < 0) {
    lost();
    return;
  }
  attach();
}

void MqttLink::attach() {
  const int fd = mosquitto_socket(client_);
  if (fd < 0) return lost();
  detach();
  boost::system::error_code ec;
  socket_.assign(fd, ec);
  if (ec) return lost();
  attached_ = true;
  ++generation_;
  watchRead();
  // A connect in progress completes when the socket becomes writable.
  watchWrite();
}

void MqttLink::detach() {
  if (!attached_) return;
  attached_ = false;
  writeWatched_ = false;
  // A wait may already have completed and be queued when cancel is called, so it arrives without
  // an error. The changed generation is what stops it from touching the next socket.
  ++generation_;
  boost::system::error_code ec;
  socket_.cancel(ec);
  // libmosquitto owns the fd: hand it back instead of closing it.
  socket_.release();
}

void MqttLink::watchRead() {
  std::weak_ptr<MqttLink> weak = weak_from_this();
  const unsigned generation = generation_;
  socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                     [weak, generation](boost::system::error_code ec) {
                       auto self = weak.lock();
                       if (!self || ec || self->stopped_ || generation != self->generation_) return;
                       if (mosquitto_loop_read(self->client_, 1) != MOSQ_ERR_SUCCESS) {
                         return self->lost();
                       }
                       // loop_read can run onConnect, whose state callback may cut or stop the
                       // link. The socket is then detached, and waiting on it again would be
                       // wrong.
                       if (generation != self->generation_) return;
                       self->watchRead();
                       if (mosquitto_want_write(self->client_)) self->watchWrite();
                     });
}

void MqttLink::watchWrite() {
  // At most one write wait is pending per socket, so callers may ask for one whenever they have
  // queued something.
  if (writeWatched_) return;
  writeWatched_ = true;
  std::weak_ptr<MqttLink> weak = weak_from_this();
  const unsigned generation = generation_;
  socket_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                     [weak, generation](boost::system::error_code ec) {
                       auto self = weak.lock();
                       // Checked before the flag is cleared: after a reconnect, writeWatched_
                       // belongs to the new socket's wait.
                       if (!self || generation != self->generation_) return;
                       self->writeWatched_ = false;
                       if (ec || self->stopped_) return;
                       if (mosquitto_loop_write(self->client_, 1) != MOSQ_ERR_SUCCESS) {
                         return self->lost();
                       }
                       if (generation == self->generation_ && mosquitto_want_write(self->client_)) {
                         self->watchWrite();
                       }
                     });
}

void MqttLink::lost() {
  detach();
  // The socket is given back in any case, but a stopped or cut link must not start retrying.
  if (stopped_ || state_ == State::cut) return;
  setState(State::waiting);
  scheduleReconnect();
}

void MqttLink::scheduleReconnect() {
  // Setting a new expiry cancels the wait already pending, so repeated losses leave one retry
  // armed.
  backoffTimer_.expires_after(kRetryAfter);
  std::weak_ptr<MqttLink> weak = weak_from_this();
  backoffTimer_.async_wait([weak](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self || ec || self->stopped_) return;
    self->connect(false);
  });
}

void MqttLink::tickMisc() {
  miscTimer_.expires_after(std::chrono::seconds(1));
  std::weak_ptr<MqttLink> weak = weak_from_this();
  miscTimer_.async_wait([weak](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self || ec || self->stopped_) return;
    // The timer keeps ticking while there is no socket, so a reconnected link gets its upkeep
    // without restarting it.
    if (self->attached_) {
      // Keepalive pings are sent from here; a dead connection shows up too.
      mosquitto_loop_misc(self->client_);
      if (mosquitto_want_write(self->client_)) self->watchWrite();
    }
    self->tickMisc();
  });
}

void MqttLink::setCut(bool cut) {
  if (stopped_ || cut == (state_ == State::cut)) return;
  if (cut) {
    // A retry left armed would otherwise fire during the cut. One that is already queued is
    // stopped by the state check in connect.
    backoffTimer_.cancel();
    detach();
    mosquitto_disconnect(client_);
    // onDisconnect posts its work, so by the time that runs the state is cut and no reconnect
    // follows.
    setState(State::cut);
    return;
  }
  // The cut state has to be left first, because connect returns at once while it holds.
  setState(State::waiting);
  connect(false);
}

bool MqttLink::publish(const std::string& topic, const std::string& payload) {
  if (stopped_ || state_ != State::connected) return false;
  const int rc = mosquitto_publish(client_, nullptr, topic.c_str(),
                                   static_cast<int>(payload.size()), payload.data(), 1, false);
  // Success means that libmosquitto accepted the message; the broker's acknowledgement comes later
  // and is not reported.
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (attached_) watchWrite();
  return true;
}

void MqttLink::onConnect(mosquitto* client, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0) return;  // refused: the disconnect path retries
  // QoS 1: the service publishes at QoS 1, so the persistent session keeps
  // what arrives while this link alone is down.
  for (const std::string& topic : link->topics_)
    mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
  link->setState(State::connected);
  if (link->attached_) link->watchWrite();
}

void MqttLink::onDisconnect(mosquitto*, void* self, int) {
  auto* link = static_cast<MqttLink*>(self);
  // Runs inside loop_read/loop_write or mosquitto_disconnect: defer the
  // reconnect so libmosquitto finishes its own bookkeeping first.
  std::weak_ptr<MqttLink> weak = link->weak_from_this();
  boost::asio::post(link->io_, [weak] {
    auto strong = weak.lock();
    if (!strong || strong->stopped_ || strong->state_ == State::cut) return;
    // When a failed loop call has already gone through lost, the state is waiting, so one broken
    // connection does not start the retry delay twice.
    if (strong->state_ != State::waiting) strong->lost();
  });
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<MqttLink*>(self);
  std::string topic = message->topic != nullptr ? message->topic : "";
  // Copied by length, because libmosquitto frees the message after the callback and a payload may
  // contain zero bytes.
  std::string payload(static_cast<const char*>(message->payload),
                      static_cast<size_t>(std::max(0, message->payloadlen)));
  std::weak_ptr<MqttLink> weak = link->weak_from_this();
  // Off libmosquitto's stack before the page sees it.
  boost::asio::post(link->io_, [weak, topic = std::move(topic), payload = std::move(payload)] {
    auto strong = weak.lock();
    if (!strong || strong->stopped_ || !strong->callbacks_.message) return;
    strong->callbacks_.message(topic, payload);
  });
}

}  // namespace tulva::rig
