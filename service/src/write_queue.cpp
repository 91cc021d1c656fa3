#include "write_queue.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "secure_random.h"
#include "worker_thread.h"

namespace tulva::service {

namespace {
// Often enough that the log stays a few megabytes under full load.
constexpr auto kCheckpointEvery = std::chrono::milliseconds(100);
// Passive checkpoints copy the log into the database but cannot make the log
// start over while the writer keeps appending; beyond this many pages the
// writer checkpoints the little that is left itself, between two batches, so
// that its next commit starts the log from its beginning again.
constexpr std::int64_t kRestartLogAfterPages = 4096;
// The writer waits for its own checkpoint, so it is asked for one only when
// passive checkpoints have left it this few pages to copy: what a passive
// checkpoint could not copy was appended while it ran, and the next one,
// run at once, copies that much faster than the writer appends it.
constexpr std::int64_t kLeftForTheWriter = 256;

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

bool sqlite(const DatabaseAddress& address) {
  return address.kind == DatabaseAddress::Kind::Sqlite;
}

// Runs of a job, or of a batch, that keeps losing races before it is answered as failed.
constexpr int kAttempts = 4;

// Thrown out of a batch that must start again from BEGIN, every job in its savepoint.
struct WroteWithoutSavepoint {};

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
  thread_ = startNamedThread("checkpoint", [this] { run(); });
}

Checkpointer::~Checkpointer() {
  stopThread(mutex_, wake_, stopping_, thread_);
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
  bool catchingUp = false;
  std::int64_t copiedBefore = -1;
  while (catchingUp || !wake_.wait_for(lock, kCheckpointEvery, [this] { return stopping_; })) {
    if (stopping_) return;
    catchingUp = false;
    lock.unlock();
    try {
      auto& passive = db_->prepare("PRAGMA wal_checkpoint(PASSIVE)");
      std::int64_t logPages = 0;
      std::int64_t copied = 0;
      if (passive.step()) {
        logPages = passive.integer(1);
        copied = passive.integer(2);
      }
      passive.reset();
      if (logPages > kRestartLogAfterPages) {
        if (logPages - copied <= kLeftForTheWriter) {
          restartWanted_ = true;
        } else {
          // Again at once while that copies more; a reader's snapshot that
          // holds the log back is waited for at the usual pace.
          catchingUp = copied > copiedBefore;
        }
      }
      copiedBefore = copied;
    } catch (const std::exception& e) {
      std::cerr << "checkpoint failed: " << e.what() << "\n";
    }
    lock.lock();
  }
}

WriteQueue::WriteQueue(const DatabaseAddress& address, Durability durability, size_t maxBatch,
                       WriterMetrics* metrics)
    // A durable SQLite commit is flushed by the syncer, not inside COMMIT.
    : db_(Database::open(address, sqlite(address) ? Durability::Normal : durability)),
      prepareSavepoints_(sqlite(address)),
      maxBatch_(maxBatch),
      metrics_(metrics) {
  // Beside other nodes this writer adds to counts as a part of its own, named
  // afresh at every start.
  if (!sqlite(address)) countPart_ = randomHex(8);
  db_->migrate();
  // PostgreSQL has no write-ahead log of ours to move.
  if (sqlite(address)) {
    checkpointer_ = std::make_unique<Checkpointer>(address, durability);
    Checkpointer::takeOverFrom(*db_);
    if (durability == Durability::Full) {
      syncer_ = std::make_unique<LogSyncer>(
          address.location + "-wal",
          [this] {
            std::lock_guard lock(mutex_);
            wake_.notify_all();
          },
          metrics_ ? &metrics_->logFlushSeconds : nullptr);
    }
  }
  thread_ = startNamedThread("writer", [this] { run(); });
}

WriteQueue::~WriteQueue() {
  stopThread(mutex_, wake_, stopping_, thread_);
  // The last batches are answered while all that their answers reach is there.
  syncer_.reset();
}

void WriteQueue::submit(Job job, Completion done, Kind kind) {
  ++unanswered_;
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

size_t WriteQueue::queueDepth() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::chrono::steady_clock::duration WriteQueue::busyFor() const {
  const std::int64_t began = batchBegan_.load();
  if (began == 0) return {};
  return std::chrono::steady_clock::now().time_since_epoch() -
         std::chrono::steady_clock::duration(began);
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

// While the disk is busy with the last batch, the open one takes in what
// arrives: it could not be flushed any sooner, and one commit writes the log
// pages that many would each write again. False once the disk is free.
bool WriteQueue::takeMore(std::vector<Pending>& batch) {
  if (!syncer_ || batch.size() >= maxBatch_) return false;
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || !queue_.empty() || !syncer_->flushing(); });
  if (queue_.empty() || !syncer_->flushing()) return false;
  while (!queue_.empty() && batch.size() < maxBatch_) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return true;
}

// Inside the job's savepoint, if it has one; leaves the savepoint in place.
Envelope WriteQueue::runJob(Pending& pending, AfterCommit& effects, TagTally& tally) {
  for (int attempt = 1;; ++attempt) {
    try {
      InstallTagTally installed(pending.kind == Kind::Participation ? &tally : nullptr);
      return pending.job(*db_, effects);
    } catch (const DatabaseError& e) {
      // The whole batch runs again (see commitBatch).
      if (e.conflict == Conflict::Transaction || e.conflict == Conflict::Assumption) throw;
      // Without a savepoint nothing but the whole batch can go back (and on
      // PostgreSQL the failed statement has ended the transaction's use).
      if (!tally.jobHasSavepoint()) throw WroteWithoutSavepoint{};
      if (e.conflict == Conflict::None || attempt == kAttempts) {
        std::cerr << "write job failed: " << e.what() << "\n";
        return Envelope::fail(kInternal, "internal error");
      }
      jobStatement("ROLLBACK TO job");
      tally.takeBackJob();
      effects = {};
      if (metrics_) ++metrics_->jobRetries;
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

// A savepoint costs a participation a fifth of its time (each page it
// touches is copied aside first), so participations go without one unless
// they ask (TagTally::guardWrites): they are refused before they write. A
// job without a savepoint that failed after writing all the same is caught
// by the count of changed rows, and the batch runs again from BEGIN, every
// job in its savepoint.
void WriteQueue::runBatch(std::vector<Pending>& batch, std::vector<Envelope>& replies,
                          std::vector<AfterCommit>& effects, TagTally& tally,
                          bool everyJobInSavepoint) {
  tally.clear();
  db_->begin();
  for (size_t i = 0; i < batch.size() || takeMore(batch); ++i) {
    replies.resize(batch.size());
    effects.resize(batch.size());
    const bool participation = batch[i].kind == Kind::Participation;
    // Outside any job's savepoint, so that no job's rollback takes the sums with it.
    if (!participation) tally.writeSums(*db_);
    const bool savepoint = everyJobInSavepoint || !participation;
    if (savepoint) jobStatement("SAVEPOINT job");
    tally.beginJob(savepoint ? std::function<void()>()
                             : std::function<void()>([this] { jobStatement("SAVEPOINT job"); }));
    const std::int64_t changesBefore = db_->totalChanges();
    effects[i] = {};
    replies[i] = runJob(batch[i], effects[i], tally);
    const bool kept = replies[i].succeeded();
    if (!kept) {
      if (tally.jobHasSavepoint()) {
        jobStatement("ROLLBACK TO job");
      } else if (db_->totalChanges() != changesBefore) {
        throw WroteWithoutSavepoint{};
      }
      effects[i] = {};
    }
    const bool release = tally.jobHasSavepoint();
    tally.endJob(kept);
    if (release) jobStatement("RELEASE job");
  }
  tally.writeSums(*db_);
  db_->exec("COMMIT");
}

void WriteQueue::commitBatch(std::vector<Pending>& batch) {
  std::vector<Envelope> replies(batch.size());
  std::vector<AfterCommit> effects(batch.size());
  bool committed = false;
  BatchTagCache tagCache;
  InstallTagCache installed(tagCache);
  TagTally tally(TagTally::Mode::Summed, countPart_);
  bool everyJobInSavepoint = false;
  bool assumeOutcomes = true;
  const auto began = std::chrono::steady_clock::now();
  batchBegan_ = began.time_since_epoch().count();
  for (int attempt = 1; attempt <= kAttempts && !committed; ++attempt) {
    try {
      db_->assumeOutcomes(assumeOutcomes);
      runBatch(batch, replies, effects, tally, everyJobInSavepoint);
      committed = true;
      ++commits_;
      if (metrics_) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        metrics_->commitSeconds.observe(took.count());
      }
    } catch (const WroteWithoutSavepoint&) {
      rollBack();
      everyJobInSavepoint = true;
      continue;
    } catch (const DatabaseError& e) {
      rollBack();
      // Another node's transaction held what this one waited for and the
      // server chose this one to give way: start the batch again.
      if (e.conflict == Conflict::Transaction) {
        if (attempt == kAttempts) std::cerr << "commit failed: " << e.what() << "\n";
        if (metrics_ && attempt < kAttempts) ++metrics_->batchRetries;
        continue;
      }
      // A statement sent ahead did otherwise than its job assumed (a vote
      // sent twice): again, with every statement awaited.
      if (e.conflict == Conflict::Assumption && assumeOutcomes) {
        assumeOutcomes = false;
        if (metrics_) ++metrics_->batchRetries;
        continue;
      }
      std::cerr << "commit failed: " << e.what() << "\n";
      break;
    } catch (const std::exception& e) {
      std::cerr << "commit failed: " << e.what() << "\n";
      rollBack();
      break;
    }
  }
  batchBegan_ = 0;
  {
    std::lock_guard lock(mutex_);
    stats_.jobs += batch.size();
    stats_.commits += 1;
    stats_.cpuMicros = threadCpuMicros();
  }
  if (metrics_) {
    metrics_->batchSize.observe(static_cast<double>(batch.size()));
    metrics_->jobs += batch.size();
    if (committed) {
      metrics_->refused += static_cast<std::uint64_t>(std::count_if(
          replies.begin(), replies.end(), [](const Envelope& e) { return !e.succeeded(); }));
    } else {
      ++metrics_->failedBatches;
    }
  }
  if (!committed || !syncer_) return answer(batch, replies, effects, committed);
  syncer_->afterFlush([this, batch = std::move(batch), replies = std::move(replies),
                       effects = std::move(effects)](bool flushed) mutable {
    answer(batch, replies, effects, flushed);
  });
}

void WriteQueue::answer(std::vector<Pending>& batch, std::vector<Envelope>& replies,
                        std::vector<AfterCommit>& effects, bool stored) {
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!stored) {
      batch[i].done(Envelope::fail(kInternal, "storage unavailable"), {});
    } else {
      batch[i].done(std::move(replies[i]), std::move(effects[i]));
    }
  }
  unanswered_ -= batch.size();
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
