#include "service_suite.h"

namespace tulva::test {

Broker* ServiceSuite::broker_ = nullptr;
ServiceProcess* ServiceSuite::service_ = nullptr;
std::map<std::string, std::string>* ServiceSuite::sessions_ = nullptr;

void ServiceSuite::SetUpTestSuite() {
  if (service_ != nullptr) return;
  broker_ = new Broker();
  broker_->start();
  service_ = new ServiceProcess(broker_->address(), {"--dev", "--seed", "demo"});
  service_->start();
  sessions_ = new std::map<std::string, std::string>();
}

void ServiceSuite::TearDownTestSuite() {
  // Kept for the whole binary: starting the pair once keeps the suite quick.
}

void ServiceSuite::SetUp() {
  for (const char* uid : {"streamer1", "streamer2"}) {
    Reply online = streamerCall("streamer/hy_tag/get_list_online", {}, uid);
    ASSERT_EQ(online.status(), 0) << online.body;
    for (const auto& tag : online.data()) endTag(tag["_id"].get<std::string>(), uid);
  }
}

std::string ServiceSuite::session(const std::string& uid) {
  auto it = sessions_->find(uid);
  if (it != sessions_->end()) return it->second;
  Reply login = http().post("/dev/login", {{"uid", uid}});
  EXPECT_EQ(login.status(), 0) << login.body;
  std::string token = login.status() == 0 ? login.data()["session"].get<std::string>() : "";
  (*sessions_)[uid] = token;
  return token;
}

std::string ServiceSuite::streamerToken(const std::string& uid) {
  std::string room = uid == "streamer2" ? "201" : "200";
  Reply config = http().post("/api/streamer/hy_config",
                             {{"platformId", "100"}, {"uid", uid}, {"roomId", room}}, session(uid));
  EXPECT_EQ(config.status(), 0) << config.body;
  return config.status() == 0 ? config.data()["streamerToken"].get<std::string>() : "";
}

std::string ServiceSuite::watcherToken(const std::string& uid) {
  Reply info = http().post("/api/v2/get_watcher_info",
                           {{"platformId", "100"}, {"roomId", "200"}, {"uid", uid}}, session(uid));
  EXPECT_EQ(info.status(), 0) << info.body;
  return info.status() == 0 ? info.data()["watcherToken"].get<std::string>() : "";
}

Reply ServiceSuite::streamerCall(const std::string& endpoint, Fields fields,
                                 const std::string& uid) {
  fields.insert(fields.begin(), {"streamer_token", streamerToken(uid)});
  return http().post("/api/" + endpoint, fields, session(uid));
}

Reply ServiceSuite::watcherCall(const std::string& endpoint, Fields fields,
                                const std::string& uid) {
  return http().post("/api/" + endpoint, fields, session(uid));
}

Reply ServiceSuite::participate(const std::string& uid, const std::string& tagId, Fields extra) {
  Fields form = {{"_id", tagId}, {"platformId", "100"}, {"roomId", "200"}, {"uid", uid}};
  form.insert(form.end(), extra.begin(), extra.end());
  return http().post("/api/v2/hy_streamer_tag/post_participate", form, session(uid));
}

Reply ServiceSuite::admin(const std::string& command, const Fields& fields) {
  return http().send("POST", "/admin/" + command, encodeForm(fields),
                     "application/x-www-form-urlencoded", {{"X-Admin-Key", service_->adminKey()}});
}

std::string ServiceSuite::publish(const std::string& resourceId, const std::string& uid) {
  Reply published = streamerCall("streamer/hy_tag/post_specific", {{"ads", resourceId}}, uid);
  EXPECT_EQ(published.status(), 0) << published.body;
  return published.status() == 0 ? published.data()["_id"].get<std::string>() : "";
}

void ServiceSuite::endTag(const std::string& tagId, const std::string& uid) {
  Reply ended = streamerCall("streamer/hy_tag/delete_specific", {{"_id", tagId}}, uid);
  EXPECT_EQ(ended.status(), 0) << ended.body;
}

std::string ServiceSuite::saveResource(const Fields& content, const std::string& uid) {
  Reply saved = streamerCall("streamer/hy_resource/post_specific", content, uid);
  EXPECT_EQ(saved.status(), 0) << saved.body;
  return saved.status() == 0 ? saved.data()["_id"].get<std::string>() : "";
}

}  // namespace tulva::test
