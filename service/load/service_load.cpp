// A load run against a running service on loopback: many watchers vote and
// like at once; prints requests per second, latencies and how many requests
// shared each commit. Bounded in count and time.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "form.h"
#include "load_connection.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tulva::load::Connection;
using tulva::load::Fields;

namespace {

struct Watcher {
  std::string uid;
  std::string session;
};

// Sorts the caller's vector in place. total is the number of requests that got a reply, which is
// below the planned number when the deadline ends a phase early.
void report(const char* what, size_t ok, size_t total, double seconds,
            std::vector<double>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  // Takes the value at position q of the sorted list. For 1000 latencies q 0.5 reads index 500,
  // and q 1.0 would read index 1000, so it is capped to 999. An empty list gives 0 instead of an
  // index out of range.
  auto at = [&](double q) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))];
  };
  std::cout << what << ": " << ok << " of " << total << " acknowledged in " << seconds
            << " s = " << static_cast<long>(ok / seconds) << "/s; latency p50 " << at(0.5)
            << " ms, p99 " << at(0.99) << " ms, max " << at(1.0) << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load run against a tulva-service started with --dev --seed demo --admin-key KEY"};
  unsigned short port = 8300;
  std::string adminKey;
  int watchers = 2000;
  int connections = 16;
  int seconds = 10;
  app.add_option("--port", port, "the service's port on 127.0.0.1")->required();
  app.add_option("--admin-key", adminKey, "the service's admin key")->required();
  app.add_option("--watchers", watchers, "watchers to create and let vote")
      ->check(CLI::Range(1, 100000));
  app.add_option("--connections", connections, "concurrent connections")->check(CLI::Range(1, 256));
  app.add_option("--seconds", seconds, "upper bound of each phase")->check(CLI::Range(1, 120));
  CLI11_PARSE(app, argc, argv);

  // Used by the main thread alone, for preparation, publishing and statistics. The workers in
  // runPhase each open their own connection.
  Connection setup(port);
  // Keeps the uids of this run apart from those of earlier runs against the same database.
  std::string tagSuffix = std::to_string(Clock::now().time_since_epoch().count() % 1000000007);
  std::vector<Watcher> crowd;
  for (int i = 0; i < watchers; ++i) {
    std::string uid = "load" + tagSuffix + "-" + std::to_string(i);
    setup.post("/admin/add_watcher", {{"uid", uid}, {"balance", "100"}}, "", adminKey);
    json login = setup.post("/dev/login", {{"uid", uid}});
    // Checked for every watcher, so a service without the login endpoint stops the run at the
    // first one, before anything is measured.
    if (login.value("status", -1) != 0) {
      std::cerr << "dev login failed; start the service with --dev\n";
      return 1;
    }
    crowd.push_back({uid, login["data"]["session"]});
  }
  std::string streamerSession = setup.post("/dev/login", {{"uid", "streamer1"}})["data"]["session"];
  // The session alone is not enough for the tag calls below; they also send the streamer token
  // that this reply carries.
  json config =
      setup.post("/api/streamer/hy_config",
                 {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}}, streamerSession);
  std::string token = config["data"]["streamerToken"];
  // The reply is held in a named value because the loop below walks a part of it. Ending the tags
  // already online leaves this run's own tag as the only one during a phase.
  const json online = setup.post("/api/streamer/hy_tag/get_list_online",
                                 {{"streamer_token", token}}, streamerSession);
  for (const auto& tag : online["data"]) {
    setup.post("/api/streamer/hy_tag/delete_specific",
               {{"streamer_token", token}, {"_id", tag["_id"]}}, streamerSession);
  }
  // Takes the first row with remark 2 and no price, publishes it and returns the new tag's id.
  // When no row fits, the result is an empty string.
  auto publishOfficial = [&](const std::string& t) {
    const json list = setup.post("/api/streamer/hy_resource/get_list",
                                 {{"streamer_token", token}, {"t", t}}, streamerSession);
    for (const auto& row : list["data"]["results"]) {
      if (row["remark"] == 2 && row.value("participatePrice", 0) == 0) {
        return setup
            .post("/api/streamer/hy_tag/post_specific",
                  {{"streamer_token", token}, {"ads", row["_id"]}}, streamerSession)["data"]["_id"]
            .get<std::string>();
      }
    }
    return std::string();
  };

  auto runPhase = [&](const char* what, const std::string& tagId, bool votes) {
    // The counters are read before the first worker starts and again after the last has ended, and
    // the difference is credited to the phase. Other traffic to the service in between would be
    // counted too.
    json before = setup.post("/admin/stats", {}, "", adminKey)["data"];
    std::atomic<size_t> next{0};
    std::atomic<size_t> ok{0};
    std::atomic<size_t> sent{0};
    // One list per connection, sized before the threads start, lets each worker record its times
    // without a lock.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        Connection conn(port);
        while (Clock::now() < deadline) {
          // The number claimed here picks the watcher, so in the vote phase each watcher is used
          // at most once. For likes the limit is five times the crowd, and the modulo below starts
          // again at the first watcher.
          size_t i = next++;
          if (i >= crowd.size() * (votes ? 1 : 5)) break;
          const Watcher& w = crowd[i % crowd.size()];
          Fields f = {{"_id", tagId}, {"platformId", "100"}, {"roomId", "200"}, {"uid", w.uid}};
          // A vote names one of three options in turn; a like request stands for a batch of three.
          f.push_back(votes
                          ? std::pair<std::string, std::string>{"optionIdx", std::to_string(i % 3)}
                          : std::pair<std::string, std::string>{"count", "3"});
          // The clock starts after the form fields are built, so the latency covers sending the
          // request, waiting and parsing the reply.
          auto t0 = Clock::now();
          json reply = conn.post("/api/v2/hy_streamer_tag/post_participate", f, w.session);
          latencies[static_cast<size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          // Counted after the reply is in, whatever its status; ok rises only when the status is
          // 0.
          ++sent;
          if (reply.value("status", -1) == 0) ++ok;
        }
      });
    }
    // The merged latencies and the second reading of the counters need every worker to have ended.
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    report(what, ok, sent, elapsed, all);
    json after = setup.post("/admin/stats", {}, "", adminKey)["data"];
    // Read as doubles so that the ratio keeps its fraction: 2000 jobs in 160 commits are 12.5 jobs
    // per commit. A phase without commits prints 0 instead of dividing by zero.
    double jobs = after["jobs"].get<double>() - before["jobs"].get<double>();
    double commits = after["commits"].get<double>() - before["commits"].get<double>();
    std::cout << "  writer: " << jobs << " jobs in " << commits << " commits, "
              << (commits > 0 ? jobs / commits : 0) << " jobs per commit\n";
  };

  std::cout << watchers << " watchers, " << connections << " connections\n";
  std::string vote = publishOfficial("1");
  runPhase("votes", vote, true);
  // The vote tag is ended before the like tag is published, so the two phases do not overlap on
  // the service.
  setup.post("/api/streamer/hy_tag/delete_specific", {{"streamer_token", token}, {"_id", vote}},
             streamerSession);
  std::string like = publishOfficial("4");
  runPhase("like batches", like, false);
  setup.post("/api/streamer/hy_tag/delete_specific", {{"streamer_token", token}, {"_id", like}},
             streamerSession);
  return 0;
}
