/*
 * One worker thread turns queued callbacks into shared flushes: it takes the whole queue, syncs
 * the log file once, and passes that one result to each callback it took. Callers only append
 * under mutex_ and wake it, so they do not wait for the disk. The descriptor is kept between
 * flushes and opened again when the path names another file.
 */
#include "log_syncer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "worker_thread.h"

namespace tulva::service {

namespace {

// Compares inode and device, so a log replaced under the same path is noticed; a missing path
// counts as different.
bool sameFile(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

// The log's name in its directory must survive a power cut too.
bool flushDirectoryOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

}  // namespace

LogSyncer::LogSyncer(std::string logPath, std::function<void()> idle, Histogram* flushSeconds)
    : logPath_(std::move(logPath)), idle_(std::move(idle)), flushSeconds_(flushSeconds) {
  thread_ = startNamedThread("log-sync", [this] { run(); });
}

LogSyncer::~LogSyncer() {
  stopThread(mutex_, wake_, stopping_, thread_);
  if (fd_ >= 0) ::close(fd_);
}

void LogSyncer::afterFlush(std::function<void(bool flushed)> done) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(done));
  }
  wake_.notify_one();
}

// Any descriptor of the file flushes it; the log is opened again should SQLite
// ever have made a new one.
bool LogSyncer::flush() {
  if (fd_ >= 0 && !sameFile(fd_, logPath_)) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    fd_ = ::open(logPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || !flushDirectoryOf(logPath_)) {
      std::cerr << "cannot flush " << logPath_ << ": " << std::strerror(errno) << "\n";
      return false;
    }
  }
  if (::fdatasync(fd_) != 0) {
    std::cerr << "flushing " << logPath_ << " failed: " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

void LogSyncer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Stopping alone does not end the loop: what is still queued gets its flush and its answer
    // first.
    if (waiting_.empty()) return;
    std::deque<std::function<void(bool)>> flushing;
    flushing.swap(waiting_);
    flushing_ = true;
    // Unlocked while the disk and the callbacks run, so afterFlush can queue the next batch
    // meanwhile.
    lock.unlock();
    const auto began = std::chrono::steady_clock::now();
    const bool flushed = flush();
    if (flushSeconds_) {
      flushSeconds_->observe(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    // Cleared before idle_ runs, so that idle_ can see flushing() as false.
    flushing_ = false;
    idle_();
    for (auto& done : flushing) done(flushed);
    lock.lock();
  }
}

}  // namespace tulva::service
