#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "access.h"
#include "database.h"

namespace tulva::service {

// A lane's own SQLite connection for the sessions table. Each commit of the
// writer empties a reader's page cache when its next transaction begins,
// which makes a session that memory does not hold several page reads from
// the file. This one keeps its read transaction across commits, so the
// table's upper pages stay cached, and begins a new one when its view may be
// wrong or old: a revocation happened since (its row may be revoked), a
// session is not found while commits came since (it may be new), or
// kSnapshotAge has passed. A snapshot never outlives that age, also on an
// idle lane: the log cannot be checkpointed past it. Used on its lane's
// thread only, whose loop must stop before this goes.
class SessionReader {
 public:
  SessionReader(boost::asio::io_context& io, std::unique_ptr<Database> db, SessionCache& cache,
                const std::atomic<std::uint64_t>& commits);
  ~SessionReader();
  SessionReader(const SessionReader&) = delete;
  SessionReader& operator=(const SessionReader&) = delete;

  std::optional<std::string> resolve(const std::string& digest);

 private:
  static constexpr std::chrono::milliseconds kSnapshotAge{50};
  void begin();
  void end();

  std::unique_ptr<Database> db_;
  SessionCache& cache_;
  const std::atomic<std::uint64_t>& commits_;
  boost::asio::steady_timer ageLimit_;
  bool open_ = false;
  std::uint64_t openGeneration_ = 0;  // the cache's revocations as the snapshot began
  std::uint64_t openCommits_ = 0;     // the writer's commits as the snapshot began
  std::chrono::steady_clock::time_point openedAt_;
};

}  // namespace tulva::service
