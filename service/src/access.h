#pragma once

// Who may ask what: sessions, streamer tokens and watcher tokens against the
// users, tags and rooms a request names.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "database.h"
#include "envelope.h"
#include "form.h"
#include "metrics.h"
#include "records.h"

namespace tulva::service {

// How many tokens of one holder stay valid; older ones lapse as new ones are issued.
inline constexpr std::int64_t kTokensKept = 50;

// Who may call an endpoint. The dispatcher checks it before the handler runs
// and hands the handler the caller it resolved.
enum class Access {
  Public,     // anyone; a watcher the request names must be the session's user
  Watcher,    // a signed-in user naming themselves with `uid`
  Streamer,   // the session's user with their own `streamer_token`
  Owner,      // a streamer acting on a tag of their own, named by `_id`
  Admin,      // loopback callers with the admin key
  Developer,  // anyone, and only in development mode
};

// What the dispatcher learnt about the caller; which fields are set follows
// from the route's Access.
struct Caller {
  std::optional<std::string> uid;     // the session's user, when there is a session
  std::optional<std::string> viewer;  // Public: the watcher named by watcher_token or uid
  std::string streamerUid;            // Streamer and Owner
  TagRow tag;                         // Owner: the tag as this request's transaction sees it
};

// Whether resolving a caller with `access` reads rows; otherwise the session
// and the form alone decide it.
bool readsRows(Access access);

// Resolves the caller of a request with the session's user `sessionUid`
// against `db`, or the refusal (401 without a needed session, 403 for someone
// else's token or tag). Admin and Developer are checked by the dispatcher.
Result<Caller> authorise(Access access, Database& db, const std::optional<std::string>& sessionUid,
                         const Form& form);

// The user of the stored session whose token hashes to `digest`.
std::optional<std::string> storedSession(Database& db, const std::string& digest);

// Who a session is, kept in memory so that a request costs no database read
// for it. The sessions table stays the truth: an entry is only ever a copy of
// a row that was read, and revoking sessions must call forgetAll() once the
// revocation has committed. A lookup that raced with a revocation is not
// kept (the generation tells), so the cache never outlives a revoked session.
//
// Turn it off when another process can revoke sessions in the same database
// (several service nodes sharing one database): this node would not hear of
// that revocation and would go on admitting the session from memory.
class SessionCache {
 public:
  explicit SessionCache(bool enabled) : enabled_(enabled) {}
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;

  // The user of the session whose token hashes to `digest`, read from `db`
  // when memory does not hold it. `readSince`: generation() when the
  // transaction `db` reads in began (for a read of its own: now). Safe from
  // any thread.
  std::optional<std::string> resolve(Database& db, const std::string& digest,
                                     std::uint64_t readSince);
  // The two halves of resolve: what memory holds, and keeping a row read in
  // a transaction begun at generation `readSince`.
  std::optional<std::string> lookup(const std::string& digest);
  void keep(const std::string& digest, const std::string& uid, std::uint64_t readSince);
  // Counts the revocations: a row read in a transaction begun before one is not kept.
  std::uint64_t generation() const { return generation_.load(); }
  // Drops every entry; call after sessions were deleted and committed.
  void forgetAll();
  bool enabled() const { return enabled_; }
  // Counts each lookup as a hit or a miss from now on; set before lookups begin.
  void countLookups(SessionCounters* counters) { counters_ = counters; }

 private:
  static constexpr size_t kShards = 16;
  // Beyond this many sessions per shard, the shard starts afresh: memory stays
  // bounded whatever the number of sessions.
  static constexpr size_t kEntriesPerShard = 16384;
  struct Shard {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::string> uids;  // digest -> uid
  };
  const bool enabled_;
  SessionCounters* counters_ = nullptr;
  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> generation_ = 0;
};

std::optional<std::string> roomStreamer(Database& db, const std::string& platformId,
                                        const std::string& roomId);
// What watchers may see of a tag: everything but the riddle's answer.
nlohmann::json watcherFacing(nlohmann::json tag);

}  // namespace tulva::service
