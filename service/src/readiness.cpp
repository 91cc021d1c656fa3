/*
 * Keeps a background thread asking the database a small query, and combines its last answer with
 * the write queue's busy time, the broker link and the draining flag into one report. Thread and
 * report meet only in an atomic timestamp, so building a report does not wait for the probe's
 * query. Zero there means no answer yet, or that the last finished probe failed.
 */
#include "readiness.h"

#include <iostream>

#include "worker_thread.h"

namespace tulva::service {

namespace {
constexpr auto kProbeEvery = std::chrono::milliseconds(500);

std::int64_t steadyNow() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}
}  // namespace

Readiness::Readiness(const DatabaseAddress& address, Durability durability,
                     const WriteQueue& writes, const PushPublisher& push)
    : address_(address), durability_(durability), writes_(writes), push_(push) {
  thread_ = startNamedThread("readiness", [this] { probe(); });
}

Readiness::~Readiness() {
  stopThread(mutex_, wake_, stopping_, thread_);
}

void Readiness::probe() {
  std::unique_ptr<Database> db;
  bool reportedLoss = false;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The mutex is free while the query runs, so a database that hangs does not also hold the lock
    // guarding stopping_.
    lock.unlock();
    try {
      if (!db) db = Database::open(address_, durability_);
      // A row of the database's own, so that a SQLite file gone or broken counts too.
      auto& check = db->prepare("SELECT MAX(version) FROM schema_version");
      check.step();
      check.reset();
      lastAnswered_ = steadyNow();
      reportedLoss = false;
    } catch (const std::exception& e) {
      // A failure shows in the next report at once, without waiting for kStale to pass.
      lastAnswered_ = 0;
      if (!reportedLoss)
        std::cerr << "readiness: the database does not answer: " << e.what() << "\n";
      reportedLoss = true;
    }
    lock.lock();
    wake_.wait_for(lock, kProbeEvery, [this] { return stopping_; });
  }
}

Readiness::Report Readiness::report() const {
  Report report;
  const std::int64_t answered = lastAnswered_.load();
  // With an answer at 10.0 s and none after it, the database counts as up at 12.9 s and as gone
  // from 13.0 s.
  report.database =
      answered != 0 && std::chrono::steady_clock::duration(steadyNow() - answered) < kStale;
  report.writer = writes_.busyFor() < kWriterStuckAfter;
  report.broker = !push_.enabled() || push_.connected();
  report.draining = draining_.load();
  return report;
}

std::string Readiness::Report::json() const {
  auto flag = [](bool value) {
    return value ? "true" : "false";
  };
  return std::string("{\"ready\":") + flag(ready()) + ",\"database\":" + flag(database) +
         ",\"writer\":" + flag(writer) + ",\"broker\":" + flag(broker) +
         ",\"draining\":" + flag(draining) + "}\n";
}

}  // namespace tulva::service
