#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "envelope.h"

namespace tulva::service {

// Work that may only happen once a job's changes are durable: push messages,
// timers, files that describe committed state.
struct AfterCommit {
  std::vector<std::function<void()>> actions;
  void add(std::function<void()> action) { actions.push_back(std::move(action)); }
};

// The single writer. Jobs are drained into one BEGIN IMMEDIATE ... COMMIT, so
// a burst of requests shares one fsync. Each job runs inside its own savepoint:
// a job that fails (throws, or answers anything but success) is rolled back
// alone and leaves nothing half stored. Completions run on the writer thread
// only after COMMIT returned; callers post them to their own loop. When other
// nodes write the same database, a job that lost a race for a row (a
// deadlock, a key committed elsewhere a moment ago) is rolled back to its
// savepoint and run again against what the winner committed; a batch chosen
// to give way in a deadlock is rolled back whole and run again.
class WriteQueue {
 public:
  using Job = std::function<Envelope(Database&, AfterCommit&)>;
  using Completion = std::function<void(Envelope, AfterCommit)>;

  // Opens the writer's own connection and brings the schema up to date.
  WriteQueue(const DatabaseAddress& address, Durability durability, size_t maxBatch = 512);
  ~WriteQueue();

  void submit(Job job, Completion done);
  struct Stats {
    std::uint64_t jobs = 0;
    std::uint64_t commits = 0;
  };
  Stats stats() const;

 private:
  struct Pending {
    Job job;
    Completion done;
  };
  void run();
  void commitBatch(std::vector<Pending>& batch);
  Envelope runJob(Pending& pending, AfterCommit& effects);
  void rollBack();

  std::unique_ptr<Database> db_;
  size_t maxBatch_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  Stats stats_;
  std::thread thread_;
};

}  // namespace tulva::service
