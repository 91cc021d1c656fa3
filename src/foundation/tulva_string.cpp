/*
 * Builds the endpoint table, groups the cache keys and keeps the participation markers in the
 * host's cache. `writeMarker` stores a time in whole seconds under a key from `markerKey`, and
 * `sweepMarkers` later finds such keys by prefix and reads that time back to judge their age. Key
 * format and time unit must therefore stay the same on both sides. Deleting depends on what the
 * host offers, and nothing reports back when it is skipped.
 */
#include "foundation/tulva_string.h"

#include <cstdlib>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"

namespace tulva {

Endpoints Endpoints::forLevel(const platform::Settings& settings, int environmentLevel) {
  Endpoints e;
  // Paths are appended without a separator, so the base has to end in a slash itself.
  const std::string head = settings.serviceBase(environmentLevel);
  e.TULVA_HTTP_HEAD = head;
  e.TULVA_HTTP_CONFIG = head + "streamer/hy_config";
  e.TULVA_HTTP_GET_LIST_ONLINE = head + "streamer/hy_tag/get_list_online";
  e.TULVA_HTTP_GET_RESOURCE_LIST = head + "streamer/hy_resource/get_list";
  e.TULVA_HTTP_DELETE_RESOURCE = head + "streamer/hy_resource/delete_specific";
  e.TULVA_HTTP_GET_SPECIFIC = head + "streamer/hy_resource/get_specific";
  e.TULVA_HTTP_POST_SPECIFIC = head + "streamer/hy_resource/post_specific";
  e.TULVA_HTTP_POST_SPECIFIC_TAG = head + "streamer/hy_tag/post_specific";
  e.TULVA_HTTP_DELETE_SPECIFIC = head + "streamer/hy_tag/delete_specific";
  e.TULVA_HTTP_GET_SPECIFIC_HISTORY = head + "streamer/hy_tag/get_specific";
  e.TULVA_HTTP_GET_PARTICIPATE_HISTORY = head + "streamer/hy_tag/get_specific_participant";
  e.TULVA_HTTP_GET_PARTICIPATE_REWARD_HISTORY = head + "streamer/hy_tag/get_reward_user_list";
  e.TULVA_HTTP_MODIFY_SPECIFIC = head + "streamer/hy_tag/modify_specific";
  e.TULVA_HTTP_SET_SPECIFIC_REWARD = head + "streamer/hy_tag/set_specific_reward";
  e.TULVA_HTTP_DRAW_LOTTERY = head + "streamer/hy_tag/draw_lottery";
  e.TULVA_HTTP_GET_LIST_HISTORY = head + "streamer/hy_tag/get_list_history";
  e.TULVA_HTTP_GET_IMAGE_SIGNATURE = head + "streamer/get_image_signature";
  e.TULVA_HTTP_UPLOAD_IAMGE = head + "streamer/upload_image";
  e.TULVA_ACTIVE_HTTP_GET_WATCHER_INFO = head + "v2/get_watcher_info";
  e.TULVA_HTTP_GET_STREAMER_LIST = head + "v2/hy_streamer_tag/get_list";
  e.TULVA_HTTP_GET_PARTICIPATE = head + "v2/hy_streamer_tag/get_specific";
  e.TULVA_HTTP_POST_PARTICIPATE = head + "v2/hy_streamer_tag/post_participate";
  e.TULVA_HTTP_GET_INTERACTION_RESULT = head + "v2/hy_streamer_tag/get_interaction_result";
  return e;
}

namespace keys {

const std::vector<std::string>& overlayKeys() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<std::string> list{
      TULVA_ACTIVE_STREAMER_ID,     TULVA_ACTIVE_USER_LOGIN,
      TULVA_ACTIVE_USER_FOLLOWED,   TULVA_ACTIVE_USER_NICK_NAME,
      TULVA_ACTIVE_USER_AVATAR,     TULVA_ACTIVE_USER_PLATFROM_LEVEL,
      TULVA_ACTIVE_USER_ROOM_LEVEL, TULVA_ACTIVE_USER_WATCHER_TOKEN};
  return list;
}

const std::vector<std::string>& consoleKeys() {
  static const std::vector<std::string> list{
      TULVA_CONFIG_WATCHERLEVEL_USER_MARK, TULVA_CONFIG_WATCHERLEVEL_USER_COMMENT,
      TULVA_CONFIG_WATCHERLEVEL_USER_ROTE, TULVA_CONFIG_WATCHERLEVEL_USER_LEVELMAX,
      TULVA_CONFIG_WATCHERLEVEL_FANS_MARK, TULVA_CONFIG_WATCHERLEVEL_FANS_COMMENT,
      TULVA_CONFIG_WATCHERLEVEL_FANS_ROTE, TULVA_CONFIG_WATCHERLEVEL_FANS_LEVELMAX,
      TULVA_CONFIG_STREAMER_TOKEN,         TULVA_CONFIG_PAYCURRENCY_MARK,
      TULVA_CONFIG_RESOURCE_TYPE,          TULVA_CONFIG_ISNEETAUDIT};
  return list;
}

const std::vector<std::string>& all() {
  static const std::vector<std::string> list = [] {
    // A copy, so that appending leaves the overlay's own list at its eight keys.
    std::vector<std::string> v = overlayKeys();
    const auto& console = consoleKeys();
    v.insert(v.end(), console.begin(), console.end());
    // These five belong to neither group: clearing `overlayKeys` or `consoleKeys` leaves them in
    // the cache.
    for (const char* k :
         {TULVA_AGAIN_EDIT, TULVA_HISTORY_SELECTED_ID, TULVA_HISTORY_VOTE_SELECTED_ID,
          TULVA_HISTORY_USER_LIST_TITLE, TULVA_HISTORY_USER_LIST_DRAW}) {
      v.emplace_back(k);
    }
    return v;
  }();
  return list;
}

}  // namespace keys

std::string loggedInUid(const platform::Host& host) {
  // The user may arrive as JSON text or already decoded. Invalid text becomes null, which ends as
  // "" below; a numeric uid 42 gives "42", the same marker key as the text "42".
  const Json user = toTable(host.loggedInUser());
  return rec::asText(user, "uid").value_or("");
}

std::string markerKey(const std::string& prefix, const std::string& tagId, const std::string& uid) {
  return prefix + tagId + "_" + uid;
}

void writeMarker(platform::Host& host, const std::string& prefix, const std::string& tagId,
                 const std::string& uid) {
  // With an empty uid, everyone not logged in would share one marker per tag, such as
  // "huyu_vote_7_".
  if (uid.empty()) return;
  host.cacheSave(markerKey(prefix, tagId, uid), std::to_string(host.nowMs() / 1000));
}

void sweepMarkers(platform::Host& host, const std::string& prefix) {
  if (!host.offersPrefixRead()) return;
  constexpr long long kDaySeconds = 24 * 60 * 60;
  const long long now = host.nowMs() / 1000;
  // Keys are gathered first so that the host gets a single delete after the loop.
  std::vector<std::string> expired;
  for (const auto& [key, value] : host.cacheReadPrefix(prefix)) {
    char* end = nullptr;
    const double written = std::strtod(value.c_str(), &end);
    // A value that is not a number cannot be dated; it stays, as it would
    // with a host that keeps it as text.
    if (end == value.c_str()) continue;
    // Strictly older: at now = 200000 a marker written at 113600 is exactly 86400 seconds old and
    // stays, one from 113599 goes. A time in the future gives a negative age and stays too.
    if (static_cast<double>(now) - written > kDaySeconds) expired.push_back(key);
  }
  if (!expired.empty() && host.offersBatchDelete()) host.cacheDelete(expired);
}

void clearKeys(platform::Host& host, const std::vector<std::string>& keys) {
  // There is no key-by-key fallback: without batch delete the old values remain readable.
  if (host.offersBatchDelete()) host.cacheDelete(keys);
}

}  // namespace tulva
