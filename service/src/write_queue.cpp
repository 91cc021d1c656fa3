#include "write_queue.h"

#include <iostream>

namespace tulva::service {

namespace {

// Runs of a job, or of a batch, that keeps losing races before it is answered as failed.
constexpr int kAttempts = 4;

// Thrown out of a batch that must start again from BEGIN.
struct BatchLostRace {
  std::string what;
};

}  // namespace

WriteQueue::WriteQueue(const DatabaseAddress& address, Durability durability, size_t maxBatch)
    : db_(Database::open(address, durability)), maxBatch_(maxBatch) {
  db_->migrate();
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

void WriteQueue::submit(Job job, Completion done) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), std::move(done)});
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
  }
}

// Inside the job's savepoint; leaves the savepoint in place.
Envelope WriteQueue::runJob(Pending& pending, AfterCommit& effects) {
  for (int attempt = 1;; ++attempt) {
    try {
      return pending.job(*db_, effects);
    } catch (const DatabaseError& e) {
      if (e.conflict == Conflict::Transaction) throw BatchLostRace{e.what()};
      if (e.conflict == Conflict::None || attempt == kAttempts) {
        std::cerr << "write job failed: " << e.what() << "\n";
        return Envelope::fail(kInternal, "internal error");
      }
      db_->exec("ROLLBACK TO job");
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

void WriteQueue::commitBatch(std::vector<Pending>& batch) {
  std::vector<Envelope> replies(batch.size());
  std::vector<AfterCommit> effects(batch.size());
  bool committed = false;
  for (int attempt = 1; attempt <= kAttempts && !committed; ++attempt) {
    try {
      db_->begin();
      for (size_t i = 0; i < batch.size(); ++i) {
        db_->exec("SAVEPOINT job");
        effects[i] = {};
        replies[i] = runJob(batch[i], effects[i]);
        if (!replies[i].succeeded()) {
          db_->exec("ROLLBACK TO job");
          effects[i] = {};
        }
        db_->exec("RELEASE job");
      }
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
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!committed) {
      batch[i].done(Envelope::fail(kInternal, "storage unavailable"), {});
    } else {
      batch[i].done(std::move(replies[i]), std::move(effects[i]));
    }
  }
}

}  // namespace tulva::service
