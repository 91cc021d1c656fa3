#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "database.h"
#include "envelope.h"
#include "log_syncer.h"
#include "metrics.h"
#include "tag_tally.h"

namespace tulva::service {

// Work that may only happen once a job's changes are durable: push messages,
// timers, files that describe committed state.
struct AfterCommit {
  std::vector<std::function<void()>> actions;
  void add(std::function<void()> action) { actions.push_back(std::move(action)); }
};

// The tags' contents the writer has parsed during one batch: a burst of votes
// for one tag parses its contents once, not once a job. An entry is used only
// while the stored text is the one it was parsed from, so a job that changes
// the tag (or rolls such a change back) is never handed a stale parse.
class BatchTagCache {
 public:
  // The parsed contents `text` of tag `id`. On the writer's thread during a
  // batch it comes from the cache; anywhere else it is parsed afresh.
  static nlohmann::json ads(const std::string& id, std::string_view text);

 private:
  friend class WriteQueue;
  struct Entry {
    std::string text;
    nlohmann::json parsed;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// Moves the write-ahead log into the database file on a thread of its own, so
// that no commit ever waits for a checkpoint (which otherwise runs inside the
// commit that crosses the log's size threshold, and is what a p99 jump is).
// Passive checkpoints never block the writer or the readers; when the log has
// grown large, the writer copies the last few pages itself between two
// batches, so that the log starts over instead of growing for ever. Only SQLite has
// a write-ahead log to move; another storage engine needs none of this.
class Checkpointer {
 public:
  Checkpointer(const DatabaseAddress& address, Durability durability);
  ~Checkpointer();
  // Turns off the checkpoints `writer`'s own commits would run.
  static void takeOverFrom(Database& writer);
  // Called by the writer between batches, on its own connection.
  void betweenBatches(Database& writer);

 private:
  void run();
  std::unique_ptr<Database> db_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> restartWanted_{false};
  std::thread thread_;
};

// The single writer. Jobs are drained into one BEGIN IMMEDIATE ... COMMIT, so
// a burst of requests shares one fsync. Each job runs inside its own savepoint:
// a job that fails (throws, or answers anything but success) is rolled back
// alone and leaves nothing half stored. Completions run only once the batch is
// durable: after COMMIT returned, or, for SQLite's durable commits, after the
// log's flush on the LogSyncer's thread; callers post them to their own loop. When other
// nodes write the same database, a job that lost a race for a row (a
// deadlock, a key committed elsewhere a moment ago) is rolled back to its
// savepoint and run again against what the winner committed; a batch chosen
// to give way in a deadlock is rolled back whole and run again.
//
// The counts that participations add to tags are summed over the batch
// (TagTally) and stored once before COMMIT; every other job sees the tags with
// the sums stored. Beside other nodes the sums go to this writer's own parts
// of the counts, so no two nodes' commits wait for one row.
class WriteQueue {
 public:
  using Job = std::function<Envelope(Database&, AfterCommit&)>;
  using Completion = std::function<void(Envelope, AfterCommit)>;
  // A participation adds to tags only through TagTally::forJob; any other
  // job may read and write tags as it likes.
  enum class Kind { Other, Participation };

  // Opens the writer's own connection and brings the schema up to date.
  // `metrics`, when given, must outlive the queue.
  WriteQueue(const DatabaseAddress& address, Durability durability, size_t maxBatch = 512,
             WriterMetrics* metrics = nullptr);
  ~WriteQueue();

  void submit(Job job, Completion done, Kind kind = Kind::Other);
  // Runs on the completions' thread after the completions of each batch, so that a
  // caller can hand a whole batch's results to its loop at once.
  void onBatchDone(std::function<void()> hook);
  struct Stats {
    std::uint64_t jobs = 0;
    std::uint64_t commits = 0;
    // CPU time the writer thread has used: what a job costs the one thread
    // every write waits for.
    std::uint64_t cpuMicros = 0;
  };
  Stats stats() const;
  // Batches committed so far, counted as each becomes visible to readers
  // (before it is durable).
  const std::atomic<std::uint64_t>& commits() const { return commits_; }
  // Jobs waiting for the writer to take them into a batch.
  size_t queueDepth() const;
  // Whether every job submitted so far has been answered.
  bool idle() const { return unanswered_.load() == 0; }
  // How long the batch the writer is running has taken so far; zero while it
  // waits for work. A writer that stays in one batch for long is stuck.
  std::chrono::steady_clock::duration busyFor() const;

 private:
  struct Pending {
    Job job;
    Completion done;
    Kind kind;
  };
  void run();
  void commitBatch(std::vector<Pending>& batch);
  bool takeMore(std::vector<Pending>& batch);
  void runBatch(std::vector<Pending>& batch, std::vector<Envelope>& replies,
                std::vector<AfterCommit>& effects, TagTally& tally, bool everyJobInSavepoint);
  Envelope runJob(Pending& pending, AfterCommit& effects, TagTally& tally);
  void rollBack();
  void jobStatement(const char* sql);

  void answer(std::vector<Pending>& batch, std::vector<Envelope>& replies,
              std::vector<AfterCommit>& effects, bool stored);

  std::unique_ptr<Database> db_;
  std::unique_ptr<Checkpointer> checkpointer_;
  // SQLite's durable commits flush the log here, off the writer's path.
  std::unique_ptr<LogSyncer> syncer_;
  // SQLite compiles a statement in a few microseconds, which is a fifth of a
  // vote: its savepoints are prepared once. (PostgreSQL runs them as sent.)
  bool prepareSavepoints_ = false;
  std::optional<std::string> countPart_;  // see TagTally
  size_t maxBatch_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::function<void()> batchDone_;
  Stats stats_;
  std::atomic<std::uint64_t> commits_{0};
  WriterMetrics* metrics_;
  std::atomic<std::uint64_t> unanswered_{0};
  // steady_clock's count when the running batch began; 0 between batches.
  std::atomic<std::int64_t> batchBegan_{0};
  std::thread thread_;
};

}  // namespace tulva::service
