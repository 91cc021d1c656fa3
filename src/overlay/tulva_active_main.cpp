#include "overlay/tulva_active_main.h"

#include <vector>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "overlay/tulva_track.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
// The key each type this page shows has in the table of what is on screen;
// lotteries have a page of their own.
const char* kindOf(InteractionType type) {
  if (type == InteractionType::vote) return "vote";
  if (type == InteractionType::riddle) return "riddle";
  if (type == InteractionType::like) return "like";
  return nullptr;
}

// The interaction type where it stands; none when it is missing or of
// another kind (which routes to nothing).
std::optional<InteractionType> typeOf(const Json& holder) {
  return interactionType(rec::number(holder, "t").value_or(0));
}

}  // namespace

ActiveMain::~ActiveMain() {
  if (views_) views_->root->removeFromParent();
}

// --- show -------------------------------------------------------------------

void ActiveMain::show(const Json& args) {
  clearKeys(overlay_.page.host, keys::overlayKeys());
  if (!args.is_null()) state_.isAnchor = true;
  registerWindowCallbacks();
  ensureRootView();

  if (!args.is_null()) {
    // Streamer mode shows the tag the console handed over and nothing else:
    // no watcher information, no tag list, no beacon.
    const Json record = toTable(args);
    if (const Json* ads = rec::object(record, "ads")) openAnchorWidget(typeOf(*ads), record);
    return;
  }
  requestWatcherInfo();
}

void ActiveMain::requestWatcherInfo() {
  platform::Host& host = overlay_.page.host;
  const auto platformId = host.platformId();
  const auto roomId = host.roomId();
  if (!platformId || !roomId) return;

  platform::HttpRequest request{.url = overlay_.page.http.TULVA_ACTIVE_HTTP_GET_WATCHER_INFO,
                                .form = {{"platformId", *platformId}, {"roomId", *roomId}}};
  const std::string uid = loggedInUid(host);
  if (!uid.empty()) request.form["uid"] = uid;
  host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json&) {
    saveWatcherInfo(toTable(reply));
    // Without batch delete an old streamer id may still be cached; it is
    // then the best guess of the room's streamer.
    if (hasStreamerId()) requestTagList();
  }));
}

void ActiveMain::saveWatcherInfo(const Json& reply) {
  if (!rec::isSuccess(reply)) return;
  const Json* data = rec::object(reply, "data");
  if (data == nullptr) return;
  const auto streamerId = rec::asText(*data, "streamer_id");
  if (!streamerId) return;
  platform::Host& host = overlay_.page.host;
  host.cacheSave(keys::TULVA_ACTIVE_STREAMER_ID, *streamerId);
  host.cacheSave(keys::TULVA_ACTIVE_USER_LOGIN, "true");
  const std::pair<const char*, const char*> fields[] = {
      {"isFollowed", keys::TULVA_ACTIVE_USER_FOLLOWED},
      {"nickname", keys::TULVA_ACTIVE_USER_NICK_NAME},
      {"avatar", keys::TULVA_ACTIVE_USER_AVATAR},
      {"platformLevel", keys::TULVA_ACTIVE_USER_PLATFROM_LEVEL},
      {"roomLevel", keys::TULVA_ACTIVE_USER_ROOM_LEVEL},
      {"watcherToken", keys::TULVA_ACTIVE_USER_WATCHER_TOKEN}};
  for (const auto& [field, key] : fields) {
    if (auto value = rec::asText(*data, field)) host.cacheSave(key, *value);
  }
}

// --- the room's tags ----------------------------------------------------------

void ActiveMain::requestTagList() {
  platform::Host& host = overlay_.page.host;
  host.send(
      {.url = overlay_.page.http.TULVA_HTTP_GET_STREAMER_LIST,
       .query = {{"streamer_id", host.cacheRead(keys::TULVA_ACTIVE_STREAMER_ID).value_or("")}}},
      guard_.wrap([this](const Json& reply, const Json&) { onTagList(toTable(reply)); }));
}

void ActiveMain::onTagList(const Json& reply) {
  if (!rec::isSuccess(reply)) return finishCheck();
  const Json* data = rec::object(reply, "data");
  const Json* cdn = data != nullptr ? rec::list(*data, "cdn") : nullptr;
  // A malformed list says nothing about the room: end the check but keep
  // whatever is on screen.
  if (cdn == nullptr) return finishCheck();
  if (cdn->empty()) {
    // Nothing runs in the room any more: a re-check closes what it shows,
    // or, after the push link was lost, first shows how it ended.
    if (state_.needCheckDataUpdate) {
      if (state_.pushLinkWasLost) {
        endWhatEndedMeanwhile();
      } else {
        removeAll();
      }
      finishCheck();
    }
    return;
  }
  std::vector<std::string> addresses;
  for (const Json& address : *cdn) {
    if (address.is_string() && !address.get_ref<const std::string&>().empty()) {
      addresses.push_back(address.get<std::string>());
    }
  }
  // No usable address: no document will ever end the check.
  if (addresses.empty()) return finishCheck();
  for (const std::string& address : addresses) {
    overlay_.page.host.send({.method = platform::HttpRequest::Method::get, .url = address},
                            guard_.wrap([this](const Json& document, const Json&) {
                              onTagDocument(toTable(document));
                            }));
  }
}

void ActiveMain::onTagDocument(const Json& document) {
  const Json* ads = rec::object(document, "ads");
  if (ads == nullptr || !rec::has(document, "_id")) return finishCheck();
  const std::string id = rec::asText(document, "_id").value_or("");
  // Only the first document of a re-check finds the flag set: it ends the
  // check.
  if (state_.needCheckDataUpdate) finishCheck();
  // One interaction at a time for every document, not only a re-check's: a
  // create message may have opened one while the first lookup was under
  // way, and a list may name more than one document.
  if (!oneAtATime(id)) return;
  tulvaTrack(overlay_.page.host, kTrackCategoryShown, id, id);
  openWatcherWidget(typeOf(*ads), document);
}

void ActiveMain::openWatcherWidget(std::optional<InteractionType> type, const Json& record) {
  if (!type || kindOf(*type) == nullptr) return;  // lotteries have their own page
  setCurrent(*type, record);
  if (type == InteractionType::vote) widgets_.activeVote.show(record);
  if (type == InteractionType::riddle) widgets_.active_riddle_client.show(record);
  if (type == InteractionType::like) widgets_.active_like.show(record);
}

void ActiveMain::openAnchorWidget(std::optional<InteractionType> type, const Json& record) {
  if (!type || kindOf(*type) == nullptr) return;
  setCurrent(*type, record);
  if (type == InteractionType::vote) widgets_.activeVote.showAnchor(record);
  if (type == InteractionType::riddle) widgets_.active_riddle_anchor.show(record);
  if (type == InteractionType::like) widgets_.active_like.showAnchor(record);
}

void ActiveMain::setCurrent(InteractionType type, const Json& record) {
  state_.currentIDTable[kindOf(type)] = rec::asText(record, "_id").value_or("");
}

// --- push messages ------------------------------------------------------------

void ActiveMain::updateActive(const Json& args) {
  ensureRootView();
  if (args.is_null()) return;
  Json messageText, msgText;
  const Json& message = toTableRef(args, messageText);
  if (!rec::has(message, "msg")) return;
  const Json& msg = toTableRef(message["msg"], msgText);
  if (msg.is_null()) return;
  const std::string type = rec::text(message, "type").value_or("");
  if (type == "hy_CreateStreamerTag") {
    onCreateTag(msg);
  } else if (type == "hy_RemoveStreamerTag") {
    onRemoveTag(msg);
  } else if (type == "hy_SyncTagData") {
    onSyncTag(msg);
  }
}

void ActiveMain::onCreateTag(const Json& msg) {
  if (!rec::has(msg, "_id") || !rec::has(msg, "ads") || !rec::has(msg, "t")) return;
  const std::string id = rec::asText(msg, "_id").value_or("");
  if (!oneAtATime(id)) return;  // a repeated message for what is on screen
  tulvaTrack(overlay_.page.host, kTrackCategoryShown, id, id);
  // Routed by the message's own `t`; a riddle opens the watchers' widget
  // even in streamer mode.
  openWatcherWidget(typeOf(msg), msg);
}

void ActiveMain::onRemoveTag(const Json& msg) {
  const auto title = rec::text(msg, "rewardsTitle");
  // Only a shown riddle plays a draw; one that is not shown ignores it.
  if (typeOf(msg) == InteractionType::riddle && title && !title->empty() &&
      rec::list(msg, "winner") != nullptr &&
      state_.currentIDTable.count(kindOf(InteractionType::riddle)) != 0) {
    return confirmDraw(msg);
  }
  routeEnd(msg);
}

void ActiveMain::confirmDraw(const Json& msg) {
  platform::Host& host = overlay_.page.host;
  const std::string id = rec::asText(msg, "_id").value_or("");
  platform::HttpRequest request{.url = overlay_.page.http.TULVA_HTTP_GET_INTERACTION_RESULT,
                                .form = {{"_id", id}}};
  if (const auto token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN))
    request.form["watcher_token"] = *token;
  host.send(std::move(request), guard_.wrap([this, msg, id](const Json& reply, const Json&) {
    const Json decoded = toTable(reply);
    const Json* data = rec::isSuccess(decoded) ? rec::object(decoded, "data") : nullptr;
    const Json* lucky = data != nullptr ? rec::list(*data, "rewardUserList") : nullptr;
    const auto title = data != nullptr ? rec::text(*data, "rewardsTitle") : std::nullopt;
    // No draw the service knows of: the message was not the service's.
    if (lucky == nullptr || !title || title->empty() || rec::asText(*data, "_id") != id) return;
    Json end = msg;
    end["rewardsTitle"] = *title;
    end["winner"] = *lucky;
    routeEnd(end);
  }));
}

void ActiveMain::routeEnd(const Json& msg) {
  // The table stays as it is: the widget shows its end state and reports
  // its closing later.
  if (const auto id = rec::asText(msg, "_id")) state_.endShown.insert(*id);
  const auto type = typeOf(msg);
  if (type == InteractionType::vote) {
    widgets_.activeVote.updateVoteAnchorEnd(msg);
  } else if (type == InteractionType::riddle) {
    widgets_.active_riddle_client.updateRiddleEnd(msg);
  } else if (type == InteractionType::like) {
    widgets_.active_like.updateLikeEnd(msg);
  }
}

void ActiveMain::onSyncTag(const Json& msg) {
  const auto type = typeOf(msg);
  if (type == InteractionType::vote) {
    widgets_.activeVote.updateMqttVoteData(msg);
  } else if (type == InteractionType::riddle) {
    widgets_.active_riddle_client.updateMqttData(msg);
  } else if (type == InteractionType::like) {
    widgets_.active_like.updateMqttData(msg);
  }
}

// --- one interaction at a time --------------------------------------------------

bool ActiveMain::oneAtATime(const std::string& id) {
  for (InteractionType type :
       {InteractionType::vote, InteractionType::riddle, InteractionType::like}) {
    const char* kind = kindOf(type);
    auto it = state_.currentIDTable.find(kind);
    if (it == state_.currentIDTable.end()) continue;
    if (it->second == id) return false;
    removeAll();
    return true;
  }
  return true;
}

void ActiveMain::removeAll() {
  // Copy: every widget's closing reports back through removeCurrentID.
  const auto shown = state_.currentIDTable;
  for (const auto& [kind, id] : shown) removeOne(kind);
}

void ActiveMain::removeOne(const std::string& kind) {
  if (kind == kindOf(InteractionType::vote)) {
    widgets_.activeVote.onDestroy();
  } else if (kind == kindOf(InteractionType::riddle)) {
    // Both: a create message opens the watchers' board even in streamer
    // mode, so a streamer's page may show either. Closing the one that is
    // not open does nothing.
    widgets_.active_riddle_anchor.onDestroy();
    widgets_.active_riddle_client.onDestroy();
  } else if (kind == kindOf(InteractionType::like)) {
    widgets_.active_like.onDestroy();
  }
  // Cleared here too, so a widget that never opened (and so reports
  // nothing) cannot keep its key set for ever.
  state_.currentIDTable.erase(kind);
}

void ActiveMain::endWhatEndedMeanwhile() {
  platform::Host& host = overlay_.page.host;
  const auto token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN);
  // Copy: an answer may close a widget, which reports back into the table.
  const auto shown = state_.currentIDTable;
  for (const auto& [kind, id] : shown) {
    if (state_.endShown.count(id) != 0) continue;  // its end message came through
    platform::HttpRequest request{.url = overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE,
                                  .form = {{"_id", id}}};
    if (token) request.form["watcher_token"] = *token;
    host.send(std::move(request),
              guard_.wrap([this, kind = kind, id = id](const Json& reply, const Json&) {
                onFinalState(kind, id, toTable(reply));
              }));
  }
}

void ActiveMain::onFinalState(const std::string& kind, const std::string& id, const Json& reply) {
  // Another interaction (or a late end message) may have taken over meanwhile.
  const auto shown = state_.currentIDTable.find(kind);
  if (shown == state_.currentIDTable.end() || shown->second != id) return;
  const Json* data = rec::isSuccess(reply) ? rec::object(reply, "data") : nullptr;
  const auto type = data != nullptr ? typeOf(*data) : std::nullopt;
  if (data == nullptr || !rec::isTrue(*data, "isDeleted") || !type || kindOf(*type) != kind ||
      rec::asText(*data, "_id") != id) {
    // Nothing the service can tell about how it ended: close it, as the
    // re-check always did.
    return removeOne(kind);
  }
  // The end message as the service sends it: a vote's whole tag, a like's
  // count, a riddle's lucky watchers when it had a draw.
  Json end = *data;
  if (const Json* lucky = rec::list(*data, "rewardUserList")) end["winner"] = *lucky;
  // Already the service's own word: no need to ask again.
  routeEnd(end);
}

void ActiveMain::removeCurrentID(int type, const std::string& /*id*/) {
  const auto known = interactionType(type);
  if (known && kindOf(*known) != nullptr) state_.currentIDTable.erase(kindOf(*known));
}

void ActiveMain::finishCheck() {
  state_.isChecking = false;
  state_.needCheckDataUpdate = false;
  state_.pushLinkWasLost = false;
}

// --- window -------------------------------------------------------------------

void ActiveMain::registerWindowCallbacks() {
  overlay_.page.host.setWindowCallbacks({
      .shown = guard_.wrap([this] { onWindowShown(); }),
      .hidden = guard_.wrap([this] { onWindowHidden(); }),
      .laidOut = guard_.wrap([this] { onWindowLaidOut(); }),
      .pushLinkRestored = guard_.wrap([this] { onPushLinkRestored(); }),
  });
}

void ActiveMain::onWindowHidden() {
  if (state_.isAnchor) return;
  if (state_.isChecking) {
    state_.needSecondCheck = true;
  } else {
    state_.needCheckDataUpdate = true;
  }
}

void ActiveMain::onPushLinkRestored() {
  // Push messages sent while the link was down never arrive: look at the
  // room again, as when the window comes back, and show the end of what
  // ended meanwhile. A check already running reads the room as it is now;
  // streamer mode refreshes on its own timers.
  if (state_.isAnchor) return;
  state_.pushLinkWasLost = true;
  if (state_.isChecking) return;
  state_.needCheckDataUpdate = true;
  onWindowShown();
}

void ActiveMain::onWindowShown() {
  if (state_.isChecking) {
    // The running check already looks at the room as it is now.
    state_.needSecondCheck = false;
    return;
  }
  if (state_.needSecondCheck) {
    state_.needSecondCheck = false;
    state_.needCheckDataUpdate = true;
  }
  if (!state_.needCheckDataUpdate) return;
  state_.isChecking = true;
  if (hasStreamerId()) {
    requestTagList();
  } else {
    finishCheck();
  }
}

void ActiveMain::onWindowLaidOut() {
  ScreenMetrics& metrics = overlay_.page.metrics;
  if (!metrics.isPortrait || !views_) return;
  const double height = overlay_.page.host.windowHeight();
  // The screen query can miss the area a host adds later (a hidden status
  // bar): grow into it, never shrink here.
  if (height <= 0 || height < metrics.screenHeight) return;
  metrics.screenHeight = height;
  views_->root->setFrame({0, 0, metrics.screenWidth, metrics.screenHeight});
  overlay_.page.scene.setSize(metrics.screenWidth, metrics.screenHeight);
}

// --- close and layout -------------------------------------------------------------

void ActiveMain::onDestroy() {
  if (!views_) return;
  views_->root->removeFromParent();
  views_.reset();
  removeAll();
  // An ended vote that opened from its end message is on screen without a
  // key of its own; the page closes everything it shows.
  widgets_.activeVote.onDestroy();
  widgets_.active_like.onDestroy();
  widgets_.active_riddle_client.onDestroy();
  widgets_.active_riddle_anchor.onDestroy();
  state_ = {};
  // Late tag lists, documents and window callbacks belong to the closed page.
  guard_.close();
}

void ActiveMain::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  overlay_.page.metrics.updateLayout(fullScreen, portrait, width, height);
  overlay_.page.scene.setSize(overlay_.page.metrics.screenWidth,
                              overlay_.page.metrics.screenHeight);
  if (!views_) return;
  views_->root->setFrame({0, 0, width, height});
  widgets_.activeVote.updateLayout(fullScreen, portrait, width, height);
  widgets_.active_riddle_anchor.updateLayout(fullScreen, portrait, width, height);
  widgets_.active_riddle_client.updateLayout(fullScreen, portrait, width, height);
}

void ActiveMain::ensureRootView() {
  if (views_) return;
  const ScreenMetrics& metrics = overlay_.page.metrics;
  // On iOS the overlay must not swallow touches meant for the player; an
  // Android plain view already lets them through where no widget draws.
  views_.emplace(Views{}).root = ui::view(overlay_.page.scene.root())
                                     .at({0, 0, metrics.screenWidth, metrics.screenHeight})
                                     .passThrough(overlay_.page.host.os() == platform::Os::ios)
                                     .tag("active_main");
}

bool ActiveMain::hasStreamerId() const {
  return overlay_.page.host.cacheRead(keys::TULVA_ACTIVE_STREAMER_ID).has_value();
}

// --- the page ---------------------------------------------------------------------

OverlayPage::OverlayPage(platform::Host& host)
    : page_(host),
      active_main(overlay_, {activeVote, active_like, active_riddle_client, active_riddle_anchor}),
      overlay_{page_, active_main},
      activeVote(overlay_),
      active_like(overlay_),
      active_riddle_client(overlay_),
      active_riddle_anchor(overlay_) {}

OverlayPage::~OverlayPage() = default;

bool OverlayPage::callEntry(const std::string& name, const nlohmann::json& args) {
  if (name == "show") {
    active_main.show(entryArg(args, 0));
  } else if (name == "updateActive") {
    active_main.updateActive(entryArg(args, 0));
  } else if (name == "onDestroy") {
    active_main.onDestroy();
  } else if (name == "updateLayout") {
    const Json& width = entryArg(args, 2);
    const Json& height = entryArg(args, 3);
    // A layout without a size cannot be applied; the old one stays.
    if (!width.is_number() || !height.is_number()) return true;
    active_main.updateLayout(entryFlag(args, 0), entryFlag(args, 1), width.get<double>(),
                             height.get<double>());
  } else {
    return false;
  }
  return true;
}

}  // namespace tulva::overlay
