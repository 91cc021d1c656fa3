#include "overlay/tulva_active_vote.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "foundation/interaction_type.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "overlay/tag_record.h"
#include "overlay/vote_counts.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
// Texts of the vote widget.
constexpr const char* TULVA_VOTE_PRICE_UNIT_TEXT = "萤币/票";
constexpr const char* TULVA_VOTE_FREE_TEXT = "免费投票";
constexpr const char* TULVA_VOTE_LOGIN_TEXT = "请先登录后再参与投票";
constexpr const char* TULVA_VOTE_DONE_TEXT = "已投票,感谢你宝贵的一票";
constexpr const char* TULVA_VOTE_RECHARGE_TEXT = "请先充值,";
constexpr const char* TULVA_VOTE_END_TEXT = "结束投票";
constexpr const char* TULVA_VOTE_ENDED_TEXT = "已结束";

// Design units of the panel, top to bottom.
constexpr double kTitleRowHeight = 44;
constexpr double kPanelHeight = 206;
constexpr double kHomeIndicatorInset = 20;
constexpr double kLandscapePanelWidth = 375;
constexpr double kPanelRadius = 12;
constexpr double kRestoreSize = 52;

constexpr ui::Color kPanelColor = ui::argb(0xF2FFFFFF);

constexpr ui::TextStyle kTitleStyle{15, colors::TULVA_COLOR_GAME_TITLE, true};

}  // namespace

ActiveVote::~ActiveVote() {
  tearDown();
}

// --- open ---------------------------------------------------------------------

ui::View* ActiveVote::show(const Json& record) {
  if (record.is_null()) return nullptr;
  if (!open(record, /*anchor=*/false)) return views_->root;
  if (loggedInUid(overlay_.page.host).empty()) {
    enterBeforeVote();
  } else {
    requestWatcherView();
  }
  return views_->root;
}

ui::View* ActiveVote::showAnchor(const Json& record) {
  if (!open(record, /*anchor=*/true)) return views_->root;
  if (rec::isTrue(state_.voteData, "isDeleted")) {
    updateVoteAnchorEnd(state_.voteData);
  } else {
    enterAnchorRunning();
  }
  return views_->root;
}

bool ActiveVote::open(const Json& record, bool anchor) {
  sweepMarkers(overlay_.page.host, keys::kVoteMarkerPrefix);
  Json decoded = toTable(record);
  // A second opening replaces the first: nothing of the old vote (its
  // requests, its timer) may reach the new one.
  tearDown();
  ensureRootView();
  state_.isAnchor = anchor;
  if (!decoded.is_object()) return false;
  state_.voteData = std::move(decoded);
  onCreate(state_.voteData);
  return true;
}

ui::View* ActiveVote::onCreate(const Json& record) {
  ensureRootView();
  dropPanel();
  PageContext& ctx = overlay_.page;
  const Json& ads = adsOf(record);

  Panel& p = views_->panel.emplace(Panel{});
  p.panel = ui::view(*views_->root).background(kPanelColor).tag("vote_panel");
  ui::image(*p.panel, ctx.asset("TULVA_ICON_VOTE_TITLE")).at(ctx.dp({12, 12, 20, 20})).fit();
  p.title = ui::label(*p.panel, rec::asText(ads, "title").value_or(""), kTitleStyle);
  p.topRightButton =
      ui::view(*p.panel).tag("vote_top_right").onTap(guard_.wrap([this] { onTopRightTapped(); }));
  p.topRightIcon = ui::image(*p.topRightButton, ctx.asset("TULVA_ICON_VOTE_ZOOM_OUT"))
                       .at(ctx.dp({12, 12, 20, 20}))
                       .fit();

  p.options.build(ctx, *p.panel, rec::list(ads, "options"));
  p.status.build(*p.panel);

  p.restoreButton = ui::image(*views_->root, ctx.asset("TULVA_ICON_VOTE_HOT_POINT"))
                        .tag("vote_restore")
                        .fit()
                        .hidden()
                        .onTap(guard_.wrap([this] { setMinimised(false); }));
  layout();
  return views_->root;
}

// --- watcher: before the vote and voting ----------------------------------------

void ActiveVote::requestWatcherView() {
  platform::Host& host = overlay_.page.host;
  const auto token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN);
  // Without a token the service cannot tell whether this watcher voted: the
  // panel stays without status and without tappable options.
  if (!token) return;
  host.send({.url = overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE,
             .form = {{"_id", tagId()}, {"watcher_token", *token}}},
            guard_.wrap([this](const Json& reply, const Json&) { onWatcherView(toTable(reply)); }));
}

void ActiveVote::onWatcherView(const Json& reply) {
  if (!rec::isSuccess(reply)) return;
  const Json* data = rec::object(reply, "data");
  if (data == nullptr) return;
  takeOptionCounts(state_.voteData, *data);
  if (rec::has(*data, "isParticipated"))
    state_.voteData["isParticipated"] = (*data)["isParticipated"];
  // The end came first: its state stays, only the counts are news.
  if (state_.ended) return drawResults();
  const auto participated = rec::number(*data, "isParticipated");
  if (participated == 1.0) {
    enterBeforeVote();
  } else if (participated == 2.0) {
    enterVoted();
  }
}

void ActiveVote::enterBeforeVote() {
  state_.isParticipated = 1;
  setStatus(Status::plain, priceText());
  setOptionsTappable(true);
}

void ActiveVote::onOptionTapped(std::size_t index) {
  if (state_.isParticipated != 1) return;
  platform::Host& host = overlay_.page.host;
  const std::string uid = loggedInUid(host);
  if (uid.empty()) {
    setStatus(Status::plain, TULVA_VOTE_LOGIN_TEXT);
    return;
  }
  if (state_.voteLoading) return;
  state_.voteLoading = true;
  platform::HttpRequest request{.url = overlay_.page.http.TULVA_HTTP_POST_PARTICIPATE,
                                .form = {{"_id", tagId()},
                                         {"platformId", host.platformId().value_or("")},
                                         {"roomId", host.roomId().value_or("")},
                                         {"uid", uid},
                                         {"optionIdx", index}}};
  host.send(std::move(request), guard_.wrap([this, uid](const Json& reply, const Json&) {
    state_.voteLoading = false;
    const Json decoded = toTable(reply);
    if (!decoded.is_object()) return;
    const auto status = rec::status(decoded);
    if (status == 0.0) {
      if (const Json* data = rec::object(decoded, "data")) takeOptionCounts(state_.voteData, *data);
      writeMarker(overlay_.page.host, keys::kVoteMarkerPrefix, tagId(), uid);
      enterVoted();
    } else if (status == 1.0) {
      if (const auto price = rec::asText(adsOf(state_.voteData), "participatePrice")) {
        setStatus(Status::plain, TULVA_VOTE_RECHARGE_TEXT + *price + TULVA_VOTE_PRICE_UNIT_TEXT);
      }
    } else if (status) {
      // A refusal may mean the vote was counted already: the reply to it got
      // lost and this tap sent it again. The watcher's view says what the
      // service holds, so a counted (and paid) vote shows as one.
      requestWatcherView();
    }
  }));
}

void ActiveVote::enterVoted() {
  state_.refreshAfterVote = true;
  // An end that came first keeps its state; only the counts are news.
  if (state_.ended) return drawResults();
  enterResults();
  setStatus(Status::plain, TULVA_VOTE_DONE_TEXT);
}

// --- results ------------------------------------------------------------------

void ActiveVote::enterResults() {
  state_.isParticipated = 2;
  if (state_.refreshAfterVote) {
    state_.refreshAfterVote = false;
    refreshCounts();
  }
  drawResults();
  if (rec::isTrue(state_.voteData, "isDeleted")) {
    showCrowns();
    refreshTimer_.stop();
  } else if (state_.isAnchor && !state_.ended) {
    refreshTimer_.start(kRefreshIntervalMs, true, guard_.wrap([this] { onRefreshTick(); }));
  }
  // Whatever the panel looked like, the results bring it back.
  setMinimised(false);
}

void ActiveVote::drawResults() {
  const Json& ads = adsOf(state_.voteData);
  // A record that never chose a display shows percentages, as the editor
  // would have stored.
  const bool percent = !rec::has(ads, "optionDisplay") || rec::number(ads, "optionDisplay") == 1.0;
  setOptionsTappable(false);
  views_->panel->options.showResults(counts(), percent);
  // A redraw of an ended vote keeps its crowns in step with the counts, but
  // only a record marked deleted is crowned: an end message that does not
  // say so shows the final counts alone.
  if (state_.ended && rec::isTrue(state_.voteData, "isDeleted")) showCrowns();
}

void ActiveVote::showCrowns() {
  views_->panel->options.crown(counts());
}

std::vector<double> ActiveVote::counts() const {
  return optionCounts(state_.voteData, views_->panel->options.size());
}

// --- end --------------------------------------------------------------------

void ActiveVote::updateVoteAnchorEnd(const Json& msg) {
  const Json decoded = toTable(msg);
  // The end of another vote than the one on screen is not this panel's end;
  // that vote's own message will come.
  if (hasPanel() && isOtherVote(decoded)) return;
  refreshTimer_.stop();
  if (!decoded.is_object()) return;
  if (!hasPanel()) {
    state_.voteData = decoded;
    onCreate(state_.voteData);
  } else {
    takeOptionCounts(state_.voteData, decoded);
    if (rec::has(decoded, "isDeleted")) state_.voteData["isDeleted"] = decoded["isDeleted"];
  }
  state_.ended = true;
  state_.voteLoading = false;
  views_->panel->topRightIcon->setSource(overlay_.page.asset("TULVA_ICON_VOTE_CLOSE"));
  setStatus(Status::ended, TULVA_VOTE_ENDED_TEXT);
  enterResults();
}

void ActiveVote::updateMqttVoteData(const Json& msg) {
  if (msg.is_null() || !hasPanel() || state_.isAnchor || state_.ended) return;
  Json text;
  const Json& decoded = toTableRef(msg, text);
  if (!decoded.is_object() || rec::isTrue(decoded, "isDeleted") || isOtherVote(decoded)) return;
  // Before the watcher has voted the counts stay hidden.
  if (state_.isParticipated != 2) return;
  takeOptionCounts(state_.voteData, decoded);
  drawResults();
}

// --- streamer -------------------------------------------------------------------

void ActiveVote::enterAnchorRunning() {
  platform::Host& host = overlay_.page.host;
  state_.streamerToken = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  setStatus(Status::endButton, TULVA_VOTE_END_TEXT);
  // The streamer's own view counts as voted.
  writeMarker(host, keys::kVoteMarkerPrefix, tagId(), loggedInUid(host));
  enterResults();
}

void ActiveVote::onEndTapped() {
  setStatus(Status::endButton, TULVA_VOTE_END_TEXT, /*waiting=*/true);
  const std::string id = tagId();
  if (!state_.streamerToken || id.empty()) {
    setStatus(Status::endButton, TULVA_VOTE_END_TEXT);
    return;
  }
  overlay_.page.host.send(
      {.url = overlay_.page.http.TULVA_HTTP_DELETE_SPECIFIC,
       .form = {{"streamer_token", *state_.streamerToken}, {"_id", id}}},
      guard_.wrap([this](const Json& reply, const Json&) { onEndReply(toTable(reply)); }));
}

void ActiveVote::onEndReply(const Json& reply) {
  if (state_.ended) return;  // the room's end message came first
  if (!rec::isSuccess(reply)) {
    setStatus(Status::endButton, TULVA_VOTE_END_TEXT);
    return;
  }
  state_.voteData["isDeleted"] = true;
  state_.endRefresh = true;
  refreshCounts();
}

void ActiveVote::refreshCounts() {
  const std::string id = tagId();
  const auto token = state_.isAnchor
                         ? state_.streamerToken
                         : overlay_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  if (!token || id.empty()) return finishEndRequest();
  overlay_.page.host.send(
      {.url = overlay_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY,
       .form = {{"_id", id}, {"streamer_token", *token}}},
      guard_.wrap([this](const Json& reply, const Json&) { onRefreshReply(toTable(reply)); }));
}

void ActiveVote::onRefreshReply(const Json& reply) {
  if (rec::isSuccess(reply)) {
    if (const Json* data = rec::object(reply, "data")) {
      takeOptionCounts(state_.voteData, *data);
      drawResults();
    }
  }
  // A failed refresh still ends what the end request started.
  finishEndRequest();
}

void ActiveVote::finishEndRequest() {
  if (!state_.endRefresh) return;
  state_.endRefresh = false;
  updateVoteAnchorEnd(Json(state_.voteData));
}

void ActiveVote::onRefreshTick() {
  // A minimised panel still counts as shown: its root stays on screen.
  if (views_ && views_->root->enabled() && !views_->root->hidden()) {
    refreshCounts();
  } else {
    refreshTimer_.stop();
  }
}

// --- close ----------------------------------------------------------------------

void ActiveVote::onDestroy() {
  if (!views_) return;
  overlay_.active_main.removeCurrentID(number(InteractionType::vote), tagId());
  tearDown();
  state_.isParticipated = -1;
}

void ActiveVote::tearDown() {
  refreshTimer_.stop();
  guard_.close();
  if (views_) views_->root->removeFromParent();
  views_.reset();
  state_ = {};
}

// --- panel parts ------------------------------------------------------------------

bool ActiveVote::hasPanel() const {
  return views_ && views_->panel;
}

bool ActiveVote::isOtherVote(const Json& message) const {
  const auto shown = rec::asText(state_.voteData, "_id");
  const auto other = rec::asText(message, "_id");
  return shown && other && *shown != *other;
}

void ActiveVote::ensureRootView() {
  if (views_) return;
  const ScreenMetrics& m = overlay_.page.metrics;
  // Touches outside the panel belong to the video.
  views_.emplace(Views{}).root = ui::view(overlay_.page.scene.root())
                                     .passThrough()
                                     .tag("activeVote")
                                     .at({0, 0, m.screenWidth, m.screenHeight});
}

void ActiveVote::dropPanel() {
  if (!hasPanel()) return;
  views_->panel->panel->removeFromParent();
  views_->panel->restoreButton->removeFromParent();
  views_->panel.reset();
}

void ActiveVote::setOptionsTappable(bool tappable) {
  VoteOptionRow& options = views_->panel->options;
  if (!tappable) return options.disableTaps();
  options.enableTaps(guard_, [this](std::size_t i) { onOptionTapped(i); });
}

void ActiveVote::onTopRightTapped() {
  if (state_.ended) {
    onDestroy();
  } else {
    setMinimised(true);
  }
}

void ActiveVote::setMinimised(bool minimised) {
  views_->panel->panel->setHidden(minimised);
  views_->panel->restoreButton->setHidden(!minimised);
}

void ActiveVote::setStatus(Status status, const std::string& text, bool waiting) {
  views_->panel->status.set(status, text, waiting, guard_.wrap([this] { onEndTapped(); }));
  layout();
}

std::string ActiveVote::priceText() const {
  const Json& ads = adsOf(state_.voteData);
  const auto price = rec::numeric(ads, "participatePrice");
  if (!price || *price == 0) return TULVA_VOTE_FREE_TEXT;
  return rec::asText(ads, "participatePrice").value_or("") + TULVA_VOTE_PRICE_UNIT_TEXT;
}

std::string ActiveVote::tagId() const {
  return rec::asText(state_.voteData, "_id").value_or("");
}

// --- layout ---------------------------------------------------------------------

void ActiveVote::updateLayout(bool /*fullScreen*/, bool /*portrait*/, double /*width*/,
                              double /*height*/) {
  // The overlay entry has already brought the screen metrics up to date.
  layout();
}

void ActiveVote::layout() {
  if (!hasPanel()) return;
  Panel* p = &*views_->panel;
  const PageContext& ctx = overlay_.page;
  const ScreenMetrics& m = ctx.metrics;
  const bool portrait = m.isPortrait;
  const double width = portrait ? m.shorterSide() : m.longerSide();
  const double height = portrait ? m.longerSide() : m.shorterSide();
  views_->root->setFrame({0, 0, width, height});

  const double panelWidth = portrait ? width : std::min(width, ctx.dp(kLandscapePanelWidth));
  const double inset = portrait && m.is_iPhoneX ? ctx.dp(kHomeIndicatorInset) : 0;
  const double panelHeight = ctx.dp(kPanelHeight) + inset;
  if (portrait) {
    p->panel->setFrame({0, height - panelHeight, panelWidth, panelHeight});
    p->panel->setCornerRadius(0);
  } else {
    // Only the top corners are meant to be round: the panel reaches one
    // radius below the screen, where its lower corners are never seen.
    const double radius = ctx.dp(kPanelRadius);
    p->panel->setFrame(
        {(width - panelWidth) / 2, height - panelHeight, panelWidth, panelHeight + radius});
    p->panel->setCornerRadius(radius);
  }

  p->title->setFrame({ctx.dp(40), ctx.dp(10), panelWidth - ctx.dp(40) - ctx.dp(48), ctx.dp(24)});
  p->topRightButton->setFrame({panelWidth - ctx.dp(44), 0, ctx.dp(44), ctx.dp(kTitleRowHeight)});

  p->options.layout(ctx, panelWidth);
  p->status.layout(ctx, panelWidth);

  p->restoreButton->setFrame({width - ctx.dp(kRestoreSize) - ctx.dp(10), height * 0.6,
                              ctx.dp(kRestoreSize), ctx.dp(kRestoreSize)});
}

}  // namespace tulva::overlay
