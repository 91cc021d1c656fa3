#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "database.h"
#include "push_publisher.h"
#include "write_queue.h"

namespace tulva::service {

// Whether this node should be sent requests: its database answers, its
// writer is not stuck, its broker link is up (when it has a broker), and it
// is not draining. The database is asked on a thread and a connection of its
// own, so that a server that hangs holds up no request and no scrape: a
// probe that has not answered for kStale counts as a database gone.
class Readiness {
 public:
  Readiness(const DatabaseAddress& address, Durability durability, const WriteQueue& writes,
            const PushPublisher& push);
  ~Readiness();
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  struct Report {
    bool database = false;
    bool writer = false;
    bool broker = false;
    bool draining = false;
    bool ready() const { return database && writer && broker && !draining; }
    std::string json() const;
  };
  // On the service's loop (the broker link is its state).
  Report report() const;
  void startDraining() { draining_ = true; }

  static constexpr std::chrono::seconds kStale{3};
  // A batch running this long means the writer is stuck (a lock never released).
  static constexpr std::chrono::seconds kWriterStuckAfter{10};

 private:
  void probe();

  const DatabaseAddress address_;
  const Durability durability_;
  const WriteQueue& writes_;
  const PushPublisher& push_;
  std::atomic<bool> draining_{false};
  // steady_clock's count at the last probe the database answered; 0 before.
  std::atomic<std::int64_t> lastAnswered_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tulva::service
