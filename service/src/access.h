#pragma once

// Who may ask what: sessions, streamer tokens and watcher tokens against the
// users, tags and rooms a request names.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "database.h"
#include "envelope.h"
#include "form.h"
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

// Resolves the caller of a request with the session's user `sessionUid`
// against `db`, or the refusal (401 without a needed session, 403 for someone
// else's token or tag). Admin and Developer are checked by the dispatcher.
Result<Caller> authorise(Access access, Database& db, const std::optional<std::string>& sessionUid,
                         const Form& form);

std::optional<std::string> roomStreamer(Database& db, const std::string& platformId,
                                        const std::string& roomId);
// What watchers may see of a tag: everything but the riddle's answer.
nlohmann::json watcherFacing(nlohmann::json tag);

}  // namespace tulva::service
