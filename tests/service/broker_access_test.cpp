// Who may speak on the broker: only the service (and the rig's push console)
// publish to rooms; phones only listen, and nobody gets in anonymously.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "service_suite.h"

namespace tulva::test {
namespace {

// A client speaking MQTT 5, so the broker says why it refuses a publish
// (3.1.1 drops it without a word).
class Mqtt5Client {
 public:
  // Logs in as one of the broker's accounts.
  Mqtt5Client(const Broker& broker, const std::string& account)
      : Mqtt5Client(broker, readCredentials(broker.credentials(account))) {}
  // An empty user connects anonymously.
  Mqtt5Client(const Broker& broker, const std::pair<std::string, std::string>& login) {
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!login.first.empty()) {
      mosquitto_username_pw_set(client_, login.first.c_str(), login.second.c_str());
    }
    mosquitto_connect_v5_callback_set(client_, &Mqtt5Client::onConnect);
    mosquitto_publish_v5_callback_set(client_, &Mqtt5Client::onPublish);
    mosquitto_connect_async(client_, "127.0.0.1", broker.port(), 30);
    mosquitto_loop_start(client_);
  }
  ~Mqtt5Client() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
  }

  // The broker's answer to the connection: 0 accepted, else its reason code.
  int connack() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return connack_ >= 0; });
    return connack_;
  }
  // Publishes at QoS 1 and returns the PUBACK's reason code (0 delivered,
  // 135 not authorised), or -1 without an answer.
  int publish(const std::string& topic, const std::string& payload) {
    int mid = 0;
    mosquitto_publish_v5(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), 1, false, nullptr);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return acked_.count(mid) > 0; });
    return acked_.count(mid) > 0 ? acked_[mid] : -1;
  }

 private:
  static void onConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    auto* client = static_cast<Mqtt5Client*>(self);
    std::lock_guard lock(client->mutex_);
    client->connack_ = rc;
    client->changed_.notify_all();
  }
  static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
    auto* client = static_cast<Mqtt5Client*>(self);
    std::lock_guard lock(client->mutex_);
    client->acked_[mid] = reason;
    client->changed_.notify_all();
  }

  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  int connack_ = -1;
  std::map<int, int> acked_;
};

using BrokerAccess = ServiceSuite;

TEST_F(BrokerAccess, OnlyKnownAccountsGetIn) {
  const std::string phonePassword = readCredentials(broker().credentials("phone")).second;
  const struct {
    const char* what;
    std::pair<std::string, std::string> login;
  } refused[] = {
      {"anonymous", {"", ""}},
      {"a known user with a wrong password", {"tulva-phone", phonePassword + "x"}},
      {"an unknown user with a known password", {"tulva-admin", phonePassword}},
  };
  for (const auto& c : refused) {
    const int reason = Mqtt5Client(broker(), c.login).connack();
    EXPECT_TRUE(reason == MQTT_RC_NOT_AUTHORIZED || reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD)
        << c.what << ": " << reason;
  }
  for (const char* account : {"service", "console", "phone", "monitor"}) {
    EXPECT_EQ(Mqtt5Client(broker(), account).connack(), 0) << account;
  }
}

TEST_F(BrokerAccess, EachAccountPublishesOnlyWhereItSpeaks) {
  const struct {
    const char* account;
    const char* topic;
    bool taken;
  } cases[] = {
      {"phone", "tulva/room/200", false},        {"phone", "tulva/rig/1/phone/1", false},
      {"phone", "tulva/elsewhere", false},       {"monitor", "tulva/room/200", false},
      {"service", "tulva/rig/1/phone/1", false}, {"service", "tulva/room/999", true},
      {"console", "tulva/room/999", true},       {"console", "tulva/rig/1/phone/1", true},
  };
  for (const auto& c : cases) {
    Mqtt5Client client(broker(), c.account);
    ASSERT_EQ(client.connack(), 0) << c.account;
    // A message no client of the room would act on. A taken message nobody
    // follows is answered "no matching subscribers".
    const int reason = client.publish(c.topic, R"({"type":"probe"})");
    if (c.taken) {
      EXPECT_TRUE(reason == 0 || reason == MQTT_RC_NO_MATCHING_SUBSCRIBERS)
          << c.account << " on " << c.topic << ": " << reason;
    } else {
      EXPECT_EQ(reason, MQTT_RC_NOT_AUTHORIZED) << c.account << " on " << c.topic;
    }
  }
}

// The attack: a phone announces the end of a running vote with winners of
// its choosing. The broker refuses it, no phone of the room hears it, and
// the room goes on: the next real count still reaches the phones.
TEST_F(BrokerAccess, APhoneCannotEndTheRoomsVoteOrNameWinners) {
  const std::string tagId = publish(resource("vote"));
  PushSubscriber phone(broker(), "tulva/room/200", "phone");
  Mqtt5Client attacker(broker(), "phone");
  ASSERT_EQ(attacker.connack(), 0);

  const json fake = {{"type", "hy_RemoveStreamerTag"},
                     {"msg",
                      {{"_id", tagId},
                       {"t", 1},
                       {"isDeleted", true},
                       {"winner", json::array({{{"nickname", "attacker"}, {"avatar", ""}}})}}}};
  EXPECT_EQ(attacker.publish("tulva/room/200", fake.dump()), MQTT_RC_NOT_AUTHORIZED);

  Reply voted = participate("watcher1", tagId, {{"optionIdx", "1"}});
  ASSERT_EQ(voted.status(), 0) << voted.body;
  auto sync = phone.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == tagId;
  });
  ASSERT_TRUE(sync) << "the service's own pushes still reach the phones";
  for (const json& m : phone.messages()) {
    EXPECT_NE(m.value("type", ""), "hy_RemoveStreamerTag") << m.dump();
  }
  Reply list = http().post("/api/v2/hy_streamer_tag/get_list?streamer_id=streamer1", {});
  ASSERT_EQ(list.status(), 0) << list.body;
  EXPECT_EQ(list.data()["cdn"].size(), 1u) << "the vote still runs";
  endTag(tagId);
}

}  // namespace
}  // namespace tulva::test
