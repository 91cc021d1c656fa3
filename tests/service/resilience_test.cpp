// The service killed under load, and the broker going away.
#include <signal.h>

#include <set>
#include <thread>

#include "service_suite.h"

namespace tulva::test {
namespace {

struct Actor {
  std::string uid;
  std::string session;
};

class Resilience : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_.start();
    service_ = std::make_unique<ServiceProcess>(
        broker_.address(), std::vector<std::string>{"--dev", "--seed", "demo"});
    service_->start();
  }
  HttpClient http() { return service_->client(); }
  Reply admin(const std::string& command, const Fields& fields) {
    return http().send("POST", "/admin/" + command, encodeForm(fields),
                       "application/x-www-form-urlencoded",
                       {{"X-Admin-Key", service_->adminKey()}});
  }
  std::string login(const std::string& uid) {
    return http().post("/dev/login", {{"uid", uid}}).data()["session"];
  }
  std::pair<std::string, std::string> streamer(const std::string& uid, const std::string& room) {
    std::string s = login(uid);
    std::string token = http()
                            .post("/api/streamer/hy_config",
                                  {{"platformId", "100"}, {"uid", uid}, {"roomId", room}}, s)
                            .data()["streamerToken"];
    return {s, token};
  }
  std::string publish(const std::pair<std::string, std::string>& who,
                      const std::string& resourceId) {
    Reply r = http().post("/api/streamer/hy_tag/post_specific",
                          {{"streamer_token", who.second}, {"ads", resourceId}}, who.first);
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.data()["_id"];
  }
  Reply participate(const Actor& a, const std::string& tag, const std::string& room, Fields extra) {
    Fields form = {{"_id", tag}, {"platformId", "100"}, {"roomId", room}, {"uid", a.uid}};
    form.insert(form.end(), extra.begin(), extra.end());
    return http().post("/api/v2/hy_streamer_tag/post_participate", form, a.session);
  }

  void loadKillAndCheck(const std::vector<Actor>& actors, int killAfter);

  Broker broker_;
  std::unique_ptr<ServiceProcess> service_;
};

// Runs votes and likes from many watchers, kills the service once `killAfter`
// watchers have been served, restarts it and checks what was acknowledged.
void Resilience::loadKillAndCheck(const std::vector<Actor>& actors, int killAfter) {
  auto owner = streamer("streamer1", "200");
  auto other = streamer("streamer2", "201");
  std::string vote = publish(owner, service_->seed()["resources"]["vote"]);
  std::string like = publish(other, service_->seed()["resources"]["like"]);

  constexpr int kThreads = 8;
  std::vector<std::set<std::string>> acknowledgedVoters(kThreads);
  std::vector<long> acknowledgedLikes(kThreads, 0);
  std::vector<long> attemptedLikes(kThreads, 0);
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto slot = static_cast<size_t>(t);
      for (size_t i = slot; i < actors.size(); i += kThreads) {
        Reply v = participate(actors[i], vote, "200", {{"optionIdx", std::to_string(i % 3)}});
        if (v.http == -1) return;  // the service is gone
        if (v.status() == 0) acknowledgedVoters[slot].insert(actors[i].uid);
        attemptedLikes[slot] += 2;
        Reply l = participate(actors[i], like, "201", {{"count", "2"}});
        if (l.http == -1) return;
        if (l.status() == 0) acknowledgedLikes[slot] += 2;
        ++served;
      }
    });
  }
  for (int i = 0; i < 500 && served.load() < killAfter; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  service_->kill(SIGKILL);
  for (auto& thread : threads) thread.join();
  ASSERT_GE(served.load(), killAfter) << "the load never got going";
  ASSERT_LT(served.load(), static_cast<int>(actors.size())) << "the kill came after the load";

  service_->start();
  std::set<std::string> acked;
  for (const auto& set : acknowledgedVoters) acked.insert(set.begin(), set.end());
  long ackedLikes = 0;
  long triedLikes = 0;
  for (int t = 0; t < kThreads; ++t) {
    ackedLikes += acknowledgedLikes[static_cast<size_t>(t)];
    triedLikes += attemptedLikes[static_cast<size_t>(t)];
  }

  Reply tag = http().post("/api/streamer/hy_tag/get_specific",
                          {{"streamer_token", owner.second}, {"_id", vote}}, owner.first);
  ASSERT_EQ(tag.status(), 0) << "the vote was lost: " << tag.body;
  int counted = 0;
  for (const auto& option : tag.data()["options"]) counted += option["count"].get<int>();

  std::set<std::string> stored;
  int listed = 0;
  for (int option = 0; option < 3; ++option) {
    std::string cursor;
    for (int page = 0; page < 20; ++page) {
      Fields form = {
          {"streamer_token", owner.second}, {"_id", vote}, {"option_idx", std::to_string(option)}};
      if (!cursor.empty()) form.push_back({"final_id", cursor});
      Reply reply = http().post("/api/streamer/hy_tag/get_specific_participant", form, owner.first);
      ASSERT_EQ(reply.status(), 0) << reply.body;
      const json persons = reply.data()["participant"];
      if (persons.empty()) break;
      for (const auto& p : persons) {
        stored.insert(p["nickname"].get<std::string>());
        ++listed;
      }
      cursor = persons.back()["_id"];
    }
  }
  EXPECT_EQ(listed, static_cast<int>(stored.size())) << "a watcher's vote is stored twice";
  EXPECT_EQ(counted, listed) << "the counts differ from the stored votes";
  for (const auto& uid : acked) {
    EXPECT_EQ(stored.count(uid), 1u) << "acknowledged vote of " << uid << " lost";
  }

  Reply likes = http().post("/api/streamer/hy_tag/get_specific",
                            {{"streamer_token", other.second}, {"_id", like}}, other.first);
  ASSERT_EQ(likes.status(), 0) << "the like drive was lost: " << likes.body;
  long total = likes.data()["count"].get<long>();
  EXPECT_GE(total, ackedLikes) << "acknowledged likes were lost";
  EXPECT_LE(total, triedLikes) << "likes were counted twice";

  // Still a working service: the next round can end these and start again.
  for (const auto& [who, id] : {std::pair{owner, vote}, std::pair{other, like}}) {
    Reply ended = http().post("/api/streamer/hy_tag/delete_specific",
                              {{"streamer_token", who.second}, {"_id", id}}, who.first);
    EXPECT_EQ(ended.status(), 0) << ended.body;
  }
}

TEST_F(Resilience, AKilledServiceKeepsEveryAcknowledgedVoteAndLikeAndNothingTwice) {
  std::vector<Actor> actors;
  for (int i = 0; i < 300; ++i) {
    std::string uid = "load" + std::to_string(i);
    ASSERT_EQ(admin("add_watcher", {{"uid", uid}}).status(), 0);
    actors.push_back({uid, login(uid)});
  }
  // A kill at one moment may miss a window; several rounds at different moments
  // make a lost acknowledgement very likely to show.
  for (int killAfter : {40, 90, 150}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " watchers");
    loadKillAndCheck(actors, killAfter);
    if (HasFatalFailure()) return;
  }
}

TEST_F(Resilience, HttpKeepsServingWhileTheBrokerIsAwayAndPushResumes) {
  auto owner = streamer("streamer1", "200");
  broker_.stop();
  // Everything that does not push works as before.
  std::string tag = publish(owner, service_->seed()["resources"]["like"]);
  Actor watcher{"watcher1", login("watcher1")};
  EXPECT_EQ(participate(watcher, tag, "200", {{"count", "4"}}).status(), 0);

  broker_.start();  // same port
  PushSubscriber push(broker_.port(), "tulva/room/200");
  // The service reconnects by itself (backing off up to 8 s); keep liking until a
  // snapshot gets through.
  std::optional<json> sync;
  for (int i = 0; i < 40 && !sync; ++i) {
    participate(watcher, tag, "200", {{"count", "1"}});
    sync = push.waitFor(
        [&](const json& m) {
          return m.value("type", "") == "hy_SyncTagData" && m["msg"]["_id"] == tag;
        },
        std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(sync) << "no push after the broker came back";
  EXPECT_GE((*sync)["msg"]["count"].get<int>(), 5);
}

TEST(ResilienceAtStart, AServiceStartedBeforeTheBrokerConnectsWhenItComes) {
  Broker broker;
  broker.reservePort();
  ServiceProcess service(broker.address(), {"--dev", "--seed", "demo"});
  service.start();  // does not wait for the broker
  HttpClient http = service.client();
  std::string session = http.post("/dev/login", {{"uid", "streamer1"}}).data()["session"];
  std::string token =
      http.post("/api/streamer/hy_config",
                {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, session)
          .data()["streamerToken"];
  broker.start();
  PushSubscriber push(broker.port(), "tulva/room/200");
  std::optional<json> create;
  for (int i = 0; i < 30 && !create; ++i) {
    Reply published = http.post(
        "/api/streamer/hy_tag/post_specific",
        {{"streamer_token", token}, {"ads", service.seed()["resources"]["like"]}}, session);
    ASSERT_EQ(published.status(), 0) << published.body;
    std::string id = published.data()["_id"];
    create = push.waitFor([&](const json& m) { return m["msg"].value("_id", "") == id; },
                          std::chrono::milliseconds(500));
    http.post("/api/streamer/hy_tag/delete_specific", {{"streamer_token", token}, {"_id", id}},
              session);
  }
  EXPECT_TRUE(create) << "the service never reached the broker";
}

}  // namespace
}  // namespace tulva::test
