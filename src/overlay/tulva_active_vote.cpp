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
constexpr double kOptionRowTop = 50;
constexpr double kItemWidth = 72;
constexpr double kItemHeight = 101;
constexpr double kItemMinGap = 8;
constexpr double kStripHeight = 22;
constexpr double kBottomBarTop = 160;
constexpr double kBottomBarHeight = 40;
constexpr double kPanelHeight = 206;
constexpr double kHomeIndicatorInset = 20;
constexpr double kLandscapePanelWidth = 375;
constexpr double kPanelRadius = 12;
constexpr double kButtonWidth = 100;
constexpr double kButtonHeight = 30;
constexpr double kRestoreSize = 52;

constexpr ui::Color kPanelColor = ui::argb(0xF2FFFFFF);
constexpr ui::Color kPictureColor = ui::rgb(0xF2F2F2);
constexpr ui::Color kPictureBorderColor = ui::rgb(0xEAEAEA);

constexpr ui::TextStyle kTitleStyle{15, colors::TULVA_COLOR_GAME_TITLE, true};
constexpr ui::TextStyle kOptionTitleStyle{12, ui::rgb(0x333333), false, ui::TextAlign::center};
constexpr ui::TextStyle kResultStyle{12, colors::TULVA_COLOR_ON_PICTURE, true,
                                     ui::TextAlign::center};

// The status line's looks, in the order of ActiveVote::Status: a plain
// text, the end button, the ended badge.
struct StatusLook {
  ui::TextStyle style;
  ui::Color background = ui::kClear;
  bool endsVote = false;  // a tap sends the end request
  bool enabled = true;
};
constexpr ui::TextStyle kButtonTextStyle{13, colors::TULVA_COLOR_ON_PICTURE, true,
                                         ui::TextAlign::center};
constexpr std::array<StatusLook, 3> kStatusLooks{{
    {.style = {13, colors::TULVA_COLOR_INTERACTION_RECORD, false, ui::TextAlign::center}},
    {.style = kButtonTextStyle, .background = colors::TULVA_COLOR_VOTE_ACCENT, .endsVote = true},
    {.style = kButtonTextStyle, .background = ui::rgb(0xC8C8C8), .enabled = false},
}};

const StatusLook& lookOf(int status) {
  return kStatusLooks[static_cast<std::size_t>(status)];
}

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

  p.optionRow = ui::view(*p.panel);
  const Json* optionList = rec::list(ads, "options");
  const std::size_t count = optionList != nullptr ? optionList->size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& option = (*optionList)[i];
    OptionItem& o = p.options.emplace_back();
    o.item = ui::view(*p.optionRow).tag("vote_option_" + std::to_string(i + 1));
    o.picture = ui::image(*o.item, {"", rec::asText(option, "pic").value_or("")})
                    .background(kPictureColor)
                    .corner(ctx.dp(8))
                    .border(ctx.dp(1), kPictureBorderColor)
                    .clips()
                    .fill();
    o.strip = ui::view(*o.picture).background(colors::TULVA_COLOR_PICTURE_VEIL).hidden();
    o.result = ui::label(*o.strip, "", kResultStyle);
    o.title = ui::label(*o.item, rec::asText(option, "title").value_or(""), kOptionTitleStyle);
    // Last, so it lies over the picture's corner.
    o.crown = ui::image(*o.item, ctx.asset("TULVA_ICON_VOTE_CROWN"))
                  .at(ctx.dp({-8, -10, 24, 24}))
                  .fit()
                  .hidden();
  }

  p.bottomBar = ui::view(*p.panel);
  p.statusLine =
      ui::label(*p.bottomBar, "", lookOf(static_cast<int>(Status::plain)).style).tag("vote_status");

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
  copyCounts(*data);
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
      if (const Json* data = rec::object(decoded, "data")) copyCounts(*data);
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
    stopRefreshTimer();
  } else if (state_.isAnchor && !state_.ended) {
    startRefreshTimer();
  }
  // Whatever the panel looked like, the results bring it back.
  setMinimised(false);
}

void ActiveVote::drawResults() {
  const std::vector<double> c = counts();
  double total = 0;
  for (double n : c) total += n;
  const Json& ads = adsOf(state_.voteData);
  // A record that never chose a display shows percentages, as the editor
  // would have stored.
  const bool percent = !rec::has(ads, "optionDisplay") || rec::number(ads, "optionDisplay") == 1.0;
  setOptionsTappable(false);
  std::vector<OptionItem>& options = views_->panel->options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::string text;
    if (percent) {
      const double share = total == 0 ? 0 : keepTwoDecimalPlaces(c[i] / total) * 100;
      // llround: 0.29 * 100 is 28.999... and must read 29.
      text = std::to_string(std::llround(share)) + "%";
    } else {
      text = rec::scalarText(shell(Json(c[i])));
    }
    options[i].result->setText(text);
    options[i].strip->setHidden(false);
  }
  // A redraw of an ended vote keeps its crowns in step with the counts, but
  // only a record marked deleted is crowned: an end message that does not
  // say so shows the final counts alone.
  if (state_.ended && rec::isTrue(state_.voteData, "isDeleted")) showCrowns();
}

void ActiveVote::showCrowns() {
  const std::vector<double> c = counts();
  const double best = maximum(c).second;
  std::vector<OptionItem>& options = views_->panel->options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    // Ties share the crown; nobody leads a vote without votes.
    options[i].crown->setHidden(!(best > 0 && c[i] == best));
  }
}

void ActiveVote::copyCounts(const Json& source) {
  const Json* from = rec::list(source, "options");
  if (from == nullptr || !state_.voteData.is_object()) return;
  auto to = state_.voteData.find("options");
  if (to == state_.voteData.end() || !to->is_array() || to->size() != from->size()) return;
  for (std::size_t i = 0; i < from->size(); ++i) {
    Json& entry = (*to)[i];
    const auto count = rec::number((*from)[i], "count");
    // A count of the wrong type says nothing; the old one stays. A record
    // entry that is no object (a null in the list) becomes one, so that the
    // option can still be counted.
    if (!count) continue;
    if (!entry.is_object()) entry = Json::object();
    entry["count"] = (*from)[i]["count"];
  }
}

std::vector<double> ActiveVote::counts() const {
  std::vector<double> c(views_->panel->options.size(), 0);
  const Json* list = rec::list(state_.voteData, "options");
  if (list == nullptr) return c;
  for (std::size_t i = 0; i < c.size() && i < list->size(); ++i) {
    c[i] = rec::number((*list)[i], "count").value_or(0);
  }
  return c;
}

// --- end --------------------------------------------------------------------

void ActiveVote::updateVoteAnchorEnd(const Json& msg) {
  const Json decoded = toTable(msg);
  // The end of another vote than the one on screen is not this panel's end;
  // that vote's own message will come.
  if (hasPanel() && isOtherVote(decoded)) return;
  stopRefreshTimer();
  if (!decoded.is_object()) return;
  if (!hasPanel()) {
    state_.voteData = decoded;
    onCreate(state_.voteData);
  } else {
    copyCounts(decoded);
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
  copyCounts(decoded);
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
      copyCounts(*data);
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

void ActiveVote::startRefreshTimer() {
  stopRefreshTimer();
  state_.refreshTimer = overlay_.page.host.startTimer(kRefreshIntervalMs, true,
                                                      guard_.wrap([this] { onRefreshTick(); }));
}

void ActiveVote::stopRefreshTimer() {
  if (state_.refreshTimer == 0) return;
  overlay_.page.host.cancelTimer(state_.refreshTimer);
  state_.refreshTimer = 0;
}

void ActiveVote::onRefreshTick() {
  // A minimised panel still counts as shown: its root stays on screen.
  if (views_ && views_->root->enabled() && !views_->root->hidden()) {
    refreshCounts();
  } else {
    stopRefreshTimer();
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
  stopRefreshTimer();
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
  std::vector<OptionItem>& options = views_->panel->options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    options[i].item->onTap(
        tappable ? std::function<void()>(guard_.wrap([this, i] { onOptionTapped(i); })) : nullptr);
  }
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
  Panel& p = *views_->panel;
  const StatusLook& look = lookOf(static_cast<int>(status));
  p.status = status;
  ui::Label& line = *p.statusLine;
  line.setText(text);
  ui::applyStyle(line, look.style);
  line.setBackgroundColor(look.background);
  // A disabled view takes the tap and does nothing, so a second tap while
  // the end request is on the way cannot send a second one.
  line.setAlpha(waiting ? 0.6 : 1);
  line.setEnabled(look.enabled && !waiting);
  line.onTap(look.endsVote ? std::function<void()>(guard_.wrap([this] { onEndTapped(); }))
                           : nullptr);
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

  p->optionRow->setFrame({0, ctx.dp(kOptionRowTop), panelWidth, ctx.dp(kItemHeight)});
  const double n = static_cast<double>(p->options.size());
  const double minGap = ctx.dp(kItemMinGap);
  double itemWidth = ctx.dp(kItemWidth);
  if (n > 0 && n * itemWidth + (n + 1) * minGap > panelWidth) {
    itemWidth = (panelWidth - (n + 1) * minGap) / n;
  }
  const double gap = n > 0 ? (panelWidth - n * itemWidth) / (n + 1) : 0;
  const double strip = ctx.dp(kStripHeight);
  for (std::size_t i = 0; i < p->options.size(); ++i) {
    OptionItem& o = p->options[i];
    const double x = gap + static_cast<double>(i) * (itemWidth + gap);
    o.item->setFrame({x, 0, itemWidth, ctx.dp(kItemHeight)});
    o.picture->setFrame({0, 0, itemWidth, itemWidth});
    o.strip->setFrame({0, itemWidth - strip, itemWidth, strip});
    o.result->setFrame({0, 0, itemWidth, strip});
    o.title->setFrame({0, itemWidth + ctx.dp(6), itemWidth, ctx.dp(20)});
  }

  const double bar = ctx.dp(kBottomBarHeight);
  p->bottomBar->setFrame({0, ctx.dp(kBottomBarTop), panelWidth, bar});
  if (p->status == Status::plain) {
    p->statusLine->setFrame({ctx.dp(12), 0, panelWidth - ctx.dp(24), bar});
    p->statusLine->setCornerRadius(0);
  } else {
    const ui::Rect button{0, 0, ctx.dp(kButtonWidth), ctx.dp(kButtonHeight)};
    p->statusLine->setFrame(
        {(panelWidth - button.w) / 2, (bar - button.h) / 2, button.w, button.h});
    p->statusLine->setCornerRadius(button.h / 2);
  }

  p->restoreButton->setFrame({width - ctx.dp(kRestoreSize) - ctx.dp(10), height * 0.6,
                              ctx.dp(kRestoreSize), ctx.dp(kRestoreSize)});
}

}  // namespace tulva::overlay
