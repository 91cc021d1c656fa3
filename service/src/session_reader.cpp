#include "session_reader.h"

#include <iostream>

namespace tulva::service {

SessionReader::SessionReader(boost::asio::io_context& io, std::unique_ptr<Database> db,
                             SessionCache& cache, const std::atomic<std::uint64_t>& commits)
    : db_(std::move(db)), cache_(cache), commits_(commits), ageLimit_(io) {}

SessionReader::~SessionReader() {
  try {
    end();
  } catch (const DatabaseError&) {
    // The connection closes with its transaction.
  }
}

void SessionReader::begin() {
  // Counted before the snapshot is taken: a commit in between only makes a
  // miss look at a newer snapshot once more.
  openGeneration_ = cache_.generation();
  openCommits_ = commits_.load();
  openedAt_ = std::chrono::steady_clock::now();
  db_->prepare("BEGIN").run();
  open_ = true;
  ageLimit_.expires_after(kSnapshotAge);
  ageLimit_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || !open_ || std::chrono::steady_clock::now() - openedAt_ < kSnapshotAge) return;
    try {
      end();
    } catch (const DatabaseError& e) {
      std::cerr << "ending a session snapshot failed: " << e.what() << "\n";
    }
  });
}

void SessionReader::end() {
  if (!open_) return;
  open_ = false;
  db_->prepare("COMMIT").run();
}

std::optional<std::string> SessionReader::resolve(const std::string& digest) {
  if (auto uid = cache_.lookup(digest)) return uid;
  try {
    if (open_ && (cache_.generation() != openGeneration_ ||
                  std::chrono::steady_clock::now() - openedAt_ > kSnapshotAge)) {
      end();
    }
    if (!open_) begin();
    auto uid = storedSession(*db_, digest);
    if (!uid && commits_.load() != openCommits_) {
      end();
      begin();
      uid = storedSession(*db_, digest);
    }
    if (uid) cache_.keep(digest, *uid, openGeneration_);
    return uid;
  } catch (const DatabaseError&) {
    // The next request starts from a transaction of its own.
    open_ = false;
    try {
      db_->exec("ROLLBACK");
    } catch (const DatabaseError&) {
    }
    throw;
  }
}

}  // namespace tulva::service
