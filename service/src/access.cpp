#include "access.h"

#include "sha256.h"

namespace tulva::service {

using nlohmann::json;

namespace {

std::optional<std::string> streamerOfToken(Database& db, const std::string& token) {
  auto& st = db.prepare("SELECT uid FROM streamer_tokens WHERE digest = ?1");
  st.bind(1, sha256Hex(token));
  if (!st.step()) return std::nullopt;
  std::string uid = st.text(0);
  st.reset();
  return uid;
}

// A streamer request is honoured only for the session's own streamer token.
Result<std::string> streamerOfRequest(Database& db, const std::optional<std::string>& sessionUid,
                                      const Form& form) {
  if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
  auto token = form.nonEmpty("streamer_token");
  if (!token) return Envelope::fail(kNotLoggedIn, "streamer_token missing");
  auto owner = streamerOfToken(db, *token);
  if (!owner || *owner != *sessionUid) return Envelope::fail(kForbidden, "invalid streamer token");
  return *owner;
}

// The tag named by `_id` when the streamer behind the request owns it.
Result<TagRow> ownedTag(Database& db, const std::string& streamerUid, const Form& form) {
  auto id = form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto loaded = loadTag(db, *id);
  if (!loaded) return Envelope::fail(kNotFound, "no such tag");
  if (loaded->streamerUid != streamerUid) return Envelope::fail(kForbidden, "not your tag");
  return std::move(*loaded);
}

// The watcher behind a request: a watcher token or a uid, each only when it is
// the session's user. Nothing when the request names nobody.
Result<std::optional<std::string>> namedViewer(Database& db,
                                               const std::optional<std::string>& sessionUid,
                                               const Form& form) {
  if (auto token = form.nonEmpty("watcher_token")) {
    auto& st = db.prepare("SELECT uid FROM watcher_tokens WHERE digest = ?1");
    st.bind(1, sha256Hex(*token));
    if (!st.step()) return Envelope::fail(kForbidden, "invalid watcher token");
    std::string uid = st.text(0);
    st.reset();
    if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
    if (uid != *sessionUid) return Envelope::fail(kForbidden, "watcher token of another user");
    return std::optional<std::string>(uid);
  }
  if (auto uid = form.nonEmpty("uid")) {
    if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
    if (*uid != *sessionUid) return Envelope::fail(kForbidden, "uid is not the session's user");
    return std::optional<std::string>(*uid);
  }
  return std::optional<std::string>();
}

}  // namespace

bool readsRows(Access access) {
  return access == Access::Public || access == Access::Streamer || access == Access::Owner;
}

Result<Caller> authorise(Access access, Database& db, const std::optional<std::string>& sessionUid,
                         const Form& form) {
  Caller caller;
  caller.uid = sessionUid;
  switch (access) {
    case Access::Public: {
      auto viewer = namedViewer(db, sessionUid, form);
      if (!viewer.ok()) return viewer.refusal();
      caller.viewer = std::move(*viewer);
      break;
    }
    case Access::Watcher:
      // The uid itself was matched against the session before dispatch.
      if (!sessionUid || !form.nonEmpty("uid"))
        return Envelope::fail(kNotLoggedIn, "not logged in");
      break;
    case Access::Streamer:
    case Access::Owner: {
      auto streamer = streamerOfRequest(db, sessionUid, form);
      if (!streamer.ok()) return streamer.refusal();
      caller.streamerUid = std::move(*streamer);
      if (access == Access::Owner) {
        auto tag = ownedTag(db, caller.streamerUid, form);
        if (!tag.ok()) return tag.refusal();
        caller.tag = std::move(*tag);
      }
      break;
    }
    case Access::Admin:
    case Access::Developer:
      break;
  }
  return caller;
}

std::optional<std::string> storedSession(Database& db, const std::string& digest) {
  auto& st = db.prepare("SELECT uid FROM sessions WHERE digest = ?1");
  st.bind(1, digest);
  std::optional<std::string> uid;
  if (st.step()) uid = st.text(0);
  st.reset();
  return uid;
}

std::optional<std::string> SessionCache::resolve(Database& db, const std::string& digest,
                                                 std::uint64_t readSince) {
  if (auto uid = lookup(digest)) return uid;
  auto uid = storedSession(db, digest);
  // Unknown sessions are not kept: one may be made any moment.
  if (uid) keep(digest, *uid, readSince);
  return uid;
}

std::optional<std::string> SessionCache::lookup(const std::string& digest) {
  if (!enabled_) return std::nullopt;
  Shard& shard = shards_[std::hash<std::string>{}(digest) % kShards];
  std::shared_lock lock(shard.mutex);
  if (auto it = shard.uids.find(digest); it != shard.uids.end()) {
    if (counters_) counters_->hits.add();
    return it->second;
  }
  if (counters_) counters_->misses.add();
  return std::nullopt;
}

void SessionCache::keep(const std::string& digest, const std::string& uid,
                        std::uint64_t readSince) {
  if (!enabled_) return;
  Shard& shard = shards_[std::hash<std::string>{}(digest) % kShards];
  // Kept only when no revocation happened since the transaction that read the
  // row began. The check is under the shard's lock, and forgetAll counts a
  // revocation before it clears the shards: either this sees the new count,
  // or the clearing comes after the entry is in.
  std::unique_lock lock(shard.mutex);
  if (generation_.load() != readSince) return;
  if (shard.uids.size() >= kEntriesPerShard) shard.uids.clear();
  shard.uids.emplace(digest, uid);
}

void SessionCache::forgetAll() {
  ++generation_;
  for (auto& shard : shards_) {
    std::unique_lock lock(shard.mutex);
    shard.uids.clear();
  }
}
std::optional<std::string> roomStreamer(Database& db, const std::string& platformId,
                                        const std::string& roomId) {
  auto& st = db.prepare("SELECT streamer_uid FROM rooms WHERE platform_id = ?1 AND room_id = ?2");
  st.bind(1, platformId).bind(2, roomId);
  if (!st.step()) return std::nullopt;
  std::string uid = st.text(0);
  st.reset();
  return uid;
}

// Only the streamer's own replies carry the answer; the service judges guesses itself.
json watcherFacing(json tag) {
  if (tag.contains("ads") && tag["ads"].is_object()) tag["ads"].erase("riddleAnswer");
  return tag;
}

}  // namespace tulva::service
