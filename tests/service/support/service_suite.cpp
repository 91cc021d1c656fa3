#include "service_suite.h"

#include <filesystem>
#include <fstream>

namespace tulva::test {

// Statics are destroyed in reverse order, so the service ends before the broker it is connected
// to.
std::unique_ptr<Broker> ServiceSuite::broker_;
std::unique_ptr<ServiceProcess> ServiceSuite::service_;
std::unique_ptr<TempDir> ServiceSuite::assetsDir_;
std::map<std::string, std::string> ServiceSuite::sessions_;

// Started once for the whole binary, which keeps the suite quick.
void ServiceSuite::SetUpTestSuite() {
  if (service_) return;
  assetsDir_ = std::make_unique<TempDir>("tulva-assets-");
  const std::string& assets = assetsDir_->path();
  std::filesystem::create_directories(assets + "/icons");
  std::ofstream(assets + "/avatar_1.png") << "avatar";
  std::ofstream(assets + "/icons/close@3x.png") << "icon";
  broker_ = std::make_unique<Broker>();
  broker_->start();
  service_ = std::make_unique<ServiceProcess>(
      *broker_, std::vector<std::string>{"--dev", "--seed", "demo", "--assets", assets, "--ops-port",
                                         "0", "--drain-grace-ms", "500"});
  service_->start();
}

void ServiceSuite::SetUp() {
  // Tags left online by an earlier test would otherwise show up in the next one.
  for (const char* uid : {"streamer1", "streamer2"}) {
    Reply online = streamerCall("streamer/hy_tag/get_list_online", {}, uid);
    ASSERT_EQ(online.status(), 0) << online.body;
    for (const auto& tag : online.data()) endTag(tag["_id"].get<std::string>(), uid);
  }
}

std::string ServiceSuite::session(const std::string& uid) {
  // One login per uid serves the whole binary. A failed login is remembered as an empty session,
  // and later calls for that uid then go without an Authorization header.
  auto it = sessions_.find(uid);
  if (it != sessions_.end()) return it->second;
  Reply login = http().post("/dev/login", {{"uid", uid}});
  EXPECT_EQ(login.status(), 0) << login.body;
  std::string token = login.status() == 0 ? login.data()["session"].get<std::string>() : "";
  sessions_[uid] = token;
  return token;
}

std::string ServiceSuite::streamerToken(const std::string& uid) {
  // streamer2 has room 201 and any other uid gets 200, the room that watcherToken() and
  // participate() use.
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
  // The token is fetched anew for each call. For a uid not yet logged in, one call therefore makes
  // three requests: login, configuration and the endpoint itself.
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
  // Administration is authorised by the key the service was started with, not by a session.
  return http().send("POST", "/admin/" + command, encodeForm(fields),
                     "application/x-www-form-urlencoded", {{"X-Admin-Key", service_->adminKey()}});
}

std::string ServiceSuite::publish(const std::string& resourceId, const std::string& uid) {
  Reply published = streamerCall("streamer/hy_tag/post_specific", {{"ads", resourceId}}, uid);
  // EXPECT lets the test go on after a failure, so an empty id is returned instead of reading data
  // that may be absent.
  EXPECT_EQ(published.status(), 0) << published.body;
  return published.status() == 0 ? published.data()["_id"].get<std::string>() : "";
}

void ServiceSuite::endTag(const std::string& tagId, const std::string& uid) {
  Reply ended = streamerCall("streamer/hy_tag/delete_specific", {{"_id", tagId}}, uid);
  EXPECT_EQ(ended.status(), 0) << ended.body;
}

std::string ServiceSuite::saveResource(const Fields& content, const std::string& uid) {
  // The id returned here is that of the resource, to be passed to publish(), which returns the
  // different id that participate() and endTag() take.
  Reply saved = streamerCall("streamer/hy_resource/post_specific", content, uid);
  EXPECT_EQ(saved.status(), 0) << saved.body;
  return saved.status() == 0 ? saved.data()["_id"].get<std::string>() : "";
}

}  // namespace tulva::test
