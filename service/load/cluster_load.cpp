// Votes and like batches against several running set-ups of the service, one
// after the other, printed side by side: e.g. SQLite with one node,
// PostgreSQL with one node and with three. Each set-up is a name and the
// loopback ports of its nodes (started with --dev --seed demo and one admin
// key); connections are spread over a set-up's nodes. Every figure is of
// requests the service acknowledged, and the counts it then reports must
// match them exactly, or the run fails.
//
// The set-ups take turns for several rounds, so that a busy moment of the
// machine does not favour one; each round also runs the reference, pgbench's
// own client with a vote-shaped transaction (a row inserted, a counter
// added to, over many counter rows) at the same number of clients, on the
// same server. Every round prints the load average it began at.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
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

// A set-up from parseSetup has at least one port. Run relies on this when it takes the first port
// and when it divides by the number of ports to spread connections.
struct Setup {
  std::string name;
  std::vector<unsigned short> ports;
};

// The rate counts acknowledged requests only, while p99Ms is taken over every reply, refused ones
// included. With no replies at all it stays 0.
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

// The kind decides three things in phase(): how often each watcher comes round, which fields are
// sent, and which address is called.
enum class Kind { Vote, Like, View };

// Reads "three=7001,7002,7003" as the name "three" and three ports. A missing or leading equals
// sign, or a port that is not a number in range, refuses the whole text.
std::optional<Setup> parseSetup(const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  Setup setup{text.substr(0, eq), {}};
  std::string rest = text.substr(eq + 1);
  size_t pos = 0;
  // The condition includes the end of the text so that the part after the last comma is read even
  // when it is empty. The loop therefore runs at least once, and each pass adds a port or refuses.
  while (pos <= rest.size()) {
    size_t comma = rest.find(',', pos);
    if (comma == std::string::npos) comma = rest.size();
    auto port = tulva::service::parseInteger(rest.substr(pos, comma - pos));
    // The range is checked before the cast, which would otherwise quietly turn 70000 into 4464.
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    setup.ports.push_back(static_cast<unsigned short>(*port));
    pos = comma + 1;
  }
  return setup;
}

class Run {
 public:
  // control_ reads its port from setup_ and not from the parameter, which has been moved from by
  // then. This works because setup_ is declared, and so initialised, before control_.
  Run(Setup setup, std::string adminKey, int watchers, int connections, int seconds)
      : setup_(std::move(setup)),
        adminKey_(std::move(adminKey)),
        watchers_(watchers),
        connections_(connections),
        seconds_(seconds),
        control_(setup_.ports[0]) {}

  // The order matters: prepare() makes the crowd, the session and the token that every later step
  // uses. The vote tag is ended before the like tag is published, so the phases do not share the
  // service with each other's tag.
  Row measure() {
    prepare();
    Row row{setup_, {}, {}, {}};
    const std::string vote = publish("1");
    row.votes = phase(vote, Kind::Vote);
    // The counts are compared while the tag is still there, before end() deletes it.
    check(vote, true, row.votes.acknowledged);
    end(vote);
    const std::string like = publish("4");
    row.likes = phase(like, Kind::Like);
    check(like, false, row.likes.acknowledged);
    // The views only read, so they can use the like tag after its count has been checked, but they
    // must come before it is ended.
    row.views = phase(like, Kind::View);
    end(like);
    return row;
  }

 private:
  struct Watcher {
    std::string uid;
    std::string session;
  };

  // The watchers are made on every connection at once: tens of thousands
  // one after the other would take longer than the run.
  void prepare() {
    // Each run gets watcher names of its own, so that a later round on the same set-up is unlikely
    // to meet watchers who were made before.
    const std::string suffix = std::to_string(Clock::now().time_since_epoch().count() % 1000003);
    // The crowd gets its full size before the threads start. Each thread then writes only the
    // places whose numbers it drew, so no lock is needed and nothing moves in memory.
    crowd_.resize(static_cast<size_t>(watchers_));
    std::atomic<int> next{0};
    std::atomic<bool> refused{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections_; ++c) {
      threads.emplace_back([&, c] {
        // Connections go round the nodes in turn: 96 of them over three nodes give 32 to each.
        Connection conn(setup_.ports[static_cast<size_t>(c) % setup_.ports.size()]);
        // The shared counter hands every number to exactly one thread, so a slow connection simply
        // makes fewer watchers. The flag lets the others stop soon after a refused login.
        for (int i = next++; i < watchers_ && !refused; i = next++) {
          std::string uid = "cl" + suffix + "-" + std::to_string(i);
          conn.post("/admin/add_watcher", {{"uid", uid}}, "", adminKey_);
          json login = conn.post("/dev/login", {{"uid", uid}});
          // A reply without a status counts as refused, since -1 stands in for the missing value.
          if (login.value("status", -1) != 0) {
            refused = true;
            return;
          }
          crowd_[static_cast<size_t>(i)] = {uid, login["data"]["session"]};
        }
      });
    }
    for (auto& t : threads) t.join();
    // The refusal is carried out of the threads as a flag and thrown here after the join, because
    // an exception that leaves a thread's function ends the whole process.
    if (refused) throw std::runtime_error("dev login failed: start with --dev");
    session_ = control_.post("/dev/login", {{"uid", "streamer1"}})["data"]["session"];
    // The streamer's requests need both values: the session from the login, and the token, which
    // is asked for with that session.
    token_ = control_.post("/api/streamer/hy_config",
                           {{"platformId", "100"}, {"uid", "streamer1"}, {"roomId", "200"}},
                           session_)["data"]["streamerToken"];
    for (const auto& tag : control_.post("/api/streamer/hy_tag/get_list_online",
                                         {{"streamer_token", token_}}, session_)["data"]) {
      end(tag["_id"]);
    }
  }

  // Publishes the first suitable resource of the type and returns the id of the new tag, not that
  // of the resource. The run fails if the list holds none.
  std::string publish(const std::string& t) {
    const json list = control_.post("/api/streamer/hy_resource/get_list",
                                    {{"streamer_token", token_}, {"t", t}}, session_);
    for (const auto& row : list["data"]["results"]) {
      // A row without a price counts as free, so only a price other than 0 rules it out.
      if (row["remark"] == 2 && row.value("participatePrice", 0) == 0) {
        return control_
            .post("/api/streamer/hy_tag/post_specific",
                  {{"streamer_token", token_}, {"ads", row["_id"]}}, session_)["data"]["_id"]
            .get<std::string>();
      }
    }
    throw std::runtime_error("no free official resource of type " + t);
  }

  void end(const std::string& tag) {
    control_.post("/api/streamer/hy_tag/delete_specific",
                  {{"streamer_token", token_}, {"_id", tag}}, session_);
  }

  // Votes: each watcher once. Likes: five batches of three per watcher.
  // Views: each watcher looks at the tag five times (reads only).
  Phase phase(const std::string& tag, Kind kind) {
    // All threads draw request numbers from this one counter, so fast connections take more of the
    // work and no number is sent twice.
    std::atomic<size_t> next{0};
    std::atomic<size_t> ok{0};
    // Each thread appends to a list of its own, which needs no lock. The lists are joined once the
    // threads have ended.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections_));
    // The deadline stops new requests, not those under way. A phase may thus run a little longer,
    // and the elapsed time taken after the join includes that.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds_);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections_; ++c) {
      threads.emplace_back([&, c] {
        Connection conn(setup_.ports[static_cast<size_t>(c) % setup_.ports.size()]);
        while (Clock::now() < deadline) {
          size_t i = next++;
          // With 10000 watchers a vote phase ends after 10000 requests and the others after 50000,
          // unless the deadline comes first.
          if (i >= crowd_.size() * (kind == Kind::Vote ? 1 : 5)) break;
          // A watcher comes up again only when the whole crowd has had its turn: of 10000
          // watchers, the first takes requests 0, 10000, 20000 and so on.
          const Watcher& w = crowd_[i % crowd_.size()];
          Fields f = {{"_id", tag}, {"platformId", "100"}, {"roomId", "200"}, {"uid", w.uid}};
          if (kind == Kind::Vote) f.push_back({"optionIdx", std::to_string(i % 3)});
          if (kind == Kind::Like) {
            f.push_back({"count", "3"});
            // The request number makes the batch id unique within the phase, so the five batches
            // of one watcher all differ.
            f.push_back({"batchId", "b" + std::to_string(i)});
          }
          // The clock starts once the fields are built, so the latency covers the request and its
          // reply alone.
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
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Phase result;
    result.acknowledged = ok;
    result.perSecond = static_cast<double>(ok) / elapsed;
    // The sorted list is read at 99 percent of its length: of 10000 latencies it takes index 9900.
    // Multiplying before dividing keeps short lists from rounding down to 0.
    if (!all.empty()) result.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return result;
  }

  // What every node now reports must be what was acknowledged.
  void check(const std::string& tag, bool votes, size_t acknowledged) {
    // Every node is asked over its own connection, because one node with a late or partial count
    // would go unseen if only the first were asked.
    for (unsigned short port : setup_.ports) {
      Connection conn(port);
      json data = conn.post("/api/streamer/hy_tag/get_specific",
                            {{"streamer_token", token_}, {"_id", tag}}, session_)["data"];
      long counted = 0;
      if (votes) {
        // The votes were spread over three options, so only the sum over the options can equal the
        // number acknowledged.
        for (const auto& option : data["options"]) counted += option["count"].get<long>();
      } else {
        // Each batch carries three likes, so a count of 30 stands for 10 acknowledged batches.
        counted = data["count"].get<long>() / 3;
      }
      if (counted != static_cast<long>(acknowledged)) {
        // This ends the whole program and not just the set-up: main catches it, prints the text
        // and returns 1 without any medians.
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
  // Carries the streamer's requests before and between the phases. The threads of a phase open
  // their own connections and never use this one.
  Connection control_;
  // Filled by prepare() and only read afterwards, which is why the threads of a phase may share it
  // without a lock.
  std::vector<Watcher> crowd_;
  std::string session_;
  std::string token_;
};

// The machine's load average over 1, 5 and 15 minutes, as the kernel reports it.
std::string loadAverage() {
  // If the file cannot be read, the three figures stay 0 and the line shows 0.0 rather than
  // stopping the run.
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
  return text;
}

// pgbench on the reference database (tables made by the caller, see
// scripts/cluster_load.sh): transactions per second, or nothing with the reason.
struct Reference {
  // An empty path here means that no reference is run; main then ignores the other fields.
  std::string pgbench;
  std::string database;
  std::string script;
  int clients = 0;
  int seconds = 0;

  double measure() const {
    // pgbench gets at most 8 threads however many clients it drives, so 96 clients share 8. Its
    // error output is joined to the normal output so that the exception below can show the reason.
    const std::string command = pgbench + " -n -M prepared -c " + std::to_string(clients) + " -j " +
                                std::to_string(std::min(clients, 8)) + " -T " +
                                std::to_string(seconds) + " -f '" + script + "' '" + database +
                                "' 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot run " + pgbench);
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    // pclose waits for pgbench to end and gives its exit status. Both the status and the figure
    // are checked, as a failed run is no reference even if it printed one.
    const int status = pclose(out);
    const auto at = text.find("tps = ");
    if (status != 0 || at == std::string::npos) {
      throw std::runtime_error("the pgbench reference gave no figure:\n" + text);
    }
    // The figure begins six characters on, after "tps = ", and stod stops at the first character
    // that is not part of the number.
    return std::stod(text.substr(at + 6));
  }
};

// The list is taken by value, so sorting leaves the caller's order alone. It must not be empty.
// With an even number the middle two are averaged: 100 and 140 give 120.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The widths repeat those of the heading printed in main, so a column changed here must be changed
// there too.
void printRow(const Row& row) {
  std::printf("%-14s %5zu %9.0f %9.1f %15.0f %9.1f %9.0f %9.1f\n", row.setup.name.c_str(),
              row.setup.ports.size(), row.votes.perSecond, row.votes.p99Ms, row.likes.perSecond,
              row.likes.p99Ms, row.views.perSecond, row.views.p99Ms);
}

}  // namespace

// Returns 2 when a set-up or the reference options are incomplete or malformed, and 1 when a run
// fails.
int main(int argc, char** argv) {
  CLI::App app{"Votes/s and like batches/s of several running set-ups, side by side"};
  std::vector<std::string> setupTexts;
  std::string adminKey;
  // Enough clients that one node's writer is busy rather than waiting for
  // them: with few, every set-up commits what the clients have in flight.
  int watchers = 10000;
  int connections = 96;
  int seconds = 20;
  int rounds = 2;
  std::string baseline;
  Reference reference;
  app.add_option("--setup", setupTexts, "NAME=PORT[,PORT...]: a set-up and its nodes' ports")
      ->required();
  app.add_option("--admin-key", adminKey, "the admin key every node was given")->required();
  app.add_option("--watchers", watchers, "watchers that vote once and like five times")
      ->check(CLI::Range(1, 100000));
  app.add_option("--connections", connections, "concurrent connections, spread over the nodes")
      ->check(CLI::Range(1, 256));
  app.add_option("--seconds", seconds, "upper bound of each phase")->check(CLI::Range(1, 300));
  app.add_option("--rounds", rounds, "rounds in which the set-ups take turns")
      ->check(CLI::Range(1, 20));
  app.add_option("--baseline", baseline, "the set-up the others are compared with (default: none)");
  app.add_option("--pgbench", reference.pgbench, "pgbench, for the reference");
  app.add_option("--reference-database", reference.database,
                 "the database pgbench runs the reference in");
  app.add_option("--reference-script", reference.script, "pgbench's vote-shaped transaction");
  app.add_option("--reference-seconds", reference.seconds, "how long each reference runs")
      ->default_val(5)
      ->check(CLI::Range(1, 300));
  CLI11_PARSE(app, argc, argv);
  // The reference uses as many clients as the set-ups have connections, since the two rates could
  // not be compared otherwise.
  reference.clients = connections;
  const bool withReference = !reference.pgbench.empty();
  if (withReference && (reference.database.empty() || reference.script.empty())) {
    std::cerr << "cluster-load: --pgbench needs --reference-database and --reference-script\n";
    return 2;
  }

  std::vector<Setup> setups;
  for (const auto& text : setupTexts) {
    auto setup = parseSetup(text);
    if (!setup) {
      std::cerr << "cluster-load: --setup is NAME=PORT[,PORT...], not " << text << "\n";
      return 2;
    }
    setups.push_back(*setup);
  }
  std::printf(
      "%d watchers, %d connections; each watcher votes once, sends five like batches and "
      "views the tag five times\n",
      watchers, connections);
  // Rows are gathered by set-up over all rounds. As there is at least one round, every set-up has
  // a row by the time the medians are taken.
  std::map<std::string, std::vector<Row>> byName;
  std::vector<double> references;
  try {
    for (int round = 1; round <= rounds; ++round) {
      std::printf("\nround %d of %d, load average %s\n", round, rounds, loadAverage().c_str());
      std::printf("%-14s %5s %9s %9s %15s %9s %9s %9s\n", "set-up", "nodes", "votes/s", "p99 ms",
                  "like batches/s", "p99 ms", "views/s", "p99 ms");
      // Standard output may be buffered when it goes to a file, so it is flushed after each part
      // to keep finished figures if a later step fails.
      std::fflush(stdout);
      for (const Setup& setup : setups) {
        std::cerr << "round " << round << ": " << setup.name << " (" << setup.ports.size()
                  << " nodes)\n";
        // Each turn builds a new Run, with its own crowd and its own tags.
        Row row = Run(setup, adminKey, watchers, connections, seconds).measure();
        printRow(row);
        std::fflush(stdout);
        byName[setup.name].push_back(row);
      }
      if (withReference) {
        references.push_back(reference.measure());
        std::printf("%-14s %5s %9.0f   transactions/s of pgbench, %d clients, load average %s\n",
                    "reference", "", references.back(), connections, loadAverage().c_str());
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "cluster-load: " << e.what() << "\n";
    return 1;
  }

  std::printf("\nmedian of %d rounds\n", rounds);
  // 0 means there was no reference, and the test for a figure above 0 further down then skips the
  // division.
  const double pgbench = references.empty() ? 0 : median(references);
  // The pointer to a member picks votes, likes or views. Each median is taken on its own, so the
  // three figures in a line may come from different rounds.
  const auto medianOf = [&](const std::string& name, Phase Row::*phase) {
    std::vector<double> values;
    for (const Row& row : byName[name]) values.push_back((row.*phase).perSecond);
    return median(values);
  };
  for (const Setup& setup : setups) {
    const double votes = medianOf(setup.name, &Row::votes);
    const double likes = medianOf(setup.name, &Row::likes);
    const double views = medianOf(setup.name, &Row::views);
    std::printf("%-14s %5zu %9.0f votes/s %9.0f like batches/s %9.0f views/s", setup.name.c_str(),
                setup.ports.size(), votes, likes, views);
    if (pgbench > 0) std::printf("   votes %.2fx of pgbench's %.0f", votes / pgbench, pgbench);
    // The name is looked up first because medianOf would otherwise add an empty entry for it and
    // ask for the median of nothing. An unknown baseline therefore prints no comparison.
    if (!baseline.empty() && byName.count(baseline) && setup.name != baseline) {
      std::printf("   %.2fx / %.2fx / %.2fx of %s", votes / medianOf(baseline, &Row::votes),
                  likes / medianOf(baseline, &Row::likes), views / medianOf(baseline, &Row::views),
                  baseline.c_str());
    }
    std::printf("\n");
  }
  return 0;
}
