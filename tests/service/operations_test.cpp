// What an operator relies on: /metrics that counts what was sent, a request
// log one can follow by id, readiness that follows the broker, and a stop
// that answers everything it accepted.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "metrics_scrape.h"
#include "postgres_server.h"
#include "service_suite.h"

namespace tulva::test {
namespace {

// Drives a running service with requests over its public port, then checks what its operational
// side reports: metrics, readiness, the request log on stderr and the exit status. The helpers go
// through static accessors, so counters may already hold earlier traffic, and the exact counts are
// compared as the difference between two scrapes. State changes show up with a delay, which is why
// readiness and log checks poll instead of reading once. A test that stops the broker, the
// database server or the service starts it again before it ends, because later tests may need it.
class Operations : public ServiceSuite {
 protected:
  // Uses EXPECT, not ASSERT, because a function that returns a value cannot contain a fatal
  // assertion. The content type is compared as a prefix, so a charset after the version is
  // accepted.
  static Scrape scrape() {
    Reply r = service().opsClient().get("/metrics");
    EXPECT_EQ(r.http, 200);
    EXPECT_EQ(r.contentType.rfind("text/plain; version=0.0.4", 0), 0u) << r.contentType;
    return Scrape(r.body);
  }
  static Reply readiness() { return service().opsClient().get("/readyz"); }
  // Polls up to 100 times with 50 ms between tries, so it gives up after about five seconds plus
  // the time of the requests. It returns the outcome instead of failing, which leaves the message
  // to the caller.
  static bool readyIs(int http) {
    for (int i = 0; i < 100; ++i) {
      if (readiness().http == http) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static constexpr const char* kParticipate = "/api/v2/hy_streamer_tag/post_participate";
};

TEST_F(Operations, MetricsCountTheRequestsSentAndTheWritesCommitted) {
  const std::string vote = publish(resource("vote"));
  // The baseline comes after publish, so the requests and writer jobs of publishing stay out of
  // the differences below.
  const Scrape before = scrape();
  // The message is evaluated just when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(before.problems.empty()) << before.problems.front();
  // Six votes counted, then each watcher's second vote refused, and one request without a session.
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(participate("watcher" + std::to_string(i), vote, {{"optionIdx", "0"}}).status(), 0);
  }
  // A set, because the counter is split by status: the six refusals must share one status for a
  // single series to grow by six.
  std::set<int> refusals;
  for (int i = 1; i <= 6; ++i) {
    refusals.insert(
        participate("watcher" + std::to_string(i), vote, {{"optionIdx", "1"}}).status());
  }
  Reply anonymous = http().post(kParticipate, {{"_id", vote}, {"uid", "watcher1"}});
  ASSERT_EQ(refusals.size(), 1u);
  const int refused = *refusals.begin();
  // The three outcomes must have three different statuses, or their series would merge. If the
  // anonymous request had the refusals' status, that series would grow by 7 instead of 6.
  ASSERT_NE(refused, 0);
  ASSERT_NE(anonymous.status(), refused);
  const Scrape after = scrape();
  EXPECT_TRUE(after.problems.empty()) << after.problems.front();

  auto delta = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
    return after.value(name, labels) - before.value(name, labels);
  };
  const std::map<std::string, std::string> route = {{"route", kParticipate}};
  EXPECT_EQ(delta("tulva_http_requests_total", {{"route", kParticipate}, {"status", "0"}}), 6);
  // Without a status label the difference must cover all outcomes on the route: 6 counted, 6
  // refused and 1 anonymous make 13. The duration histogram must have seen the same 13.
  EXPECT_EQ(delta("tulva_http_requests_total", route), 13);
  EXPECT_EQ(delta("tulva_http_requests_total",
                  {{"route", kParticipate}, {"status", std::to_string(refused)}}),
            6);
  EXPECT_EQ(delta("tulva_http_requests_total",
                  {{"route", kParticipate}, {"status", std::to_string(anonymous.status())}}),
            1);
  EXPECT_EQ(delta("tulva_http_request_duration_seconds_count", route), 13);
  EXPECT_GT(delta("tulva_http_request_duration_seconds_sum", route), 0);
  // Buckets are cumulative and end at the count.
  double previous = 0;
  // One running value is enough while the route has a single bucket series listed in ascending
  // order of le. A further label on this histogram would start a second series below the end of
  // the first and fail the comparison.
  for (const auto& s : after.samples) {
    if (s.name != "tulva_http_request_duration_seconds_bucket" ||
        s.labels.at("route") != kParticipate) {
      continue;
    }
    EXPECT_GE(s.value, previous) << "le=" << s.labels.at("le");
    previous = s.value;
    if (s.labels.at("le") == "+Inf") {
      EXPECT_EQ(s.value, after.value("tulva_http_request_duration_seconds_count", route));
    }
  }
  // The refused votes never reach the writer: it is told of the six, and a
  // request's route is the endpoint, not what the client wrote.
  EXPECT_GE(delta("tulva_writer_jobs_total", {}), 6);
  // Jobs may share a batch, so six jobs guarantee no more than one batch.
  EXPECT_GE(delta("tulva_writer_batch_size_count", {}), 1);
  EXPECT_EQ(after.value("tulva_writer_batch_size_bucket", {{"le", "+Inf"}}),
            after.value("tulva_writer_batch_size_count"));
  // The bound also checks the unit: a process of 30 MB reported in kilobytes would give about
  // 30000, far below a million.
  EXPECT_GT(after.value("process_resident_memory_bytes"), 1e6);
  EXPECT_GT(after.value("process_open_fds"), 3);
  EXPECT_EQ(after.value("tulva_push_broker_connected"), 1);
  EXPECT_GE(after.value("tulva_http_connections_max"), 1);
  EXPECT_EQ(after.types.at("tulva_writer_commit_duration_seconds"), "histogram");
}

TEST_F(Operations, AClientCannotGrowTheSeriesNorReachMetricsOnThePublicPort) {
  for (const char* path : {"/metrics", "/healthz", "/readyz"}) {
    EXPECT_EQ(http().get(path).http, 404) << path;
  }
  http().get("/made-up/one");
  // The quote, brace and line break would break the text format if the path were copied unescaped
  // into a label, and the scrape would then list problems.
  http().get("/made-up/two\"}\n");
  http().get("/cdn/tags/nothing-here.json");
  const Scrape after = scrape();
  EXPECT_TRUE(after.problems.empty()) << after.problems.front();
  std::set<std::string> routes;
  for (const auto& s : after.samples) {
    if (s.name == "tulva_http_requests_total") routes.insert(s.labels.at("route"));
  }
  // Unknown paths must fall together under "other" and static files under their prefix, so the
  // number of series does not depend on what clients ask for.
  EXPECT_TRUE(routes.count("other"));
  EXPECT_TRUE(routes.count("/cdn/"));
  for (const auto& r : routes) EXPECT_EQ(r.find("made-up"), std::string::npos) << r;
}

TEST_F(Operations, EachRequestLogsOneJsonLineUnderTheIdOfItsReply) {
  const std::string token = streamerToken("streamer1");
  // The token travels in the query string on purpose: the logged path must stop before the query,
  // and the token must not appear anywhere in the log.
  Reply read = http().get("/api/streamer/hy_tag/get_specific?streamer_token=" + token + "&_id=x",
                          session("streamer1"));
  Reply anonymous = http().post("/api/v2/hy_streamer_tag/get_list", {{"roomId", "200"}});
  ASSERT_FALSE(read.requestId.empty());
  ASSERT_NE(read.requestId, anonymous.requestId);

  std::map<std::string, json> byId;
  // Lines of a thread's turn reach the file once the turn ends.
  for (int attempt = 0; attempt < 50 && !byId.count(anonymous.requestId); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::istringstream log(service().stderrLog());
    for (std::string line; std::getline(log, line);) {
      if (line.empty() || line[0] != '{') continue;
      // Parsing without exceptions yields a discarded value for a malformed line, which the next
      // assertion reports together with the line.
      json entry = json::parse(line, nullptr, false);
      ASSERT_TRUE(entry.is_object()) << "not JSON: " << line;
      EXPECT_FALSE(byId.count(entry.value("request_id", ""))) << "an id used twice: " << line;
      byId[entry.value("request_id", "")] = entry;
    }
    // Each attempt reads the log again from its start. Without clearing, the ids of the previous
    // attempt would be reported as used twice.
    if (!byId.count(anonymous.requestId)) byId.clear();
  }
  ASSERT_TRUE(byId.count(read.requestId)) << read.requestId;
  const json& entry = byId[read.requestId];
  EXPECT_EQ(entry["method"], "GET");
  EXPECT_EQ(entry["route"], "/api/streamer/hy_tag/get_specific");
  EXPECT_EQ(entry["path"], "/api/streamer/hy_tag/get_specific");
  EXPECT_EQ(entry["caller"], "streamer");
  EXPECT_EQ(entry["http_status"], read.http);
  EXPECT_EQ(entry["status"], read.status());
  EXPECT_GE(entry["duration_ms"].get<double>(), 0);
  EXPECT_TRUE(std::regex_match(entry["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << entry["time"];
  EXPECT_EQ(byId[anonymous.requestId]["caller"], "anonymous");
  const std::string log = service().stderrLog();
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(session("streamer1")), std::string::npos);
}

TEST_F(Operations, ReadinessFollowsTheBrokerLinkWhileHealthStaysUp) {
  // Starts from a confirmed ready state, so the 503 below can be put down to stopping the broker.
  ASSERT_TRUE(readyIs(200)) << readiness().body;
  broker().stop();
  EXPECT_TRUE(readyIs(503));
  Reply down = readiness();
  // The fallback is the opposite of what is expected, here and for the database, so a missing key
  // fails the check instead of passing it.
  EXPECT_EQ(json::parse(down.body, nullptr, false).value("broker", true), false) << down.body;
  EXPECT_EQ(json::parse(down.body, nullptr, false).value("database", false), true) << down.body;
  EXPECT_EQ(service().opsClient().get("/healthz").http, 200);
  EXPECT_EQ(scrape().value("tulva_ready"), 0);
  broker().start();
  EXPECT_TRUE(readyIs(200)) << readiness().body;
}

// SIGTERM during a stream of like batches: the node reports not ready at
// once, goes on serving through its grace, then refuses new connections; no
// request it accepted goes unanswered or fails, the last count reaches the
// room, and the stored total is exactly what was acknowledged.
TEST_F(Operations, ADrainingNodeAnswersAllItAcceptedAndPublishesTheLastCount) {
  const std::string like = publish(resource("like"));
  PushSubscriber push(broker(), "tulva/room/200");
  std::atomic<int> acknowledged{0}, answeredBadly{0}, cutOff{0};
  std::atomic<bool> stop{false};
  // One slot for each sender. A thread writes its own slot alone and the slots are read after the
  // join, so no lock is needed.
  std::vector<std::string> cutOffReasons(8);
  // Filled before the threads start and just read by them, with at() instead of operator[], which
  // could insert.
  std::map<std::string, std::string> sessions;
  for (int w = 1; w <= 7; ++w)
    sessions["watcher" + std::to_string(w)] = session("watcher" + std::to_string(w));
  std::vector<std::thread> senders;
  const HttpClient node = http();
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      // Eight senders share seven watchers, so threads 0 and 7 both act as watcher1. The thread
      // number in the batch id keeps their batches apart, for example drain-0-5 and drain-7-5.
      const std::string uid = "watcher" + std::to_string(t % 7 + 1);
      for (int i = 0; !stop; ++i) {
        Reply r = node.post(kParticipate,
                            {{"_id", like},
                             {"platformId", "100"},
                             {"roomId", "200"},
                             {"uid", uid},
                             {"count", "1"},
                             {"batchId", "drain-" + std::to_string(t) + "-" + std::to_string(i)}},
                            sessions.at(uid));
        if (r.http == -1) {
          // Only a connection the node no longer accepts may fail: refused
          // once the listener is closed, or reset by the kernel when it
          // connected in the instant of closing. (One the node read and did
          // not answer would show in the total below.)
          if (r.body.find("refused") == std::string::npos &&
              r.body.find("reset by peer") == std::string::npos) {
            ++cutOff;
            cutOffReasons[t] = r.body;
          }
          return;
        }
        if (r.status() == 0) {
          ++acknowledged;
        } else {
          ++answeredBadly;
        }
      }
    });
  }
  // Waits up to about ten seconds for 40 acknowledged likes, so the signal arrives under real
  // load.
  for (int i = 0; i < 2000 && acknowledged < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(acknowledged.load(), 40) << "the likes were not counted";
  service().signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Reply duringGrace = readiness();
  EXPECT_EQ(duringGrace.http, 503);
  EXPECT_EQ(json::parse(duringGrace.body, nullptr, false).value("draining", false), true);
  // Taken while the node is already draining. The later comparison needs more acknowledgements
  // than this, which proves that requests were still served after readiness had turned to 503.
  const int beforeGraceEnds = acknowledged;
  const auto signalled = std::chrono::steady_clock::now();
  const int status = service().wait();
  const auto took = std::chrono::steady_clock::now() - signalled;
  // Set after the process has exited, so the senders keep up the load through the whole drain. The
  // join must come before the tallies are read, as they are final just then.
  stop = true;
  for (auto& sender : senders) sender.join();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GT(acknowledged.load(), beforeGraceEnds) << "served on through the grace";
  EXPECT_EQ(answeredBadly.load(), 0);
  std::string reasons;
  for (const auto& reason : cutOffReasons) reasons += reason.empty() ? "" : reason + "; ";
  EXPECT_EQ(cutOff.load(), 0) << "a request cut off: " << reasons;
  // Every like has count 1, so the number of acknowledgements is the tag's total. Earlier
  // snapshots carry smaller counts and do not match.
  EXPECT_TRUE(push.waitFor([&](const json& m) {
    return m.value("type", "") == "hy_SyncTagData" && m["msg"].value("_id", "") == like &&
           m["msg"].value("count", 0) == acknowledged.load();
  })) << "the last count was not pushed before the node stopped";

  service().start();
  // Read from the restarted service, so the total comes from storage. A like stored but not
  // answered would make it larger than the acknowledgements.
  Reply stored = streamerCall("streamer/hy_tag/get_specific", {{"_id", like}});
  EXPECT_EQ(stored.data().value("count", -1), acknowledged.load());
}

TEST_F(Operations, ReadinessFollowsTheDatabaseServer) {
  if (!testsUsePostgres()) GTEST_SKIP() << "a SQLite file cannot go away like a server";
  sharedPostgres().stop();
  EXPECT_TRUE(readyIs(503));
  EXPECT_EQ(json::parse(readiness().body, nullptr, false).value("database", true), false);
  sharedPostgres().start();
  EXPECT_TRUE(readyIs(200)) << readiness().body;
  // Each of the node's connections notices the loss once, at its next use.
  for (int i = 0; i < 32; ++i) http().post("/api/v2/hy_streamer_tag/get_list", {{"roomId", "200"}});
}

}  // namespace
}  // namespace tulva::test
