// The single writer's cost of a vote and of a like batch, without sockets:
// requests go through the endpoint table as an HTTP thread hands them over,
// all at once, and are timed until the last is answered; the writer thread's
// own CPU time per job is what every write waits for. Beside it, in the same
// run, the floor: the rows that one participation stores, written by a bare
// loop over SQLite in transactions of the same size and the same durability
// (synchronous=FULL, one fsync a commit).

#include <time.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/service_harness.h"
#include "seed.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tulva::service;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

using Service = tulva::fuzz::ServiceUnderTest;

// Every request handed over before the first answer comes; the replies' data.
std::vector<json> callAll(Service& service, std::vector<HttpRequest> requests) {
  std::vector<json> replies(requests.size());
  size_t answered = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    service.api().handle(service.lane(), std::move(requests[i]), [&, i](HttpReply reply) {
      replies[i] = json::parse(reply.body, nullptr, false);
      ++answered;
    });
  }
  while (answered < replies.size()) {
    service.io.restart();
    service.io.run_one_for(std::chrono::milliseconds(100));
  }
  return replies;
}

json mustSucceed(Service& service, HttpRequest request) {
  const std::string path = request.path;
  const json reply = tulva::fuzz::envelopeOf(service.call(std::move(request)));
  if (reply.value("status", -1) != 0) throw std::runtime_error(path + " answered " + reply.dump());
  return reply["data"];
}

HttpRequest post(std::string path, std::string body, std::string session = "") {
  HttpRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.body = std::move(body);
  if (!session.empty()) request.authorization = "Session " + session;
  return request;
}

struct Streamer {
  std::string session;
  std::string token;
};

Streamer signIn(Service& service, const std::string& uid, const std::string& room) {
  Streamer streamer;
  streamer.session = mustSucceed(service, post("/dev/login", "uid=" + uid))["session"];
  streamer.token = mustSucceed(
      service, post("/api/streamer/hy_config", "platformId=100&roomId=" + room + "&uid=" + uid,
                    streamer.session))["streamerToken"];
  return streamer;
}

// Starts a free official resource of type `t` in the streamer's room.
std::string startOfficial(Service& service, const Streamer& streamer, const std::string& t) {
  const json rows = mustSucceed(
      service, post("/api/streamer/hy_resource/get_list",
                    "t=" + t + "&streamer_token=" + streamer.token, streamer.session))["results"];
  for (const auto& row : rows) {
    if (row.value("remark", 0) == 2 && row.value("participatePrice", 0) == 0) {
      return mustSucceed(service, post("/api/streamer/hy_tag/post_specific",
                                       "ads=" + row["_id"].get<std::string>() +
                                           "&streamer_token=" + streamer.token,
                                       streamer.session))["_id"];
    }
  }
  throw std::runtime_error("no free official resource of type " + t);
}

void addWatchers(Service& service, int count) {
  service.api().writeAndWait([count](Database& db, AfterCommit&) {
    for (int i = 0; i < count; ++i) {
      const std::string uid = "bw" + std::to_string(i);
      db.prepare("INSERT INTO users (uid, nickname, avatar, balance) VALUES (?1, ?1, '', 0)")
          .bind(1, uid)
          .run();
      db.prepare("INSERT INTO sessions (digest, uid, created) VALUES (?1, ?2, 0)")
          .bind(1, sha256Hex("bs" + std::to_string(i)))
          .bind(2, uid)
          .run();
    }
    return Envelope::ok({});
  });
}

struct Figures {
  double perSecond = 0;
  double writerMicros = 0;  // writer CPU per job
  double perCommit = 0;
};

// `requests` participations at once; every one must be accepted.
Figures participateAll(Service& service, std::vector<HttpRequest> requests) {
  const size_t count = requests.size();
  const WriteQueue::Stats before = service.writes().stats();
  const auto start = Clock::now();
  std::vector<json> replies = callAll(service, std::move(requests));
  const double seconds = secondsSince(start);
  const WriteQueue::Stats after = service.writes().stats();
  for (const auto& reply : replies) {
    if (reply.value("status", -1) != 0) throw std::runtime_error("refused: " + reply.dump());
  }
  const double jobs = static_cast<double>(after.jobs - before.jobs);
  return {static_cast<double>(count) / seconds,
          static_cast<double>(after.cpuMicros - before.cpuMicros) / jobs,
          jobs / static_cast<double>(after.commits - before.commits)};
}

// The floor: `rows` participations' rows stored by a bare loop, in
// transactions of `perCommit`, on the service's own schema. Microseconds of
// CPU a row, as the writer's figure is.
double bareRows(const fs::path& dir, const char* sql, int rows, int perCommit) {
  auto db =
      Database::open({DatabaseAddress::Kind::Sqlite, (dir / "bare.db").string()}, Durability::Full);
  db->migrate();
  const double start = threadCpuMicros();
  for (int done = 0; done < rows;) {
    db->begin();
    for (int i = 0; i < perCommit && done < rows; ++i, ++done) {
      db->prepare(sql).bind(1, "bare-tag").bind(2, "bw" + std::to_string(done)).run();
    }
    db->exec("COMMIT");
  }
  return (threadCpuMicros() - start) / rows;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The single writer's cost of a vote and a like batch, beside bare SQLite"};
  int count = 100000;
  std::string dirOption;
  app.add_option("--requests", count, "votes, and like batches, handed over at once");
  app.add_option("--dir", dirOption, "where the databases go (a fresh temporary directory)");
  std::string only;
  app.add_option("--only", only, "votes or likes alone, and no floor (for a profiler)")
      ->check(CLI::IsMember({"votes", "likes"}));
  CLI11_PARSE(app, argc, argv);

  const fs::path dir =
      dirOption.empty() ? fs::temp_directory_path() / ("tulva-writer-" + std::to_string(::getpid()))
                        : fs::path(dirOption);
  fs::create_directories(dir);
  try {
    struct Participation {
      const char* name;
      std::string body;  // the request's body without the watcher
      // What the writer stores for one, each row in its own statement.
      std::vector<const char*> rows;
      Figures figures;
    };
    std::vector<Participation> kinds;
    {
      std::clog.rdbuf(nullptr);  // no log line per request
      Service service(dir, Durability::Full, 512);
      service.api().writeAndWait([](Database& db, AfterCommit&) {
        return seedDemo(db, {"http://127.0.0.1:1/cdn/assets", 1, "http://127.0.0.1:1"});
      });
      addWatchers(service, count);
      const std::string voteTag = startOfficial(service, signIn(service, "streamer1", "200"), "1");
      const std::string likeTag = startOfficial(service, signIn(service, "streamer2", "201"), "4");
      if (only != "likes") {
        kinds.push_back({"votes",
                         "_id=" + voteTag + "&platformId=100&roomId=200&optionIdx=1",
                         {"INSERT INTO votes (tag_id, uid, option_idx, created) "
                          "VALUES (?1, ?2, 0, 0)"},
                         {}});
      }
      if (only != "votes") {
        kinds.push_back({"like batches",
                         "_id=" + likeTag + "&platformId=100&roomId=201&count=1",
                         {"INSERT INTO like_batches (tag_id, uid, batch_id, count) "
                          "VALUES (?1, ?2, ?2, 1)"},
                         {}});
      }
      for (auto& kind : kinds) {
        std::vector<HttpRequest> requests;
        for (int i = 0; i < count; ++i) {
          const std::string w = std::to_string(i);
          requests.push_back(post("/api/v2/hy_streamer_tag/post_participate",
                                  kind.body + "&uid=bw" + w + "&batchId=b" + w, "bs" + w));
        }
        std::fprintf(stderr, "  %d %s...\n", count, kind.name);
        kind.figures = participateAll(service, std::move(requests));
      }
    }
    std::printf("%d requests each, handed over at once, synchronous=FULL\n", count);
    for (const auto& kind : kinds) {
      double floor = 0;
      for (const char* sql : kind.rows) {
        floor += bareRows(dir, sql, count, static_cast<int>(kind.figures.perCommit));
      }
      std::printf(
          "  %-14s %9.0f/s  writer %5.2f us CPU a job  (%.0f a commit)  bare rows %5.2f us  "
          "%.2fx\n",
          kind.name, kind.figures.perSecond, kind.figures.writerMicros, kind.figures.perCommit,
          floor, kind.figures.writerMicros / floor);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer load: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
