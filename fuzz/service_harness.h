#pragma once

// The reference service in process for the fuzz targets: the real Api, the
// real single writer and SQLite, push switched off. Every input starts from
// the same database: the demo seed with signed-in streamers and watchers,
// made once per process and copied for each input, so a saved input replays
// alike on its own. The secrets differ between processes; inputs name
// accounts and ids by their place in `Accounts`, never by value.

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "push_publisher.h"
#include "seed.h"
#include "write_queue.h"

namespace tulva::fuzz {

namespace fs = std::filesystem;

inline constexpr const char* kFuzzAdminKey = "fuzz-admin-key";

[[noreturn]] inline void serviceFail(const std::string& what) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
  std::abort();
}

// The seed's accounts with their secrets, and the ids requests may name.
struct Accounts {
  // streamer1 and streamer2 (rooms 200 and 201), then watcher1 and watcher2.
  std::vector<std::string> uids;
  std::vector<std::string> sessions;        // "Session ..." header values, by uid
  std::vector<std::string> streamerTokens;  // of streamer1, streamer2
  std::vector<std::string> watcherTokens;   // of watcher1, watcher2 in room 200
  std::vector<std::string> ids;             // resources and the lottery of the seed
};

// One service on one data directory. Fuzz inputs run without flushes and in
// small batches; a load run asks for the service's own durability and batches.
class ServiceUnderTest {
 public:
  explicit ServiceUnderTest(const fs::path& dir,
                            service::Durability durability = service::Durability::Normal,
                            size_t maxBatch = 64) {
    service::ServiceOptions options;
    options.dataDir = dir.string();
    options.devMode = true;
    options.adminKey = kFuzzAdminKey;
    const service::DatabaseAddress address{service::DatabaseAddress::Kind::Sqlite,
                                           (dir / "tulva.db").string()};
    writes_ = std::make_unique<service::WriteQueue>(address, durability, maxBatch);
    reader_ = service::Database::open(address, durability);
    lane_ = std::make_unique<service::Lane>(service::Lane{io, *reader_});
    api_ = std::make_unique<service::Api>(io, options, *writes_, *reader_, push_);
    api_->setPublicBase("http://127.0.0.1:1");
  }
  ~ServiceUnderTest() {
    // The writer drains before anything its completions reach goes away.
    writes_.reset();
    api_.reset();
  }
  ServiceUnderTest(const ServiceUnderTest&) = delete;
  ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

  service::Api& api() { return *api_; }
  service::WriteQueue& writes() { return *writes_; }

  // Runs one request through the endpoint table and the writer, as the HTTP
  // server would, and returns its one answer. A request that is never
  // answered, or answered twice, breaks the service's contract.
  service::HttpReply call(service::HttpRequest request) {
    struct Answers {
      int count = 0;
      service::HttpReply reply;
    };
    auto answers = std::make_shared<Answers>();
    api_->handle(*lane_, std::move(request), [answers](service::HttpReply reply) {
      ++answers->count;
      answers->reply = std::move(reply);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers->count == 0) {
      if (std::chrono::steady_clock::now() > deadline) serviceFail("a request was never answered");
      io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
    io.restart();
    io.poll();
    if (answers->count != 1) serviceFail("a request was answered more than once");
    return answers->reply;
  }

  boost::asio::io_context io;
  // The one HTTP thread's own loop and read connection: the fuzzer's.
  service::Lane& lane() { return *lane_; }

 private:
  std::unique_ptr<service::WriteQueue> writes_;
  std::unique_ptr<service::Database> reader_;
  service::PushPublisher push_{io, ""};
  std::unique_ptr<service::Lane> lane_;
  std::unique_ptr<service::Api> api_;
};

inline nlohmann::json envelopeOf(const service::HttpReply& reply) {
  return nlohmann::json::parse(reply.body, nullptr, false);
}

// Checks what every answer must be, whatever was asked: no server error;
// an endpoint answers an envelope (`envelope`: the request went to one)
// whose status is not the internal error.
inline void checkAnswer(const service::HttpReply& reply, const std::string& path, bool envelope) {
  // 505 answers a client that speaks another version of HTTP, not a fault.
  if (reply.httpStatus >= 500 && reply.httpStatus != 505) {
    serviceFail(path + " answered HTTP " + std::to_string(reply.httpStatus) + ": " + reply.body);
  }
  if (reply.contentType != "application/json") return;
  const nlohmann::json body = envelopeOf(reply);
  const bool isEnvelope = body.is_object() && body.contains("status") &&
                          body["status"].is_number_integer() && body.contains("data");
  if (envelope && !isEnvelope) {
    serviceFail(path + " answered something that is not an envelope: " + reply.body);
  }
  if (isEnvelope && body["status"].get<int>() == service::kInternal) {
    serviceFail(path + " failed inside: " + reply.body);
  }
}

// The seeded database every input starts from, and where each input runs.
class ServiceTemplate {
 public:
  static ServiceTemplate& instance() {
    static ServiceTemplate made;
    return made;
  }

  const Accounts& accounts() const { return accounts_; }

  // A service on a fresh copy of the seeded database.
  std::unique_ptr<ServiceUnderTest> fresh() {
    std::error_code ec;
    fs::remove_all(work_, ec);
    fs::create_directories(work_);
    fs::copy_file(template_ / "tulva.db", work_ / "tulva.db");
    return std::make_unique<ServiceUnderTest>(work_);
  }

 private:
  ServiceTemplate() {
    // Shared memory when there is some: every input copies a database.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    removeAbandoned(base);
    root_ = base / (std::string(kPrefix) + std::to_string(::getpid()));
    template_ = root_ / "template";
    work_ = root_ / "work";
    fs::create_directories(template_);
    // The service logs refusals it meets; a fuzzer makes millions of them.
    std::clog.rdbuf(nullptr);
    {
      ServiceUnderTest seeding(template_);
      seed(seeding);
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(instance().root_, ec);
    });
  }

  static constexpr std::string_view kPrefix = "tulva-fuzz-service-";

  // Runs that crashed (or were stopped by the engine) leave their copies
  // behind; a directory whose process is gone is removed.
  static void removeAbandoned(const fs::path& base) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      const std::string pid = name.substr(kPrefix.size());
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!fs::exists(fs::path("/proc") / pid, ec)) fs::remove_all(entry.path(), ec);
    }
  }

  static nlohmann::json mustSucceed(ServiceUnderTest& service, service::HttpRequest request) {
    const std::string path = request.path;
    const nlohmann::json envelope = envelopeOf(service.call(std::move(request)));
    if (!envelope.is_object() || envelope.value("status", -1) != 0) {
      serviceFail("setting up the fuzz service: " + path + " answered " + envelope.dump());
    }
    return envelope["data"];
  }

  void seed(ServiceUnderTest& service) {
    const nlohmann::json seeded =
        service.api()
            .writeAndWait([](service::Database& db, service::AfterCommit&) {
              return service::seedDemo(db,
                                       {"http://127.0.0.1:1/cdn/assets", 1, "http://127.0.0.1:1"});
            })
            .data;
    accounts_.uids = {"streamer1", "streamer2", "watcher1", "watcher2"};
    for (const auto& uid : accounts_.uids) {
      service::HttpRequest login;
      login.method = "POST";
      login.path = "/dev/login";
      login.body = "uid=" + uid;
      accounts_.sessions.push_back("Session " +
                                   mustSucceed(service, login)["session"].get<std::string>());
    }
    const char* const kRooms[] = {"200", "201"};
    for (int i = 0; i < 2; ++i) {
      service::HttpRequest config;
      config.method = "POST";
      config.path = "/api/streamer/hy_config";
      config.authorization = accounts_.sessions[static_cast<size_t>(i)];
      config.body = "platformId=100&roomId=" + std::string(kRooms[i]) +
                    "&uid=" + accounts_.uids[static_cast<size_t>(i)];
      accounts_.streamerTokens.push_back(
          mustSucceed(service, config)["streamerToken"].get<std::string>());
    }
    for (size_t i = 2; i < 4; ++i) {
      service::HttpRequest info;
      info.method = "POST";
      info.path = "/api/v2/get_watcher_info";
      info.authorization = accounts_.sessions[i];
      info.body = "platformId=100&roomId=200&uid=" + accounts_.uids[i];
      accounts_.watcherTokens.push_back(
          mustSucceed(service, info)["watcherToken"].get<std::string>());
    }
    for (const auto& resource : seeded["resources"].items()) {
      accounts_.ids.push_back(resource.value().get<std::string>());
    }
    accounts_.ids.push_back(seeded["lottery"].get<std::string>());
  }

  fs::path root_;
  fs::path template_;
  fs::path work_;
  Accounts accounts_;
};

}  // namespace tulva::fuzz
