// The service killed under load, and the broker going away.
#include <signal.h>

#include <set>
#include <thread>

#include "database.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

// Runs a real service process against a broker, takes one of them away with a kill or a stop, and
// compares what clients were told with what is stored or pushed afterwards. Clients keep their own
// tallies of acknowledged and attempted work, which give the lower and upper bounds for the stored
// state. Like batches carry an id, so a client can repeat one whose reply was lost and the total
// becomes exact. Sessions and streamer tokens obtained before a kill are used again after the
// restart, so they have to survive it.
struct Actor {
  std::string uid;
  std::string session;
};

// Each test gets a broker and a service of its own, so killing or stopping them does not disturb
// other tests.
class Resilience : public ::testing::Test {
 protected:
  void SetUp() override {
    broker_.start();
    service_ = std::make_unique<ServiceProcess>(
        broker_, std::vector<std::string>{"--dev", "--seed", "demo"});
    service_->start();
  }
  // Asks the service for a client at every call instead of keeping one, so requests after a
  // restart use the client of the current process.
  HttpClient http() { return service_->client(); }
  Reply admin(const std::string& command, const Fields& fields) {
    return http().send("POST", "/admin/" + command, encodeForm(fields),
                       "application/x-www-form-urlencoded",
                       {{"X-Admin-Key", service_->adminKey()}});
  }
  std::string login(const std::string& uid) {
    return http().post("/dev/login", {{"uid", uid}}).data()["session"];
  }
  // Logs in and fetches the room's streamer token. The pair is session first, token second:
  // callers send the first as the session and the second in the streamer_token field.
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
    // A failed publish is recorded but does not stop the test, since a function with a return
    // value cannot use ASSERT.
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

  // Declared before service_ and therefore destroyed after it, so the broker outlives the service
  // that was built with a reference to it.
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
  // These tallies have one slot per thread and are merged after the join, so the threads need no
  // lock. Just the served counter is shared while they run, and it is atomic.
  std::vector<std::set<std::string>> acknowledgedVoters(kThreads);
  std::vector<long> acknowledgedLikes(kThreads, 0);
  std::vector<long> attemptedLikes(kThreads, 0);
  // Like batches whose answer never came: the watcher sends them again, with
  // their ids, once the service is back.
  std::vector<std::vector<size_t>> unanswered(kThreads);
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto slot = static_cast<size_t>(t);
      // Each thread takes every eighth watcher from its own start, thread 3 for example 3, 11 and
      // 19, so no watcher is used by two threads.
      for (size_t i = slot; i < actors.size(); i += kThreads) {
        Reply v = participate(actors[i], vote, "200", {{"optionIdx", std::to_string(i % 3)}});
        // A vote without an answer may or may not be stored, so it is not noted as acknowledged.
        // The thread ends before its like is attempted, which keeps that like out of both tallies.
        if (v.http == -1) return;  // the service is gone
        if (v.status() == 0) acknowledgedVoters[slot].insert(actors[i].uid);
        // Counted before sending: the service may commit the batch and die before it answers, and
        // the upper bound must already include those two likes.
        attemptedLikes[slot] += 2;
        Reply l = participate(actors[i], like, "201",
                              {{"count", "2"}, {"batchId", "batch-" + actors[i].uid}});
        // Covers a lost reply and a refusal alike. The index is noted before the thread returns,
        // so the retry after the restart can find it.
        if (l.http == -1 || l.status() != 0) unanswered[slot].push_back(i);
        if (l.http == -1) return;
        if (l.status() == 0) acknowledgedLikes[slot] += 2;
        ++served;
      }
    });
  }
  // Waits at most about 2.5 seconds. If the load is too slow the kill still happens, and the
  // assertion after the join reports it.
  for (int i = 0; i < 500 && served.load() < killAfter; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be handled, so the service gets no chance to flush or answer anything. What it
  // acknowledged must already be durable.
  service_->kill(SIGKILL);
  for (auto& thread : threads) thread.join();
  // Together the two bounds prove that the kill fell in the middle of the load. Outside them the
  // checks below would pass without testing anything.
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
    // Follows the cursor from page to page: the last participant's _id is sent as final_id to get
    // the next page, and an empty page ends the option. The limit of 20 pages keeps a cursor that
    // does not advance from looping forever.
    for (int page = 0; page < 20; ++page) {
      Fields form = {
          {"streamer_token", owner.second}, {"_id", vote}, {"option_idx", std::to_string(option)}};
      if (!cursor.empty()) form.push_back({"final_id", cursor});
      Reply reply = http().post("/api/streamer/hy_tag/get_specific_participant", form, owner.first);
      ASSERT_EQ(reply.status(), 0) << reply.body;
      const json persons = reply.data()["participant"];
      if (persons.empty()) break;
      for (const auto& p : persons) {
        // The nickname stands for the watcher here and is compared with acknowledged uids below,
        // so the check relies on the two being equal for these watchers.
        stored.insert(p["nickname"].get<std::string>());
        ++listed;
      }
      cursor = persons.back()["_id"];
    }
  }
  // listed counts rows and stored counts distinct names. A watcher stored twice, even under two
  // different options, makes listed the larger one.
  EXPECT_EQ(listed, static_cast<int>(stored.size())) << "a watcher's vote is stored twice";
  EXPECT_EQ(counted, listed) << "the counts differ from the stored votes";
  // Checked in one direction only: a stored vote without an acknowledgement is legitimate, because
  // the kill can fall between the commit and the reply.
  for (const auto& uid : acked) {
    EXPECT_EQ(stored.count(uid), 1u) << "acknowledged vote of " << uid << " lost";
  }

  Reply likes = http().post("/api/streamer/hy_tag/get_specific",
                            {{"streamer_token", other.second}, {"_id", like}}, other.first);
  ASSERT_EQ(likes.status(), 0) << "the like drive was lost: " << likes.body;
  long total = likes.data()["count"].get<long>();
  // With 180 likes acknowledged and eight batches of two unanswered, 196 were tried, so any total
  // from 180 to 196 is right at this point. After the retries it must be exactly 196.
  EXPECT_GE(total, ackedLikes) << "acknowledged likes were lost";
  EXPECT_LE(total, triedLikes) << "likes were counted twice";

  // Sent again with their ids, the unanswered batches make the count exact:
  // those the service had committed before the kill count no second time.
  for (const auto& indices : unanswered) {
    for (size_t i : indices) {
      // The id and the count must both equal those of the first attempt. Another id would count
      // again, and the same id with another count is refused.
      Reply again = participate(actors[i], like, "201",
                                {{"count", "2"}, {"batchId", "batch-" + actors[i].uid}});
      EXPECT_EQ(again.status(), 0) << again.body;
    }
  }
  likes = http().post("/api/streamer/hy_tag/get_specific",
                      {{"streamer_token", other.second}, {"_id", like}}, other.first);
  EXPECT_EQ(likes.data()["count"].get<long>(), triedLikes)
      << "every tap counted once after the retries";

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
    // Each watcher logs in once and uses this session in all three rounds, across the kills.
    actors.push_back({uid, login(uid)});
  }
  // A kill at one moment may miss a window; several rounds at different moments
  // make a lost acknowledgement very likely to show.
  for (int killAfter : {40, 90, 150}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " watchers");
    loadKillAndCheck(actors, killAfter);
    // A fatal assertion in the helper just leaves the helper, so the failure has to be checked
    // here to keep the next round from running on a broken state.
    if (HasFatalFailure()) return;
  }
}

// The like widget sends a batch again, with its id and count, when its reply
// was lost; the service counts each batch id of a watcher's once, and
// remembers it across a restart.
TEST_F(Resilience, ALikeBatchSentAgainCountsOnceAlsoAfterARestart) {
  auto owner = streamer("streamer1", "200");
  const std::string tag = publish(owner, service_->seed()["resources"]["like"]);
  Actor watcher{"watcher1", login("watcher1")};
  Actor other{"watcher2", login("watcher2")};
  auto like = [&](const Actor& who, const std::string& count, const std::string& batch) {
    Fields fields = {{"count", count}};
    // An empty batch leaves the field out altogether, which is allowed. Sending the field with an
    // empty value is a different case and is refused further down.
    if (!batch.empty()) fields.push_back({"batchId", batch});
    return participate(who, tag, "200", fields);
  };
  auto total = [&] {
    Reply r = http().post("/api/streamer/hy_tag/get_specific",
                          {{"streamer_token", owner.second}, {"_id", tag}}, owner.first);
    return r.data()["count"].get<long>();
  };

  struct Step {
    const char* what;
    const Actor* who;
    const char* count;
    const char* batch;
    int status;
    long countAfter;  // the count the reply carries
  };
  // The expected counts are the tag's running total: 3, still 3 after the repeat, 3+4=7, 7+2=9,
  // then 9+1=10 and 10+1=11. The refused step adds nothing, and its -1 is never compared.
  const std::vector<Step> steps = {
      {"a new batch", &watcher, "3", "b1", 0, 3},
      {"the same batch again", &watcher, "3", "b1", 0, 3},
      {"the next batch", &watcher, "4", "b2", 0, 7},
      {"another watcher's batch of the same id", &other, "2", "b1", 0, 9},
      {"an id sent again with another count", &watcher, "5", "b1", 409, -1},
      {"a batch without an id", &watcher, "1", "", 0, 10},
      {"a batch without an id again: counted as it comes", &watcher, "1", "", 0, 11},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Reply r = like(*step.who, step.count, step.batch);
    ASSERT_EQ(r.status(), step.status) << r.body;
    if (step.status == 0) {
      EXPECT_EQ(r.data()["count"].get<long>(), step.countAfter);
    }
  }
  // An empty id and one of 65 bytes are both rejected, and the total below shows that neither
  // added its like.
  for (const std::string& bad : {std::string(), std::string(65, 'x')}) {
    Reply r = participate(watcher, tag, "200", {{"count", "1"}, {"batchId", bad}});
    EXPECT_EQ(r.status(), 400) << "batchId of " << bad.size() << " bytes";
  }
  ASSERT_EQ(total(), 11);

  service_->kill(SIGKILL);
  service_->start();
  watcher.session = login("watcher1");
  for (const char* batch : {"b1", "b2"}) {
    // The counts of the first sending are repeated, 3 for b1 and 4 for b2, because a different
    // count would bring a 409 instead of testing the memory of the id.
    Reply again = like(watcher, batch == std::string("b1") ? "3" : "4", batch);
    EXPECT_EQ(again.status(), 0) << again.body;
  }
  EXPECT_EQ(total(), 11) << "batches from before the restart counted again";
  EXPECT_EQ(like(watcher, "1", "b3").status(), 0);

  // After the end a batch counted before is still answered as it was; a new
  // one is refused.
  Reply ended = http().post("/api/streamer/hy_tag/delete_specific",
                            {{"streamer_token", owner.second}, {"_id", tag}}, owner.first);
  ASSERT_EQ(ended.status(), 0) << ended.body;
  // b3 was counted before the tag ended, so its repeat succeeds with the total of 12 and adds
  // nothing. The unknown b4 gets 409.
  Reply late = like(watcher, "1", "b3");
  EXPECT_EQ(late.status(), 0) << late.body;
  EXPECT_EQ(late.data()["count"].get<long>(), 12);
  EXPECT_EQ(like(watcher, "1", "b4").status(), 409);
  EXPECT_EQ(total(), 12);

  // Each watcher's own total: their batches, and the likes sent without an id.
  auto stored = tulva::service::Database::open(
      *tulva::service::DatabaseAddress::parse(service_->databaseAddress()),
      tulva::service::Durability::Normal);
  // Reads the table directly, because the replies carry just the tag's total and not each
  // watcher's share. The ordering makes the comparison with a fixed list possible.
  auto& totals =
      stored->prepare(std::string("SELECT uid, count FROM likes WHERE tag_id = ?1 ORDER BY uid"));
  totals.bind(1, tag);
  std::vector<std::pair<std::string, long>> perWatcher;
  while (totals.step()) perWatcher.emplace_back(totals.text(0), totals.integer(1));
  totals.reset();
  // watcher1 has 3+4 from b1 and b2, 1+1 without an id and 1 from b3, which makes 10. watcher2 has
  // 2, and together they give the tag's 12.
  EXPECT_EQ(perWatcher,
            (std::vector<std::pair<std::string, long>>{{"watcher1", 10}, {"watcher2", 2}}));
}

TEST_F(Resilience, HttpKeepsServingWhileTheBrokerIsAwayAndPushResumes) {
  auto owner = streamer("streamer1", "200");
  broker_.stop();
  // Everything that does not push works as before.
  std::string tag = publish(owner, service_->seed()["resources"]["like"]);
  Actor watcher{"watcher1", login("watcher1")};
  EXPECT_EQ(participate(watcher, tag, "200", {{"count", "4"}}).status(), 0);

  broker_.start();  // same port
  PushSubscriber push(broker_, "tulva/room/200");
  // The service reconnects by itself (backing off up to 8 s); keep liking until a
  // snapshot gets through.
  std::optional<json> sync;
  // Up to 40 rounds of 500 ms give about 20 seconds, well beyond the longest pause between
  // reconnects.
  for (int i = 0; i < 40 && !sync; ++i) {
    participate(watcher, tag, "200", {{"count", "1"}});
    sync = push.waitFor(
        [&](const json& m) {
          return m.value("type", "") == "hy_SyncTagData" && m["msg"]["_id"] == tag;
        },
        std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(sync) << "no push after the broker came back";
  // The four likes made during the outage and at least one from the loop. The exact number depends
  // on how many rounds passed before the service reconnected.
  EXPECT_GE((*sync)["msg"]["count"].get<int>(), 5);
}

// What phones missed while the broker was away comes again once it is back,
// without anybody taking part: the latest state of every running tag (and
// only of those).
TEST_F(Resilience, AfterABrokerOutageTheRunningTagsStateIsSentAgain) {
  auto owner = streamer("streamer1", "200");
  auto other = streamer("streamer2", "201");
  const std::string running = publish(owner, service_->seed()["resources"]["like"]);
  const std::string ended = publish(other, service_->seed()["resources"]["like"]);
  Actor watcher{"watcher1", login("watcher1")};

  broker_.stop();
  // This like happens while nothing can be delivered, and nobody takes part afterwards. A sync
  // seen later can therefore come just from the service sending the state again.
  ASSERT_EQ(participate(watcher, running, "200", {{"count", "4"}}).status(), 0);
  Reply end = http().post("/api/streamer/hy_tag/delete_specific",
                          {{"streamer_token", other.second}, {"_id", ended}}, other.first);
  ASSERT_EQ(end.status(), 0) << end.body;

  broker_.start();
  // The wildcard covers both rooms. Subscribed to room 200 alone, the test could not notice a
  // wrong sync for the ended tag in room 201.
  PushSubscriber push(broker_, "tulva/room/#");
  auto sync = push.waitFor(
      [&](const json& m) {
        return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == running;
      },
      std::chrono::seconds(6));
  ASSERT_TRUE(sync) << "the running tag's state was not sent again";
  EXPECT_EQ((*sync)["msg"]["count"].get<int>(), 4);
  // Long enough for the second round, which carries the same state.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const json& m : push.messages()) {
    EXPECT_FALSE(m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == ended)
        << "an ended tag is not running";
  }
}

TEST(ResilienceAtStart, AServiceStartedBeforeTheBrokerConnectsWhenItComes) {
  Broker broker;
  // Fixes the port while nothing listens on it, so the service can be given an address at which
  // the broker appears later.
  broker.reservePort();
  ServiceProcess service(broker, {"--dev", "--seed", "demo"});
  service.start();  // does not wait for the broker
  HttpClient http = service.client();
  std::string session = http.post("/dev/login", {{"uid", "streamer1"}}).data()["session"];
  std::string token =
      http.post("/api/streamer/hy_config",
                {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, session)
          .data()["streamerToken"];
  broker.start();
  PushSubscriber push(broker, "tulva/room/200");
  std::optional<json> create;
  // A creation published before the service has connected may not arrive, so each round publishes
  // a new tag, waits 500 ms for a message with its id and ends it again before the next. Thirty
  // rounds allow about 15 seconds.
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
