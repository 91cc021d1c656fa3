#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "metrics.h"

namespace tulva::service {

// Makes SQLite's committed batches durable off the writer's path. The writer
// commits without waiting for the disk (synchronous=NORMAL: the frames are
// written to the write-ahead log, not yet flushed) and hands what answers the
// batch to this thread, which flushes the log and only then runs it. While
// one flush waits for the disk the writer runs the next batch, and batches
// that were committed meanwhile share the next flush. No request hears of
// success before its writes are on disk, as with a flush inside COMMIT; a
// read on another connection may see them a flush earlier.
class LogSyncer {
 public:
  // `logPath`: the write-ahead log, opened at the first flush (it exists once
  // the writer has committed). `idle` runs whenever a flush has ended.
  // `flushSeconds`, when given, is told how long each flush took.
  LogSyncer(std::string logPath, std::function<void()> idle, Histogram* flushSeconds = nullptr);
  // Flushes and answers everything handed over before.
  ~LogSyncer();
  LogSyncer(const LogSyncer&) = delete;
  LogSyncer& operator=(const LogSyncer&) = delete;

  // Runs `done` once everything committed before this call is on disk, with
  // false when the flush failed (nothing committed since the last good
  // flush may be taken as stored). In the order handed over.
  void afterFlush(std::function<void(bool flushed)> done);
  // Whether a flush is waiting for the disk: what the writer commits now
  // would wait for it to end before its own flush could start.
  bool flushing() const { return flushing_; }

 private:
  void run();
  bool flush();

  const std::string logPath_;
  const std::function<void()> idle_;
  Histogram* const flushSeconds_;
  std::atomic<bool> flushing_{false};
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(bool)>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tulva::service
