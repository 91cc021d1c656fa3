// Votes and like batches against several running set-ups of the service, one
// after the other, printed side by side: e.g. SQLite with one node,
// PostgreSQL with one node and with three. Each set-up is a name and the
// loopback ports of its nodes (started with --dev --seed demo and one admin
// key); connections are spread over a set-up's nodes. Every figure is of
// requests the service acknowledged, and the counts it then reports must
// match them exactly, or the run fails.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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

// A Setup returned by parseSetup has a non-empty name and at least one port, and Run depends on
// that when it connects to ports[0].
struct Setup {
  std::string name;
  std::vector<unsigned short> ports;
};

// The rate counts acknowledged requests alone, while p99Ms covers every request that got a reply,
// refused ones included.
struct Phase {
  double perSecond = 0;
  double p99Ms = 0;
  size_t acknowledged = 0;
};

struct Row {
  Setup setup;
  Phase votes;
  Phase likes;
  Phase views;
};

// Decides the endpoint, the extra form fields and how many requests a phase may send.
enum class Kind { Vote, Like, View };

std::optional<Setup> parseSetup(const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  Setup setup{text.substr(0, eq), {}};
  std::string rest = text.substr(eq + 1);
  size_t pos = 0;
  // With "a=8301,8302" rest is 9 long: the first pass reads 8301 and moves pos to 5, the second
  // reads 8302 and moves pos to 10, which ends the loop. Since the test is <=, an empty list or a
  // trailing comma still gives one empty item to parse instead of being skipped.
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    auto port = tulva::service::parseInteger(rest.substr(pos, comma - pos));
    // The range is checked before the cast below, which would otherwise wrap a larger number into
    // a different port.
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    setup.ports.push_back(static_cast<unsigned short>(*port));
    pos = comma + 1;
  }
  return setup;
}

// Measures one set-up. Constructing it already connects to the first node, and control_ is built
// from setup_, so setup_ must stay declared before it.
class Run {
 public:
  Run(Setup setup, std::string adminKey, int watchers, int connections, int seconds)
      : setup_(std::move(setup)),
        adminKey_(std::move(adminKey)),
        watchers_(watchers),
        connections_(connections),
        seconds_(seconds),
        control_(setup_.ports[0]) {}

  // Each check comes before its tag is ended and throws on a mismatch, so a later phase never
  // starts after a wrong count. The views reuse the like tag once its count has been checked.
  Row measure() {
    prepare();
    Row row{setup_, {}, {}, {}};
    const std::string vote = publish("1");
    row.votes = phase(vote, Kind::Vote);
    check(vote, true, row.votes.acknowledged);
    end(vote);
    const std::string like = publish("4");
    row.likes = phase(like, Kind::Like);
    check(like, false, row.likes.acknowledged);
    row.views = phase(like, Kind::View);
    end(like);
    return row;
  }

 private:
  struct Watcher {
    std::string uid;
    std::string session;
  };

  void prepare() {
    // The suffix from the clock keeps the uids of separate runs apart, so watchers who voted in an
    // earlier run are not normally met again.
    const std::string suffix = std::to_string(Clock::now().time_since_epoch().count() % 1000003);
    for (int i = 0; i < watchers_; ++i) {
      std::string uid = "cl" + suffix + "-" + std::to_string(i);
      control_.post("/admin/add_watcher", {{"uid", uid}}, "", adminKey_);
      // A reply that is not a JSON object makes value() throw; main catches that in the same way
      // as the error thrown here.
      json login = control_.post("/dev/login", {{"uid", uid}});
      if (login.value("status", -1) != 0)
        throw std::runtime_error("dev login failed: start with --dev");
      crowd_.push_back({uid, login["data"]["session"]});
    }
    // The order matters: the session is needed to ask for the token, and publish, end and check
    // send both.
    session_ = control_.post("/dev/login", {{"uid", "streamer1"}})["data"]["session"];
    token_ = control_.post("/api/streamer/hy_config",
                           {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}},
                           session_)["data"]["streamerToken"];
    for (const auto& tag : control_.post("/api/streamer/hy_tag/get_list_online",
                                         {{"streamer_token", token_}}, session_)["data"]) {
      end(tag["_id"]);
    }
  }

  // Publishes the first resource in the list that fits and returns the id of the new tag, not that
  // of the resource. A row without participatePrice counts as free.
  std::string publish(const std::string& t) {
    const json list = control_.post("/api/streamer/hy_resource/get_list",
                                    {{"streamer_token", token_}, {"t", t}}, session_);
    for (const auto& row : list["data"]["results"]) {
      if (row["remark"] == 2 && row.value("participatePrice", 0) == 0) {
        return control_
            .post("/api/streamer/hy_tag/post_specific",
                  {{"streamer_token", token_}, {"ads", row["_id"]}}, session_)["data"]["_id"]
            .get<std::string>();
      }
    }
    // Throwing here keeps a phase from running without a tag to act on.
    throw std::runtime_error("no free official resource of type " + t);
  }

  void end(const std::string& tag) {
    control_.post("/api/streamer/hy_tag/delete_specific",
                  {{"streamer_token", token_}, {"_id", tag}}, session_);
  }

  // Votes: each watcher once. Likes: five batches of three per watcher.
  // Views: each watcher looks at the tag five times (reads only).
  Phase phase(const std::string& tag, Kind kind) {
    // The threads share the work through this counter: each takes the next number, which fixes the
    // watcher, the option and the batch. No number is handed out twice, so no watcher votes twice
    // in a phase.
    std::atomic<size_t> next{0};
    std::atomic<size_t> ok{0};
    // Each thread appends to its own list, so no lock is needed. The outer vector gets its full
    // size before the threads start and must not grow while they run.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections_));
    const auto deadline = Clock::now() + std::chrono::seconds(seconds_);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections_; ++c) {
      // c is captured by value because the loop changes it; the rest is by reference and stays
      // valid since the threads are joined before phase returns.
      threads.emplace_back([&, c] {
        // Connections go round the nodes in turn: 24 connections over three nodes give eight each,
        // and connection 4 uses the second port.
        Connection conn(setup_.ports[static_cast<size_t>(c) % setup_.ports.size()]);
        // The time is checked only between requests. One already sent is waited for, so a phase
        // can last a little longer than its limit.
        while (Clock::now() < deadline) {
          size_t i = next++;
          // With 2000 watchers a vote phase stops at 2000 requests, the others at 10000. In the
          // longer phases number 2003 is watcher 3 on the second round.
          if (i >= crowd_.size() * (kind == Kind::Vote ? 1 : 5)) break;
          const Watcher& w = crowd_[i % crowd_.size()];
          Fields f = {{"_id", tag}, {"platformId", "100"}, {"roomId", "200"}, {"uid", w.uid}};
          // Votes cycle through options 0, 1 and 2, so 2000 of them split into 667, 667 and 666.
          if (kind == Kind::Vote) f.push_back({"optionIdx", std::to_string(i % 3)});
          if (kind == Kind::Like) {
            f.push_back({"count", "3"});
            // Built from the request number, so no two batches of the phase carry the same id.
            f.push_back({"batchId", "b" + std::to_string(i)});
          }
          auto t0 = Clock::now();
          json reply = conn.post(kind == Kind::View ? "/api/v2/hy_streamer_tag/get_specific"
                                                    : "/api/v2/hy_streamer_tag/post_participate",
                                 f, w.session);
          latencies[static_cast<size_t>(c)].push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (reply.value("status", -1) == 0) ++ok;
        }
      });
    }
    // The lists are merged only after every thread has ended, as nothing guards them while
    // requests run.
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Phase result;
    result.acknowledged = ok;
    result.perSecond = static_cast<double>(ok) / elapsed;
    // For 2000 sorted latencies this takes index 1980. With none the figure stays 0.
    if (!all.empty()) result.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return result;
  }

  // What every node now reports must be what was acknowledged.
  void check(const std::string& tag, bool votes, size_t acknowledged) {
    // Every node is asked, not just the one that took the requests, so a node that lags behind or
    // has lost a write fails the run.
    for (unsigned short port : setup_.ports) {
      Connection conn(port);
      json data = conn.post("/api/streamer/hy_tag/get_specific",
                            {{"streamer_token", token_}, {"_id", tag}}, session_)["data"];
      long counted = 0;
      if (votes) {
        for (const auto& option : data["options"]) counted += option["count"].get<long>();
      } else {
        // Each batch sends a count of 3, so 3000 acknowledged batches should show as 9000 likes.
        counted = data["count"].get<long>() / 3;
      }
      if (counted != static_cast<long>(acknowledged)) {
        throw std::runtime_error(setup_.name + ": node on port " + std::to_string(port) +
                                 " counts " + std::to_string(counted) + ", acknowledged " +
                                 std::to_string(acknowledged));
      }
    }
  }

  Setup setup_;
  std::string adminKey_;
  int watchers_;
  int connections_;
  int seconds_;
  // Serves the set-up and clean-up calls only. The phase threads open their own connections,
  // because one connection carries a single request at a time.
  Connection control_;
  std::vector<Watcher> crowd_;
  std::string session_;
  std::string token_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Votes/s and like batches/s of several running set-ups, side by side"};
  std::vector<std::string> setupTexts;
  std::string adminKey;
  int watchers = 2000;
  int connections = 24;
  int seconds = 20;
  app.add_option("--setup", setupTexts, "NAME=PORT[,PORT...]: a set-up and its nodes' ports")
      ->required();
  app.add_option("--admin-key", adminKey, "the admin key every node was given")->required();
  // At least one watcher is required, since phase takes the request number modulo the crowd's
  // size.
  app.add_option("--watchers", watchers, "watchers that vote once and like five times")
      ->check(CLI::Range(1, 100000));
  app.add_option("--connections", connections, "concurrent connections, spread over the nodes")
      ->check(CLI::Range(1, 256));
  app.add_option("--seconds", seconds, "upper bound of each phase")->check(CLI::Range(1, 300));
  CLI11_PARSE(app, argc, argv);

  std::vector<Row> rows;
  // One failure ends the whole run with exit code 1 and no table, even for set-ups already
  // measured; a malformed --setup gives 2.
  try {
    for (const auto& text : setupTexts) {
      auto setup = parseSetup(text);
      if (!setup) {
        std::cerr << "cluster-load: --setup is NAME=PORT[,PORT...], not " << text << "\n";
        return 2;
      }
      std::cerr << "measuring " << setup->name << " (" << setup->ports.size() << " nodes)\n";
      // The Run is a temporary, so its control connection is closed before the next set-up is
      // measured.
      rows.push_back(Run(*setup, adminKey, watchers, connections, seconds).measure());
    }
  } catch (const std::exception& e) {
    std::cerr << "cluster-load: " << e.what() << "\n";
    return 1;
  }
  std::printf(
      "%d watchers, %d connections; each watcher votes once, sends five like batches and "
      "views the tag five times\n",
      watchers, connections);
  std::printf("%-14s %5s %9s %9s %15s %9s %9s %9s\n", "set-up", "nodes", "votes/s", "p99 ms",
              "like batches/s", "p99 ms", "views/s", "p99 ms");
  for (const auto& row : rows) {
    std::printf("%-14s %5zu %9.0f %9.1f %15.0f %9.1f %9.0f %9.1f\n", row.setup.name.c_str(),
                row.setup.ports.size(), row.votes.perSecond, row.votes.p99Ms, row.likes.perSecond,
                row.likes.p99Ms, row.views.perSecond, row.views.p99Ms);
  }
  return 0;
}
