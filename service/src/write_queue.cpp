#include "write_queue.h"

#include <iostream>

namespace tulva::service {

WriteQueue::WriteQueue(const std::string& path, Durability durability, size_t maxBatch)
    : db_(path, durability), maxBatch_(maxBatch) {
  db_.createSchema();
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

void WriteQueue::commitBatch(std::vector<Pending>& batch) {
  std::vector<Envelope> replies(batch.size());
  std::vector<AfterCommit> effects(batch.size());
  bool committed = false;
  try {
    db_.exec("BEGIN IMMEDIATE");
    for (size_t i = 0; i < batch.size(); ++i) {
      db_.exec("SAVEPOINT job");
      try {
        replies[i] = batch[i].job(db_, effects[i]);
      } catch (const std::exception& e) {
        std::cerr << "write job failed: " << e.what() << "\n";
        replies[i] = Envelope::fail(kInternal, "internal error");
      }
      if (!replies[i].succeeded()) {
        db_.exec("ROLLBACK TO job");
        effects[i] = {};
      }
      db_.exec("RELEASE job");
    }
    db_.exec("COMMIT");
    committed = true;
  } catch (const std::exception& e) {
    std::cerr << "commit failed: " << e.what() << "\n";
    try {
      db_.exec("ROLLBACK");
    } catch (const std::exception&) {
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
