// Who may ask what: sessions, the uid claim in forms, and the development login.
#include "service_suite.h"

namespace tulva::test {
namespace {

// The fixture adds nothing of its own; it gives these tests their group name and the suite's
// running service, clients and logins.
class Identity : public ServiceSuite {};

// The form claims watcher1 in all cases and only the session changes, so the status depends on the
// session alone.
TEST_F(Identity, AFormUidMustBeTheSessionsUser) {
  struct Case {
    const char* name;
    std::string session;
    int status;
  };
  std::vector<Case> cases = {
      {"no session", "", 401},
      {"another user's session", session("watcher2"), 403},
      {"an unknown session", "0123456789abcdef", 401},
      {"the user's own session", session("watcher1"), 0},
  };
  for (const auto& c : cases) {
    Reply reply =
        http().post("/api/v2/get_watcher_info",
                    {{"platformId", "100"}, {"roomId", "200"}, {"uid", "watcher1"}}, c.session);
    // A refusal still travels as HTTP 200; the outcome is the status inside the reply's envelope.
    // The same holds wherever these tests read status() instead of http.
    EXPECT_EQ(reply.http, 200) << c.name;
    EXPECT_EQ(reply.status(), c.status) << c.name << ": " << reply.body;
  }
}

TEST_F(Identity, WatcherInformationCarriesTheWatchersOwnData) {
  Reply info = http().post("/api/v2/get_watcher_info",
                           {{"platformId", "100"}, {"roomId", "200"}, {"uid", "watcher3"}},
                           session("watcher3"));
  ASSERT_EQ(info.status(), 0) << info.body;
  const json& data = info.data();
  EXPECT_EQ(data["streamer_id"], "streamer1");
  EXPECT_EQ(data["isFollowed"], 2);  // watcher3 does not follow
  EXPECT_EQ(data["nickname"], "团子");
  EXPECT_TRUE(data["platformLevel"].is_number());
  EXPECT_TRUE(data["roomLevel"].is_number());
  // ASSERT comes first because get<std::string>() throws when the value is not a string.
  ASSERT_TRUE(data["watcherToken"].is_string());
  EXPECT_GE(data["watcherToken"].get<std::string>().size(), 32u);

  // Each reopened overlay gets its own token; the earlier ones keep working.
  std::string again = watcherToken("watcher3");
  // A second request must not return the first token again, or the loop below would try one token
  // twice.
  EXPECT_NE(again, data["watcherToken"].get<std::string>());
  for (const std::string& token : {again, data["watcherToken"].get<std::string>()}) {
    Reply view = http().post("/api/v2/hy_streamer_tag/get_interaction_result",
                             {{"_id", "none"}, {"watcher_token", token}}, session("watcher3"));
    // The 404 is the proof that the token was accepted: a forged token is answered with 403, so
    // getting as far as the missing tag "none" means the token check was passed.
    EXPECT_EQ(view.status(), 404) << "a valid token reaches the tag lookup: " << view.body;
  }
}

// Leaving out the uid is what makes a watcher anonymous. A form that names a uid without a session
// is refused with 401 instead.
TEST_F(Identity, AnonymousWatchersLearnTheRoomButGetNoToken) {
  Reply info = http().post("/api/v2/get_watcher_info", {{"platformId", "100"}, {"roomId", "200"}});
  ASSERT_EQ(info.status(), 0) << info.body;
  EXPECT_EQ(info.data()["streamer_id"], "streamer1");
  // The key must be absent, not present with an empty or null value.
  EXPECT_FALSE(info.data().contains("watcherToken"));

  Reply unknownRoom =
      http().post("/api/v2/get_watcher_info", {{"platformId", "100"}, {"roomId", "999"}});
  EXPECT_EQ(unknownRoom.status(), 404);
}

// Token and session have to belong together. The second call pairs a real token with another
// watcher's session, the third pairs the right session with a made-up token, and both get 403; the
// first call shows that the tag itself can be read.
TEST_F(Identity, AWatcherTokenWorksOnlyWithItsOwnersSession) {
  std::string token = watcherToken("watcher1");
  std::string tag = publish(resource("vote"));
  Reply own = http().post("/api/v2/hy_streamer_tag/get_specific",
                          {{"_id", tag}, {"watcher_token", token}}, session("watcher1"));
  EXPECT_EQ(own.status(), 0) << own.body;
  Reply stolen = http().post("/api/v2/hy_streamer_tag/get_specific",
                             {{"_id", tag}, {"watcher_token", token}}, session("watcher2"));
  EXPECT_EQ(stolen.status(), 403) << stolen.body;
  Reply forged = http().post("/api/v2/hy_streamer_tag/get_specific",
                             {{"_id", tag}, {"watcher_token", "forged"}}, session("watcher1"));
  EXPECT_EQ(forged.status(), 403) << forged.body;
}

TEST_F(Identity, StreamerConfigurationNeedsTheRoomsOwnStreamer) {
  Reply config = http().post("/api/streamer/hy_config",
                             {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}},
                             session("streamer1"));
  // The rest reads deep into the configuration, so the test stops here if the call was refused.
  ASSERT_EQ(config.status(), 0) << config.body;
  const json& data = config.data();
  EXPECT_EQ(data["isNeedAudit"], 1);
  EXPECT_EQ(data["payCurrency"]["mark"], 1);
  // The sizes are asserted before the elements are read by index, since reading past the end of a
  // constant JSON array is undefined.
  ASSERT_EQ(data["resourceType"].size(), 4u);
  EXPECT_EQ(data["resourceType"][0]["mark"], 1);
  EXPECT_EQ(data["resourceType"][0]["comment"], "投票");
  ASSERT_EQ(data["watcherLevel"].size(), 2u);
  EXPECT_EQ(data["watcherLevel"][1]["mark"], 2);

  // A watcher, or a streamer in someone else's room, has no permission (500).
  Reply watcher = http().post("/api/streamer/hy_config",
                              {{"platformId", "100"}, {"uid", "watcher1"}, {"roomId", "200"}},
                              session("watcher1"));
  // This 500 is the envelope's status for a missing permission, not a failure of the HTTP
  // exchange.
  EXPECT_EQ(watcher.status(), 500);
  Reply otherRoom = http().post("/api/streamer/hy_config",
                                {{"platformId", "100"}, {"uid", "streamer2"}, {"roomId", "200"}},
                                session("streamer2"));
  EXPECT_EQ(otherRoom.status(), 500);
  Reply missing = http().post("/api/streamer/hy_config",
                              {{"platformId", "100"}, {"uid", "streamer1"}}, session("streamer1"));
  EXPECT_EQ(missing.status(), 400);
}

// A session that does not own the token gives 403, while a missing session or a missing token
// gives 401. The last call shows that the streamer's own session does not stand in for the token.
TEST_F(Identity, AStreamerTokenNeedsItsStreamersSession) {
  std::string token = streamerToken("streamer1");
  Reply stolen = http().post("/api/streamer/hy_tag/get_list_online", {{"streamer_token", token}},
                             session("watcher1"));
  EXPECT_EQ(stolen.status(), 403);
  Reply anonymous =
      http().post("/api/streamer/hy_tag/get_list_online", {{"streamer_token", token}});
  EXPECT_EQ(anonymous.status(), 401);
  Reply noToken = http().post("/api/streamer/hy_tag/get_list_online", {}, session("streamer1"));
  EXPECT_EQ(noToken.status(), 401);
}

// Login does not create users: an unknown uid is 404, and a form without a uid is 400.
TEST_F(Identity, DevelopmentLoginKnowsOnlyExistingUsers) {
  Reply unknown = http().post("/dev/login", {{"uid", "nobody"}});
  EXPECT_EQ(unknown.status(), 404);
  Reply empty = http().post("/dev/login", {});
  EXPECT_EQ(empty.status(), 400);
}

// This is a plain TEST with its own broker and service, because the service must be started
// without the --dev option.
TEST(IdentityOutsideDevelopment, HasNoLoginEndpoint) {
  // The broker is started before the service that is given it, and being declared first it is also
  // destroyed last.
  Broker broker;
  broker.start();
  ServiceProcess production(broker, {"--seed", "demo"});
  production.start();
  Reply login = production.client().post("/dev/login", {{"uid", "watcher1"}});
  // Here the HTTP status itself is checked. In development an unknown user gives 404 in the
  // envelope, and watcher1 is a user the other tests log in as, so this 404 speaks about the path
  // and not about the user.
  EXPECT_EQ(login.http, 404);
}

}  // namespace
}  // namespace tulva::test
