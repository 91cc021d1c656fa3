#include "write_queue.h"

#include <time.h>

#include <chrono>
#include <iostream>

namespace tulva::service {

namespace {
// Often enough that the log stays a few megabytes under full load.
constexpr auto kCheckpointEvery = std::chrono::milliseconds(100);
// Passive checkpoints copy the log into the database but cannot make the log
// start over while the writer keeps appending; beyond this many pages the
// writer checkpoints the little that is left itself, between two batches, so
// that its next commit starts the log from its beginning again.
constexpr std::int64_t kRestartLogAfterPages = 4096;

// The cache of the batch the writer thread is committing, if any.
thread_local BatchTagCache* currentTagCache = nullptr;

struct InstallTagCache {
  explicit InstallTagCache(BatchTagCache& cache) { currentTagCache = &cache; }
  ~InstallTagCache() { currentTagCache = nullptr; }
};

std::uint64_t threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Runs of a job, or of a batch, that keeps losing races before it is answered as failed.
constexpr int kAttempts = 4;

// Thrown out of a batch that must start again from BEGIN.
struct BatchLostRace {
  std::string what;
};

}  // namespace

nlohmann::json BatchTagCache::ads(const std::string& id, std::string_view text) {
  if (currentTagCache == nullptr) return nlohmann::json::parse(text, nullptr, false);
  auto& entries = currentTagCache->entries_;
  auto it = entries.find(id);
  // The stored text is compared where it lies and copied only when it changed.
  if (it == entries.end()) {
    it = entries.emplace(id, Entry{std::string(text), nlohmann::json::parse(text, nullptr, false)})
             .first;
  } else if (it->second.text != text) {
    it->second.parsed = nlohmann::json::parse(text, nullptr, false);
    it->second.text = text;
  }
  return it->second.parsed;
}

Checkpointer::Checkpointer(const DatabaseAddress& address, Durability durability)
    : db_(Database::open(address, durability)) {
  thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Checkpointer::takeOverFrom(Database& writer) {
  writer.exec("PRAGMA wal_autocheckpoint=0");
}

void Checkpointer::betweenBatches(Database& writer) {
  if (!restartWanted_.exchange(false)) return;
  try {
    // Nearly all of the log is in the database already: this copies the last
    // pages only.
    writer.exec("PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const std::exception& e) {
    std::cerr << "checkpoint failed: " << e.what() << "\n";
  }
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kCheckpointEvery, [this] { return stopping_; })) {
    try {
      auto& passive = db_->prepare("PRAGMA wal_checkpoint(PASSIVE)");
      const std::int64_t logPages = passive.step() ? passive.integer(1) : 0;
      passive.reset();
      if (logPages > kRestartLogAfterPages) restartWanted_ = true;
    } catch (const std::exception& e) {
      std::cerr << "checkpoint failed: " << e.what() << "\n";
    }
  }
}

WriteQueue::WriteQueue(const DatabaseAddress& address, Durability durability, size_t maxBatch)
    : db_(Database::open(address, durability)),
      prepareSavepoints_(address.kind == DatabaseAddress::Kind::Sqlite),
      tallyMode_(address.kind == DatabaseAddress::Kind::Sqlite ? TagTally::Mode::Summed
                                                               : TagTally::Mode::Direct),
      maxBatch_(maxBatch) {
  db_->migrate();
  // PostgreSQL has no write-ahead log of ours to move.
  if (address.kind == DatabaseAddress::Kind::Sqlite) {
    checkpointer_ = std::make_unique<Checkpointer>(address, durability);
    Checkpointer::takeOverFrom(*db_);
  }
  thread_ = std::thread([this] { run(); });
}

WriteQueue::~WriteQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WriteQueue::submit(Job job, Completion done, Kind kind) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), std::move(done), kind});
  }
  wake_.notify_one();
}

WriteQueue::Stats WriteQueue::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void WriteQueue::run() {
  std::vector<Pending> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() && stopping_) return;
      while (!queue_.empty() && batch.size() < maxBatch_) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    commitBatch(batch);
    batch.clear();
    if (checkpointer_) checkpointer_->betweenBatches(*db_);
  }
}

// Inside the job's savepoint; leaves the savepoint in place.
Envelope WriteQueue::runJob(Pending& pending, AfterCommit& effects, TagTally& tally) {
  for (int attempt = 1;; ++attempt) {
    try {
      InstallTagTally installed(pending.kind == Kind::Participation ? &tally : nullptr);
      return pending.job(*db_, effects);
    } catch (const DatabaseError& e) {
      if (e.conflict == Conflict::Transaction) throw BatchLostRace{e.what()};
      if (e.conflict == Conflict::None || attempt == kAttempts) {
        std::cerr << "write job failed: " << e.what() << "\n";
        return Envelope::fail(kInternal, "internal error");
      }
      jobStatement("ROLLBACK TO job");
      tally.endJob(false);
      effects = {};
    } catch (const std::exception& e) {
      std::cerr << "write job failed: " << e.what() << "\n";
      return Envelope::fail(kInternal, "internal error");
    }
  }
}

void WriteQueue::rollBack() {
  try {
    db_->exec("ROLLBACK");
  } catch (const std::exception&) {
    // A lost connection took the transaction with it.
  }
}

void WriteQueue::jobStatement(const char* sql) {
  if (prepareSavepoints_) return db_->prepare(sql).run();
  db_->exec(sql);
}

void WriteQueue::commitBatch(std::vector<Pending>& batch) {
  std::vector<Envelope> replies(batch.size());
  std::vector<AfterCommit> effects(batch.size());
  bool committed = false;
  BatchTagCache tagCache;
  InstallTagCache installed(tagCache);
  TagTally tally(tallyMode_);
  for (int attempt = 1; attempt <= kAttempts && !committed; ++attempt) {
    try {
      tally.clear();
      db_->begin();
      for (size_t i = 0; i < batch.size(); ++i) {
        // Outside any job's savepoint, so that no job's rollback takes the sums with it.
        if (batch[i].kind != Kind::Participation) tally.writeSums(*db_);
        jobStatement("SAVEPOINT job");
        effects[i] = {};
        replies[i] = runJob(batch[i], effects[i], tally);
        if (!replies[i].succeeded()) {
          jobStatement("ROLLBACK TO job");
          effects[i] = {};
        }
        tally.endJob(replies[i].succeeded());
        jobStatement("RELEASE job");
      }
      tally.writeSums(*db_);
      db_->exec("COMMIT");
      committed = true;
    } catch (const BatchLostRace& lost) {
      // Another node's transaction held what this one waited for and the
      // server chose this one to give way: start the batch again.
      rollBack();
      if (attempt == kAttempts) std::cerr << "commit failed: " << lost.what << "\n";
      continue;
    } catch (const std::exception& e) {
      std::cerr << "commit failed: " << e.what() << "\n";
      rollBack();
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    stats_.jobs += batch.size();
    stats_.commits += 1;
    stats_.cpuMicros = threadCpuMicros();
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!committed) {
      batch[i].done(Envelope::fail(kInternal, "storage unavailable"), {});
    } else {
      batch[i].done(std::move(replies[i]), std::move(effects[i]));
    }
  }
  std::function<void()> batchDone;
  {
    std::lock_guard lock(mutex_);
    batchDone = batchDone_;
  }
  if (batchDone) batchDone();
}

void WriteQueue::onBatchDone(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  batchDone_ = std::move(hook);
}

}  // namespace tulva::service
