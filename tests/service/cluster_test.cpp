// Several service nodes over one PostgreSQL database and one broker: what a
// watcher does through any node counts exactly once, a node killed mid-run
// loses nothing it acknowledged, and racing draws draw once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "postgres_server.h"

namespace tulva::test {
namespace {

// A watcher as the tests drive it: the uid that goes into each form and the session sent along
// with it. The session need not come from the node that later gets the request.
struct Actor {
  std::string uid;
  std::string session;
};

// SetUp runs before each test, so each one starts its own broker and three service processes that
// share that broker and one database. The helpers take the node to ask as their first argument,
// which lets a test write through one node and read the result through another.
class Cluster : public ::testing::Test {
 protected:
  // Several expectations are worked out for three nodes: 90 refused votes are 45 watchers times
  // the two extra copies, and the kill test names node 1 as the victim and nodes 0 and 2 as the
  // survivors.
  static constexpr size_t kNodes = 3;

  void SetUp() override {
    broker_.start();
    const std::string database = sharedPostgres().createDatabase();
    for (size_t i = 0; i < kNodes; ++i) {
      std::vector<std::string> args = {"--dev", "--database", database};
      // Only node 0 is given the seed argument, which is why seed() asks node 0 for the resource
      // ids.
      if (i == 0) args.insert(args.end(), {"--seed", "demo"});  // the others find it seeded
      nodes_.push_back(std::make_unique<ServiceProcess>(broker_, args));
      nodes_.back()->start();
    }
  }

  // The index wraps, so callers may pass a running counter: with three nodes, node(4) is node 1.
  HttpClient node(size_t i) const { return nodes_[i % nodes_.size()]->client(); }
  const json& seed() const { return nodes_[0]->seed(); }
  // The key is node 0's whichever node is asked, so the tests rely on every node accepting the
  // same admin key.
  Reply admin(size_t at, const std::string& command, const Fields& fields) const {
    return node(at).send("POST", "/admin/" + command, encodeForm(fields),
                         "application/x-www-form-urlencoded",
                         {{"X-Admin-Key", nodes_[0]->adminKey()}});
  }
  // A failed login is recorded without ending the test and yields an empty session; the data is
  // read only after status 0.
  std::string login(size_t at, const std::string& uid) const {
    Reply r = node(at).post("/dev/login", {{"uid", uid}});
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.status() == 0 ? r.data()["session"].get<std::string>() : "";
  }
  // A session and a streamer token, made on one node and used on any.
  std::pair<std::string, std::string> streamer(size_t at, const std::string& uid,
                                               const std::string& room) const {
    // The token is asked for under the session just made. Both are kept, first the session and
    // then the token, because streamerCall sends the two together.
    std::string s = login(at, uid);
    Reply config = node(at).post("/api/streamer/hy_config",
                                 {{"platformId", "100"}, {"uid", uid}, {"roomId", room}}, s);
    EXPECT_EQ(config.status(), 0) << config.body;
    return {s, config.data().value("streamerToken", "")};
  }
  Reply streamerCall(size_t at, const std::pair<std::string, std::string>& who,
                     const std::string& endpoint, Fields fields) const {
    // The fields are taken by value, so adding the token at the front leaves the caller's list as
    // it was.
    fields.insert(fields.begin(), {"streamer_token", who.second});
    return node(at).post("/api/streamer/" + endpoint, fields, who.first);
  }
  // Starts a resource as a tag in the streamer's room and returns the tag's id, or an empty string
  // after recording the failure.
  std::string publish(size_t at, const std::pair<std::string, std::string>& who,
                      const std::string& resource) const {
    Reply r = streamerCall(at, who, "hy_tag/post_specific", {{"ads", resource}});
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.status() == 0 ? r.data()["_id"].get<std::string>() : "";
  }
  // Checks nothing itself: callers expect different outcomes, among them 409 for a repeated vote
  // and no answer at all from a killed node.
  Reply participate(size_t at, const Actor& a, const std::string& tag, const std::string& room,
                    Fields extra) const {
    Fields form = {{"_id", tag}, {"platformId", "100"}, {"roomId", room}, {"uid", a.uid}};
    form.insert(form.end(), extra.begin(), extra.end());
    return node(at).post("/api/v2/hy_streamer_tag/post_participate", form, a.session);
  }
  // Watcher i is added through node i and logs in through node i + 1, so a node has to know a
  // watcher that another one stored. Watcher 2, for example, is added at node 2 and logs in at
  // node 0, since 3 % 3 is 0.
  std::vector<Actor> crowd(const std::string& prefix, int n) const {
    std::vector<Actor> actors;
    for (int i = 0; i < n; ++i) {
      std::string uid = prefix + std::to_string(i);
      EXPECT_EQ(admin(static_cast<size_t>(i), "add_watcher", {{"uid", uid}}).status(), 0);
      actors.push_back({uid, login(static_cast<size_t>(i) + 1, uid)});
    }
    return actors;
  }
  // The options' counts and the tag's count as one node reads them.
  std::pair<std::vector<int>, long> counts(size_t at,
                                           const std::pair<std::string, std::string>& who,
                                           const std::string& tag) const {
    Reply r = streamerCall(at, who, "hy_tag/get_specific", {{"_id", tag}});
    EXPECT_EQ(r.status(), 0) << r.body;
    std::vector<int> options;
    for (const auto& option : r.data().value("options", json::array())) {
      options.push_back(option["count"].get<int>());
    }
    // A missing count is reported as -1, so it cannot pass for a count of zero.
    return {options, r.data().value("count", -1L)};
  }

  // Members are destroyed in reverse order of declaration, so the service processes go before the
  // broker they are connected to. Keep the broker first.
  Broker broker_;
  std::vector<std::unique_ptr<ServiceProcess>> nodes_;
};

TEST_F(Cluster, WatchersVotingAndLikingThroughThreeNodesGiveExactCounts) {
  // The vote and the like drive run in separate rooms under separate streamers, so the subscriber
  // on room 201 follows the like drive's room alone.
  auto owner = streamer(0, "streamer1", "200");
  auto other = streamer(1, "streamer2", "201");
  const std::string vote = publish(2, owner, seed()["resources"]["vote"]);
  const std::string like = publish(0, other, seed()["resources"]["like"]);
  // Subscribed before the first like is sent, so that no count sync can go out unheard.
  PushSubscriber push(broker_, "tulva/room/201");
  const auto actors = crowd("crowd", 45);
  constexpr int kBatches = 4;

  std::atomic<int> accepted{0}, refused{0}, likeFailures{0};
  std::vector<std::thread> threads;
  // Nine threads share the 45 watchers without overlap: thread 0 takes watchers 0, 9, 18, 27 and
  // 36. No watcher is handled by two threads, so the only races over one watcher are those made on
  // purpose below.
  for (size_t t = 0; t < 9; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < actors.size(); i += 9) {
        // The same vote through every node at once: one is counted.
        std::vector<std::future<Reply>> votes;
        for (size_t n = 0; n < kNodes; ++n) {
          // The loop counter n is copied, because it moves on while the request is still running.
          votes.push_back(std::async(std::launch::async, [&, n, i] {
            return participate(n, actors[i], vote, "200", {{"optionIdx", std::to_string(i % 3)}});
          }));
        }
        for (auto& v : votes) {
          Reply r = v.get();
          if (r.status() == 0) ++accepted;
          // Only 0 and 409 are counted. Any other answer leaves the totals short of 45 and 90 and
          // so fails the test.
          if (r.status() == 409) ++refused;
        }
        // Each batch arrives twice, at two nodes at once, as after a lost reply.
        for (int b = 0; b < kBatches; ++b) {
          // Both copies carry the same batch id, such as crowd7-2 for watcher 7's third batch; it
          // is what marks them as one batch.
          Fields batch = {{"count", "2"}, {"batchId", actors[i].uid + "-" + std::to_string(b)}};
          auto first = std::async(std::launch::async, [&, i, b] {
            return participate(i + b, actors[i], like, "201", batch);
          });
          // The two copies go to neighbouring nodes: for i = 4 and b = 1 the indexes 5 and 6 wrap
          // to nodes 2 and 0.
          Reply second = participate(i + b + 1, actors[i], like, "201", batch);
          // A repeated batch must be answered with success, unlike a repeated vote, since a client
          // that lost the first reply has to learn that its likes were taken.
          if (first.get().status() != 0 || second.status() != 0) ++likeFailures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // 45 watchers send three copies each, 135 votes in all: 45 accepted and 90 refused.
  EXPECT_EQ(accepted.load(), 45) << "one vote per watcher is counted";
  EXPECT_EQ(refused.load(), 90) << "the copies are refused as already voted";
  EXPECT_EQ(likeFailures.load(), 0);
  for (size_t n = 0; n < kNodes; ++n) {
    SCOPED_TRACE("read through node " + std::to_string(n));
    EXPECT_EQ(counts(n, owner, vote).first, (std::vector<int>{15, 15, 15}));
    // 45 watchers times 4 batches of 2 likes make 360; counting both copies of each batch would
    // give 720.
    EXPECT_EQ(counts(n, other, like).second, 45L * kBatches * 2);
  }
  // Each node sends its own coalesced syncs; the latest committed count arrives.
  EXPECT_TRUE(push.waitFor([&](const json& m) {
    // Syncs with a smaller count may come first and are passed over; the wait ends at the one that
    // carries the full 360.
    return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == like &&
           m["msg"].value("count", 0L) == 45L * kBatches * 2;
  }));
}

// Six threads send votes and likes while node 1 is killed under them. Afterwards the surviving
// nodes must show each vote and each batch once, both in the counts and in the paged list of
// voters.
TEST_F(Cluster, ANodeKilledMidRunLosesNoAcknowledgedWrite) {
  auto owner = streamer(0, "streamer1", "200");
  auto other = streamer(1, "streamer2", "201");
  const std::string vote = publish(0, owner, seed()["resources"]["vote"]);
  const std::string like = publish(1, other, seed()["resources"]["like"]);
  const auto actors = crowd("load", 150);

  std::atomic<bool> killed{false};
  std::atomic<int> served{0}, acknowledgedOnVictim{0};
  // Like a front that skips a node once it stops answering: a request the
  // killed node never answered goes to the next node, with the same batch id.
  auto send = [&](size_t& next, auto request) {
    // Six tries give each node two turns. A turn skipped because node 1 is dead uses up a try as
    // well.
    for (size_t tries = 0; tries < 2 * kNodes; ++tries) {
      // The counter belongs to the calling thread and is advanced through the reference, so each
      // thread keeps going round the nodes from where its last request ended.
      size_t at = next++ % kNodes;
      if (at == 1 && killed.load()) continue;
      Reply r = request(at);
      // An http value of -1 means that no answer came. The node may still have stored the request
      // before it died, which is why the same form goes to the next one.
      if (r.http == -1) continue;
      // Counts any answer node 1 gave, so that the test can tell whether it carried load before
      // the kill.
      if (at == 1) ++acknowledgedOnVictim;
      return r;
    }
    return Reply{};
  };
  std::vector<std::thread> threads;
  std::atomic<int> lost{0};
  for (size_t t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      size_t next = t;
      for (size_t i = t; i < actors.size(); i += 6) {
        Reply v = send(next, [&](size_t at) {
          return participate(at, actors[i], vote, "200", {{"optionIdx", std::to_string(i % 3)}});
        });
        // Answered as already voted: an earlier copy reached a node and was stored.
        if (v.status() != 0 && v.status() != 409) ++lost;
        // The batch id depends on the watcher alone, so a retry at another node repeats the first
        // attempt's id and must be answered with 0, even if the killed node had already stored the
        // batch.
        Reply l = send(next, [&](size_t at) {
          return participate(at, actors[i], like, "201",
                             {{"count", "3"}, {"batchId", "b-" + actors[i].uid}});
        });
        if (l.status() != 0) ++lost;
        // Counts watchers that are done with both vote and like, not single requests.
        ++served;
      }
    });
  }
  // Waits until 50 of the 150 watchers are done, so the kill falls in the middle of the load. The
  // limit of 10000 rounds of 2 ms, about 20 seconds, keeps a stuck load from holding the test
  // here.
  for (int i = 0; i < 10000 && served.load() < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // SIGKILL leaves the process no chance to finish or flush anything. The flag is set only
  // afterwards, so that threads still send to the node while it dies and some have to find out
  // from a missing answer.
  nodes_[1]->kill(SIGKILL);
  killed = true;
  const int servedAtKill = served.load();
  for (auto& thread : threads) thread.join();
  // Asserted only after the joins: a fatal assertion returns from the test, and destroying a
  // thread that is still joinable would end the whole process.
  ASSERT_LT(servedAtKill, 150) << "the kill came after the load";
  EXPECT_GT(acknowledgedOnVictim.load(), 0) << "the killed node never took part";
  EXPECT_EQ(lost.load(), 0) << "a request failed on the surviving nodes";

  for (size_t n : {0u, 2u}) {
    SCOPED_TRACE("read through node " + std::to_string(n));
    // 150 watchers choose option i % 3, which makes 50 each, and 150 batches of 3 likes make 450.
    EXPECT_EQ(counts(n, owner, vote).first, (std::vector<int>{50, 50, 50}));
    EXPECT_EQ(counts(n, other, like).second, 150L * 3) << "each batch counted once";
  }
  // The list size counts rows and the set counts distinct nicknames. Both must be 150, so a
  // watcher listed twice shows up even where the options' counts look right.
  std::set<std::string> voters;
  size_t listed = 0;
  for (int option = 0; option < 3; ++option) {
    std::string cursor;
    // An option's list ends at the first empty page. The limit of ten pages stops the loop if the
    // cursor does not move on.
    for (int page = 0; page < 10; ++page) {
      Fields form = {{"_id", vote}, {"option_idx", std::to_string(option)}};
      if (!cursor.empty()) form.push_back({"final_id", cursor});
      Reply r = streamerCall(2, owner, "hy_tag/get_specific_participant", form);
      ASSERT_EQ(r.status(), 0) << r.body;
      const json persons = r.data()["participant"];
      if (persons.empty()) break;
      for (const auto& p : persons) voters.insert(p["nickname"].get<std::string>());
      listed += persons.size();
      // The last row's id is sent as final_id to ask for the page after it.
      cursor = persons.back()["_id"];
    }
  }
  EXPECT_EQ(listed, 150u);
  EXPECT_EQ(voters.size(), 150u) << "a vote stored twice";
}

// The database goes away under running nodes and comes back: meanwhile the
// nodes answer with a failure (not a hang, not a success), then serve again
// without a restart, and a batch the outage refused counts once when resent.
TEST_F(Cluster, NodesServeAgainOnceTheDatabaseIsBack) {
  auto other = streamer(0, "streamer2", "201");
  const std::string like = publish(0, other, seed()["resources"]["like"]);
  Actor watcher{"watcher1", login(1, "watcher1")};
  auto send = [&](size_t at, const std::string& batch) {
    return participate(at, watcher, like, "201", {{"count", "1"}, {"batchId", batch}});
  };
  ASSERT_EQ(send(0, "before").status(), 0);

  // This stops the server that the whole test program shares. Until it is started again only
  // non-fatal checks are used, since an early return would leave it down for the tests that
  // follow.
  sharedPostgres().stop();
  Reply during = send(1, "during");
  // The outage shows in the body's status, not in the HTTP code: the exchange itself still
  // completes with 200.
  EXPECT_EQ(during.http, 200) << "answered, not cut off:\n" << nodes_[1]->stderrLog();
  EXPECT_NE(during.status(), 0) << during.body;
  sharedPostgres().start();

  // A connection notices the loss on its first use after it; the next one is made again.
  for (size_t n = 0; n < kNodes; ++n) {
    // The batch that was refused is sent again under its old id, to each node in turn. Up to four
    // failures are allowed while a node reconnects; a fifth fails the test.
    int failures = 0;
    while (failures < 5 && send(n, "during").status() != 0) ++failures;
    EXPECT_LT(failures, 5) << "node " << n << " does not serve again:\n" << nodes_[n]->stderrLog();
  }
  // One like from "before" and one from "during", although all three nodes accepted the latter.
  EXPECT_EQ(counts(2, other, like).second, 2) << "each batch once";
}

TEST_F(Cluster, ASessionRevokedThroughOneNodeIsRefusedByEvery) {
  const std::string session = login(0, "watcher2");
  auto info = [&](size_t at) {
    return node(at).post("/api/v2/get_watcher_info",
                         {{"platformId", "100"}, {"roomId", "200"}, {"uid", "watcher2"}}, session);
  };
  // Every node serves the session once before it is revoked, so a node that went on answering from
  // what it remembered would be caught below.
  for (size_t n = 0; n < kNodes; ++n) ASSERT_EQ(info(n).status(), 0) << "node " << n;
  Reply revoked = admin(0, "revoke_sessions", {{"uid", "watcher2"}});
  ASSERT_EQ(revoked.status(), 0) << revoked.body;
  for (size_t n = 0; n < kNodes; ++n) EXPECT_EQ(info(n).status(), 401) << "node " << n;
}

// The same request at every node at once; the answers in node order.
std::vector<Reply> atOnce(size_t nodes, const std::function<Reply(size_t)>& request) {
  std::vector<std::future<Reply>> pending;
  for (size_t n = 0; n < nodes; ++n) {
    // All requests are started before the first result is awaited; waiting inside this loop would
    // send them one after another.
    pending.push_back(std::async(std::launch::async, request, n));
  }
  std::vector<Reply> replies;
  for (auto& p : pending) replies.push_back(p.get());
  return replies;
}

TEST_F(Cluster, DrawsAskedOfSeveralNodesAtOnceDrawOnce) {
  auto owner = streamer(0, "streamer1", "200");
  std::vector<Actor> watchers;
  for (size_t i = 1; i <= 8; ++i) {
    Actor a{"watcher" + std::to_string(i), login(i, "watcher" + std::to_string(i))};
    Reply info =
        node(i).post("/api/v2/get_watcher_info",
                     {{"platformId", "100"}, {"roomId", "200"}, {"uid", a.uid}}, a.session);
    ASSERT_EQ(info.status(), 0) << info.body;
    watchers.push_back(a);
  }
  // The watchers who follow the streamer take part, each through another node.
  auto enter = [&](const std::string& lottery) {
    // These are positions in the vector, not uids: position 0 is watcher1 and position 6 is
    // watcher7.
    for (size_t i : {0u, 1u, 3u, 4u, 6u}) {
      Reply in = participate(i, watchers[i], lottery, "200", {});
      ASSERT_EQ(in.status(), 0) << watchers[i].uid << ": " << in.body;
    }
  };

  // A lottery drawn by hand, asked of every node at once, twice.
  Reply made =
      admin(0, "create_lottery", {{"roomId", "200"}, {"title", "手动"}, {"winnerAmount", "2"}});
  ASSERT_EQ(made.status(), 0) << made.body;
  const std::string lottery = made.data()["_id"];
  enter(lottery);
  // A fatal assertion inside the lambda leaves only the lambda, so the test has to ask for it and
  // stop here itself.
  if (HasFatalFailure()) return;
  std::set<std::string> answers;
  // The first round races the draw itself; the second asks again once the winners stand. All six
  // answers must be the same text, order included, to leave one entry in the set.
  for (int round = 0; round < 2; ++round) {
    for (const Reply& r : atOnce(kNodes, [&](size_t n) {
           return admin(n, "draw_lottery", {{"_id", lottery}});
         })) {
      ASSERT_EQ(r.status(), 0) << r.body;
      EXPECT_EQ(r.data()["winner"].size(), 2u);
      answers.insert(r.data()["winner"].dump());
    }
  }
  EXPECT_EQ(answers.size(), 1u) << "the nodes drew different winners";

  // A countdown lottery: every node's timer finds it due; one draws.
  made = admin(1, "create_lottery",
               {{"roomId", "200"},
                {"title", "倒计时"},
                {"lotteryMethod", "2"},
                {"delayMs", "1500"},
                {"winnerAmount", "1"}});
  ASSERT_EQ(made.status(), 0) << made.body;
  const std::string countdown = made.data()["_id"];
  enter(countdown);
  if (HasFatalFailure()) return;
  json winners;
  // Polls for up to about five seconds. Before the draw the winner list is missing or empty, which
  // keeps the loop going.
  for (int i = 0; i < 50 && winners.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    winners = streamerCall(2, owner, "hy_tag/get_specific_participant",
                           {{"_id", countdown}, {"option_idx", "0"}})
                  .data()
                  .value("winner", json::array());
  }
  ASSERT_EQ(winners.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // every node's timer has run again
  // Had a second node drawn later, the stored winners could differ from those first seen, so they
  // are read again through every node.
  for (size_t n = 0; n < kNodes; ++n) {
    EXPECT_EQ(streamerCall(n, owner, "hy_tag/get_specific_participant",
                           {{"_id", countdown}, {"option_idx", "0"}})
                  .data()["winner"],
              winners);
  }

  // A riddle's reward, asked of every node at once.
  const std::string riddle = publish(0, owner, seed()["resources"]["riddle"]);
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(participate(i, watchers[i], riddle, "200", {{"userAnswer", "告"}}).status(), 0);
  }
  ASSERT_EQ(streamerCall(1, owner, "hy_tag/modify_specific", {{"_id", riddle}, {"tagStatus", "2"}})
                .status(),
            0);
  // The set still holds the lottery's winners, which would count as a second answer.
  answers.clear();
  for (const Reply& r : atOnce(kNodes, [&](size_t n) {
         return streamerCall(n, owner, "hy_tag/set_specific_reward",
                             {{"_id", riddle}, {"title", "签名照"}, {"count", "2"}});
       })) {
    ASSERT_EQ(r.status(), 0) << r.body;
    EXPECT_EQ(r.data().size(), 2u);
    answers.insert(r.data().dump());
  }
  EXPECT_EQ(answers.size(), 1u) << "the nodes drew different rewards";
  // Six watchers gave the answer, and three separate draws could have rewarded more than two of
  // them. The stored list must hold the two of a single draw.
  EXPECT_EQ(streamerCall(2, owner, "hy_tag/get_reward_user_list", {{"_id", riddle}})
                .data()["participants"]
                .size(),
            2u);
}

}  // namespace
}  // namespace tulva::test
