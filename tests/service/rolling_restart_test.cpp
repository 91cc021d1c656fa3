// The cluster as an operator runs it (scripts/cluster.sh --metrics): three
// nodes on one PostgreSQL database behind the front, scraped by Prometheus.
// Votes and likes sent through the front while every node is restarted in
// turn all succeed and add up exactly; Prometheus holds each node's request
// rate and the commit latency.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "metrics_scrape.h"
#include "postgres_server.h"

namespace tulva::test {
namespace {

namespace fs = std::filesystem;

// The address after `prefix` in one of the script's "tulva-cluster ..." lines.
unsigned short portOf(const std::string& address) {
  return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
}

class RollingCluster : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    for (const char* tool : {"haproxy", "prometheus"}) {
      if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
        skipped_ = std::string(tool) + " is not installed";
        return;
      }
    }
    if (auto why = PostgresServer::unavailable()) {
      skipped_ = *why;
      return;
    }
    // The script finds the service in the build it is given.
    const fs::path build = fs::path(TULVA_SERVICE_BINARY).parent_path().parent_path();
    setenv("TULVA_BUILD_DIR", build.c_str(), 1);
    cluster_ = std::make_unique<ChildProcess>();
    cluster_->start({TULVA_CLUSTER_SCRIPT, "--nodes", "3", "--port", "0", "--metrics"}, "", true);
    auto line = [](const std::string& prefix) {
      auto found = cluster_->waitForLine(
          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, std::chrono::seconds(90));
      if (!found) throw std::runtime_error("the cluster printed no line " + prefix);
      return found->substr(prefix.size());
    };
    seed_ = json::parse(line("tulva-seed "));
    front_ = portOf(line("tulva-cluster front "));
    std::ifstream key(line("tulva-cluster admin-key-file "));
    std::getline(key, adminKey_);
    roomBroker_ = portOf(line("tulva-cluster broker "));
    brokerAccess_ = line("tulva-cluster broker-access ");
    std::istringstream nodes(line("tulva-cluster nodes "));
    for (unsigned short port; nodes >> port;) nodePorts_.push_back(port);
    std::istringstream ops(line("tulva-cluster ops "));
    for (unsigned short port; ops >> port;) opsPorts_.push_back(port);
    std::istringstream brokers(line("tulva-cluster node-broker-pids "));
    for (pid_t pid; brokers >> pid;) nodeBrokerPids_.push_back(pid);
    prometheus_ = portOf(line("tulva-cluster prometheus "));
    pid_ = std::stoi(line("tulva-cluster pid "));
  }
  static void TearDownTestSuite() {
    if (!cluster_) return;
    cluster_->signal(SIGTERM);  // the script stops what it started
    cluster_->wait();
    cluster_.reset();
  }

 protected:
  void SetUp() override {
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
  }

  static HttpClient front() { return HttpClient(front_); }
  static std::string login(const std::string& uid) {
    Reply r = front().post("/dev/login", {{"uid", uid}});
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.status() == 0 ? r.data()["session"].get<std::string>() : "";
  }
  static Reply admin(const std::string& command, const Fields& fields) {
    // Admin commands go to a node on its own host: the front refuses them.
    return HttpClient(nodePorts_.at(0))
        .send("POST", "/admin/" + command, encodeForm(fields),
                        "application/x-www-form-urlencoded", {{"X-Admin-Key", adminKey_}});
  }
  // A streamer of the seed, in the room of their own.
  struct Streamer {
    std::string room;
    std::string session;
    std::string token;
  };
  // With nothing running in the room yet: a room shows one interaction at a time.
  static Streamer streamer(const std::string& uid, const std::string& room) {
    Streamer s{room, login(uid), ""};
    Reply config = front().post("/api/streamer/hy_config",
                                {{"platformId", "100"}, {"uid", uid}, {"roomId", room}}, s.session);
    s.token = config.data().value("streamerToken", "");
    Reply online = streamerCall(s, "hy_tag/get_list_online", {});
    for (const auto& tag : online.data()) {
      EXPECT_EQ(streamerCall(s, "hy_tag/delete_specific", {{"_id", tag["_id"]}}).status(), 0);
    }
    return s;
  }
  static Reply streamerCall(const Streamer& s, const std::string& endpoint, const Fields& fields) {
    Fields form = {{"streamer_token", s.token}};
    form.insert(form.end(), fields.begin(), fields.end());
    return front().post("/api/streamer/" + endpoint, form, s.session);
  }
  static std::string publish(const Streamer& s, const std::string& resource) {
    Reply r = streamerCall(s, "hy_tag/post_specific", {{"ads", seed_["resources"][resource]}});
    EXPECT_EQ(r.status(), 0) << r.body;
    return r.status() == 0 ? r.data()["_id"].get<std::string>() : "";
  }
  static Reply participate(const std::string& uid, const std::string& session, const Streamer& room,
                           const std::string& tag, Fields extra) {
    Fields form = {{"_id", tag}, {"platformId", "100"}, {"roomId", room.room}, {"uid", uid}};
    form.insert(form.end(), extra.begin(), extra.end());
    return front().post("/api/v2/hy_streamer_tag/post_participate", form, session);
  }
  // One instant query's result vector.
  static json prometheusQuery(const std::string& query) {
    Reply r = HttpClient(prometheus_).get("/api/v1/query?query=" + percentEncode(query));
    EXPECT_EQ(r.http, 200) << r.body;
    EXPECT_EQ(r.envelope.value("status", ""), "success") << r.body;
    return r.envelope.is_object() ? r.envelope["data"]["result"] : json::array();
  }

  static inline std::unique_ptr<ChildProcess> cluster_;
  static inline std::string skipped_;
  static inline json seed_;
  static inline unsigned short front_ = 0;
  static inline unsigned short prometheus_ = 0;
  static inline std::string adminKey_;
  static inline pid_t pid_ = 0;
  static inline unsigned short roomBroker_ = 0;
  static inline std::string brokerAccess_;
  static inline std::vector<unsigned short> nodePorts_;
  static inline std::vector<unsigned short> opsPorts_;
  static inline std::vector<pid_t> nodeBrokerPids_;
};

// Before the restart, so that no node's counters start again from zero.
TEST_F(RollingCluster, PrometheusHoldsEveryNodesRequestsAndTheCommitLatency) {
  const Streamer owner = streamer("streamer2", "201");
  const std::string like = publish(owner, "like");
  const std::string session = login("watcher1");
  const std::string selector =
      R"(tulva_http_requests_total{route="/api/v2/hy_streamer_tag/post_participate",status="0"})";
  auto scraped = [&](const std::string& query) {
    json result = prometheusQuery(query);
    return result.empty() ? 0.0 : std::stod(result[0]["value"][1].get<std::string>());
  };
  // Every node scraped, and a scrape since the last request of the set-up.
  auto afterNextScrapes = [&] {
    for (int i = 0; i < 100 && scraped("sum(up)") < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  };
  afterNextScrapes();
  const double before = scraped("sum(" + selector + ")");
  // Spread over a few scrapes, so that every node's counts grow between two of them.
  constexpr int kSent = 60;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(participate("watcher1", session, owner, like,
                          {{"count", "1"}, {"batchId", "prom-" + std::to_string(i)}})
                  .status(),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  afterNextScrapes();
  EXPECT_EQ(scraped("sum(" + selector + ")") - before, kSent) << "Prometheus counts what was sent";

  const json perNode = prometheusQuery("sum by (node) (rate(tulva_http_requests_total[15s]))");
  EXPECT_EQ(perNode.size(), 3u) << perNode.dump();
  for (const auto& series : perNode) {
    EXPECT_GT(std::stod(series["value"][1].get<std::string>()), 0) << series.dump();
  }
  const json p99 = prometheusQuery(
      "histogram_quantile(0.99, sum by (le) "
      "(rate(tulva_writer_commit_duration_seconds_bucket[15s])))");
  ASSERT_EQ(p99.size(), 1u) << p99.dump();
  const double seconds = std::stod(p99[0]["value"][1].get<std::string>());
  EXPECT_GT(seconds, 0);
  EXPECT_LT(seconds, 10);
  EXPECT_EQ(streamerCall(owner, "hy_tag/delete_specific", {{"_id", like}}).status(), 0);
}

// A node whose own broker is stopped reports not ready, and the front sends
// it nothing until its broker is back.
TEST_F(RollingCluster, ANodeWhoseBrokerIsGoneLeavesTheFrontUntilItIsBack) {
  auto answered = [](size_t node) {
    Reply r = HttpClient(opsPorts_[node]).get("/metrics");
    return Scrape(r.body).value("tulva_http_requests_total",
                                {{"route", "/api/v2/hy_streamer_tag/get_list"}});
  };
  auto readyIs = [](size_t node, int http) {
    for (int i = 0; i < 100; ++i) {
      if (HttpClient(opsPorts_[node]).get("/readyz").http == http) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Requests through the front, and what each node answered of them.
  auto spread = [&] {
    std::vector<double> before;
    for (size_t n = 0; n < opsPorts_.size(); ++n) before.push_back(answered(n));
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(
          front().post("/api/v2/hy_streamer_tag/get_list", {{"streamer_id", "streamer1"}}).status(),
          0);
    }
    std::vector<double> delta;
    for (size_t n = 0; n < opsPorts_.size(); ++n) delta.push_back(answered(n) - before[n]);
    return delta;
  };
  ASSERT_EQ(opsPorts_.size(), 3u);
  ASSERT_EQ(nodeBrokerPids_.size(), 3u);
  ASSERT_EQ(kill(nodeBrokerPids_[1], SIGTERM), 0);
  EXPECT_TRUE(readyIs(1, 503));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the front's two checks
  const auto whileGone = spread();
  EXPECT_EQ(whileGone[1], 0) << "the front still sends to the node without a broker";
  EXPECT_EQ(whileGone[0] + whileGone[2], 30);

  ASSERT_EQ(kill(pid_, SIGUSR2), 0);
  auto started = cluster_->waitForLine(
      [](const std::string& l) {
        return l.rfind("tulva-cluster node-broker-pids ", 0) == 0 &&
               l != "tulva-cluster node-broker-pids " + std::to_string(nodeBrokerPids_[0]) + " " +
                        std::to_string(nodeBrokerPids_[1]) + " " +
                        std::to_string(nodeBrokerPids_[2]);
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(started);
  std::istringstream pids(started->substr(std::string("tulva-cluster node-broker-pids ").size()));
  nodeBrokerPids_.clear();
  for (pid_t pid; pids >> pid;) nodeBrokerPids_.push_back(pid);
  EXPECT_TRUE(readyIs(1, 200)) << "the node's link did not come back";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_GT(spread()[1], 0) << "the node is not back in the rotation";
}

TEST_F(RollingCluster, ARollingRestartUnderLoadFailsNoRequestAndLosesNoCount) {
  const Streamer voteRoom = streamer("streamer1", "200");
  const Streamer likeRoom = streamer("streamer2", "201");
  const std::string vote = publish(voteRoom, "vote");
  const std::string like = publish(likeRoom, "like");
  PushSubscriber push(roomBroker_, brokerAccess_ + "/monitor.credentials", "tulva/room/201");
  constexpr int kVoters = 400;
  std::vector<std::pair<std::string, std::string>> voters;
  for (int i = 0; i < kVoters; ++i) {
    const std::string uid = "rolling" + std::to_string(i);
    ASSERT_EQ(admin("add_watcher", {{"uid", uid}}).status(), 0);
    voters.emplace_back(uid, login(uid));
  }

  // Eight watchers send a like batch every 15 ms, and every eighth request is
  // a new voter's vote, so that votes too arrive while each node restarts.
  std::atomic<int> nextVoter{0}, votes{0}, likes{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::string> failures(8);
  std::vector<std::thread> load;
  for (int t = 0; t < 8; ++t) {
    load.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        Reply r;
        const int voter = i % 8 == 0 ? nextVoter++ : kVoters;
        if (voter < kVoters) {
          const auto& [uid, session] = voters[static_cast<size_t>(voter)];
          r = participate(uid, session, voteRoom, vote, {{"optionIdx", std::to_string(voter % 3)}});
          if (r.status() == 0) ++votes;
        } else {
          const auto& [uid, session] = voters[static_cast<size_t>(t)];
          r = participate(
              uid, session, likeRoom, like,
              {{"count", "2"}, {"batchId", std::to_string(t) + "-" + std::to_string(i)}});
          if (r.status() == 0) likes += 2;
        }
        if (r.status() != 0) {
          ++failed;
          failures[static_cast<size_t>(t)] = std::to_string(r.http) + " " + r.body + "; ";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
  }
  ASSERT_EQ(kill(pid_, SIGUSR1), 0);
  // Requests are answered while each node is away.
  std::vector<int> answeredAtEachStep;
  for (const char* step : {"tulva-cluster restarted node 1", "tulva-cluster restarted node 2",
                           "tulva-cluster rolling restart done"}) {
    auto reached = cluster_->waitForLine([&](const std::string& l) { return l == step; },
                                         std::chrono::seconds(60));
    answeredAtEachStep.push_back(reached ? votes + likes : -1);
  }
  stop = true;
  for (auto& thread : load) thread.join();
  ASSERT_NE(answeredAtEachStep.back(), -1) << "the rolling restart did not finish";

  EXPECT_LT(answeredAtEachStep[0], answeredAtEachStep[1]);
  EXPECT_LT(answeredAtEachStep[1], answeredAtEachStep[2]);
  EXPECT_GT(votes.load(), 0);
  EXPECT_EQ(failed.load(), 0) << "e.g. " << failures[0] << failures[1] << failures[2];
  EXPECT_GT(likes.load(), 0);
  Reply counts = streamerCall(voteRoom, "hy_tag/get_specific", {{"_id", vote}});
  int stored = 0;
  for (const auto& option : counts.data()["options"]) stored += option["count"].get<int>();
  EXPECT_EQ(stored, votes.load());
  Reply liked = streamerCall(likeRoom, "hy_tag/get_specific", {{"_id", like}});
  EXPECT_EQ(liked.data().value("count", -1), likes.load());
  // Through a node's broker and its bridge, the room hears the final count.
  EXPECT_TRUE(push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == like &&
           m["msg"].value("count", 0) == likes.load();
  }));
}

}  // namespace
}  // namespace tulva::test
