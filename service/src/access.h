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

std::optional<std::string> streamerOfToken(Database& db, const std::string& token);
// A streamer request is honoured only for the session's own streamer token.
Envelope authoriseStreamer(Database& db, const std::optional<std::string>& sessionUid,
                           const Form& form, std::string& streamerUid);
// Loads the tag named by `_id` when the streamer behind the request owns it.
Envelope ownedTag(Database& db, const std::optional<std::string>& sessionUid, const Form& form,
                  TagRow& tag);
// The watcher behind a request: a watcher token or a uid, each only when it is
// the session's user. Nothing when the request names nobody.
Envelope resolveViewer(Database& db, const std::optional<std::string>& sessionUid, const Form& form,
                       std::optional<std::string>& viewer);
std::optional<std::string> roomStreamer(Database& db, const std::string& platformId,
                                        const std::string& roomId);
// What watchers may see of a tag: everything but the riddle's answer.
nlohmann::json watcherFacing(nlohmann::json tag);

}  // namespace tulva::service
