#pragma once

// The coordinator's side of a crowd run: the streamer's and the admin's
// calls to the service (blocking, one at a time), and the workers that hold
// the phones.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "processes.h"

namespace tulva::crowd {

using Json = nlohmann::json;
using Form = nlohmann::ordered_json;

// The service as the streamer's console and an operator reach it.
class Desk {
 public:
  Desk(std::string root, std::string adminKey)
      : root_(std::move(root)), adminKey_(std::move(adminKey)) {}
  // The envelope, or null when no answer came.
  Json post(const std::string& path, const Form& form, const std::string& session = "") const;
  Json admin(const std::string& command, const Form& form) const;
  std::string login(const std::string& uid) const;

  // Adds the crowd's watchers (`prefix`0 .. `prefix`count-1) with `balance`.
  void addWatchers(const std::string& prefix, int count, long balance) const;

  // --- the streamer ---
  void becomeStreamer(const std::string& uid, const std::string& platformId,
                      const std::string& roomId);
  std::string saveResource(const Form& fields) const;  // its _id
  Json publish(const std::string& resourceId) const;   // the tag
  Json end(const std::string& tagId) const;
  // The tag as its owner reads it (counts, options, isDeleted); null when
  // the service does not answer.
  Json tag(const std::string& tagId) const;
  // A watcher's balance, read by topping up one coin (returns the balance
  // before it).
  std::optional<long> balance(const std::string& uid) const;

 private:
  std::string root_;
  std::string adminKey_;
  std::string session_;
  std::string token_;
};

// The crowd's worker processes, a thousand phones or fewer each.
class Crowd {
 public:
  static constexpr int kPhonesPerWorker = 1000;
  // `phoneCredentials`: the phones' broker account file.
  Crowd(std::string self, std::string logDir, std::string service, std::string broker,
        std::string phoneCredentials, std::string uidPrefix);
  ~Crowd();
  // Starts the workers for `watchers` phones, then waits until each logged
  // its phones in. False with the reason when not all could.
  bool start(int watchers, std::string& why) {
    spawn(watchers);
    return waitReady(why);
  }
  void spawn(int watchers);
  bool waitReady(std::string& why);
  int workers() const { return static_cast<int>(workers_.size()); }
  void broadcast(const Json& command);
  // One answer carrying `key` from every worker, in worker order (null for
  // a worker that did not answer in time).
  std::vector<Json> collect(const std::string& key, std::chrono::milliseconds timeout);
  // Sends `command` and collects the answers.
  std::vector<Json> ask(const Json& command, const std::string& key,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Every phone's report, in phone order.
  std::vector<Json> reports();
  // Progress lines that arrived since the last call, each with the index of
  // its worker.
  std::vector<std::pair<int, Json>> progress();
  // Per-worker phone counts.
  const std::vector<int>& sizes() const { return sizes_; }
  void quit();

 private:
  std::string self_;
  std::string logDir_;
  std::string service_;
  std::string broker_;
  std::string phoneCredentials_;
  std::string uidPrefix_;
  std::vector<std::unique_ptr<Child>> workers_;
  std::vector<int> sizes_;
};

}  // namespace tulva::crowd
