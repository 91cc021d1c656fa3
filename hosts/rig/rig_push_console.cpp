#include "rig_push_console.h"

#include <unistd.h>

#include "form_encoding.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "http_client.h"

namespace tulva::rig {

PushConsole::PushConsole(boost::asio::io_context& io, const Services& services)
    : io_(io), services_(services) {}

PushConsole::~PushConsole() {
  *alive_ = false;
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
  if (!link_ || link_->state() != MqttLink::State::connected) {
    return "the push console is not connected to the broker";
  }
  if (!link_->publish(topic, payload)) return "the broker refused the message";
  return std::nullopt;
}

void PushConsole::roomTag(const std::string& streamerUid,
                          std::function<void(nlohmann::json tag)> done) {
  HttpCall list;
  list.method = "POST";
  list.url = services_.root + "api/v2/hy_streamer_tag/get_list";
  list.body = encodeFields(nlohmann::ordered_json{{"streamer_id", streamerUid}});
  list.headers["Content-Type"] = "application/x-www-form-urlencoded";
  httpCall(io_, std::move(list),
           [this, alive = alive_, done = std::move(done)](HttpOutcome outcome) {
             if (!*alive) return;
             const nlohmann::json envelope =
                 outcome.transferred ? toTable(nlohmann::json(outcome.body)) : nlohmann::json();
             const nlohmann::json* data =
                 rec::isSuccess(envelope) ? rec::object(envelope, "data") : nullptr;
             const nlohmann::json* cdn = data != nullptr ? rec::list(*data, "cdn") : nullptr;
             if (cdn == nullptr || cdn->empty() || !cdn->back().is_string()) return done(nullptr);
             HttpCall document;
             document.url = cdn->back().get<std::string>();
             httpCall(io_, std::move(document), [alive, done](HttpOutcome fetched) {
               if (!*alive) return;
               const nlohmann::json tag = fetched.transferred && fetched.status == 200
                                              ? toTable(nlohmann::json(fetched.body))
                                              : nlohmann::json();
               done(tag.is_object() ? tag : nlohmann::json());
             });
           });
}

}  // namespace tulva::rig
