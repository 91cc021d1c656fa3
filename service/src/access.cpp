#include "access.h"

#include "sha256.h"

namespace tulva::service {

using nlohmann::json;

std::optional<std::string> streamerOfToken(Database& db, const std::string& token) {
  auto& st = db.prepare("SELECT uid FROM streamer_tokens WHERE digest = ?1");
  st.bind(1, sha256Hex(token));
  if (!st.step()) return std::nullopt;
  std::string uid = st.text(0);
  st.reset();
  return uid;
}

Envelope authoriseStreamer(Database& db, const std::optional<std::string>& sessionUid,
                           const Form& form, std::string& streamerUid) {
  if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
  auto token = form.nonEmpty("streamer_token");
  if (!token) return Envelope::fail(kNotLoggedIn, "streamer_token missing");
  auto owner = streamerOfToken(db, *token);
  if (!owner || *owner != *sessionUid) return Envelope::fail(kForbidden, "invalid streamer token");
  streamerUid = *owner;
  return Envelope::ok({});
}

Envelope ownedTag(Database& db, const std::optional<std::string>& sessionUid, const Form& form,
                  TagRow& tag) {
  std::string streamerUid;
  Envelope auth = authoriseStreamer(db, sessionUid, form, streamerUid);
  if (!auth.succeeded()) return auth;
  auto id = form.nonEmpty("_id");
  if (!id) return Envelope::fail(kBadRequest, "_id missing");
  auto loaded = loadTag(db, *id);
  if (!loaded) return Envelope::fail(kNotFound, "no such tag");
  if (loaded->streamerUid != streamerUid) return Envelope::fail(kForbidden, "not your tag");
  tag = std::move(*loaded);
  return Envelope::ok({});
}

Envelope resolveViewer(Database& db, const std::optional<std::string>& sessionUid, const Form& form,
                       std::optional<std::string>& viewer) {
  if (auto token = form.nonEmpty("watcher_token")) {
    auto& st = db.prepare("SELECT uid FROM watcher_tokens WHERE digest = ?1");
    st.bind(1, sha256Hex(*token));
    if (!st.step()) return Envelope::fail(kForbidden, "invalid watcher token");
    std::string uid = st.text(0);
    st.reset();
    if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
    if (uid != *sessionUid) return Envelope::fail(kForbidden, "watcher token of another user");
    viewer = uid;
    return Envelope::ok({});
  }
  if (auto uid = form.nonEmpty("uid")) {
    if (!sessionUid) return Envelope::fail(kNotLoggedIn, "not logged in");
    if (*uid != *sessionUid) return Envelope::fail(kForbidden, "uid is not the session's user");
    viewer = *uid;
  }
  return Envelope::ok({});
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
