#include "overlay/tulva_active_vote.h"

#include <algorithm>
#include <cmath>

#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"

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

constexpr double kVoteType = 1;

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
constexpr ui::Color kTitleColor = ui::rgb(0x222222);
constexpr ui::Color kOptionTitleColor = ui::rgb(0x333333);
constexpr ui::Color kStatusColor = ui::rgb(0x666666);
constexpr ui::Color kStripColor = ui::argb(0x99000000);
constexpr ui::Color kPictureColor = ui::rgb(0xF2F2F2);
constexpr ui::Color kPictureBorderColor = ui::rgb(0xEAEAEA);
constexpr ui::Color kEndedColor = ui::rgb(0xC8C8C8);
constexpr ui::Color kWhite = ui::rgb(0xFFFFFF);

std::string numberText(double value) {
  return rec::scalarText(Json(value));
}
}  // namespace

ActiveVote::~ActiveVote() {
  stopRefreshTimer();
  if (root_ != nullptr) root_->removeFromParent();
}

// --- open ---------------------------------------------------------------------

ui::View* ActiveVote::show(const Json& record) {
  if (record.is_null()) return nullptr;
  platform::Host& host = overlay_.page.host;
  sweepMarkers(host, keys::kVoteMarkerPrefix);
  const Json decoded = toTable(record);
  // A second opening replaces the first: nothing of the old vote (its
  // requests, its timer) may reach the new one.
  tearDown();
  ensureRootView();
  if (!decoded.is_object()) return root_;
  isAnchor_ = false;
  voteData_ = decoded;
  onCreate(voteData_);

  if (loggedInUid(host).empty()) {
    enterBeforeVote();
  } else {
    requestWatcherView();
  }
  return root_;
}

ui::View* ActiveVote::showAnchor(const Json& record) {
  sweepMarkers(overlay_.page.host, keys::kVoteMarkerPrefix);
  const Json decoded = toTable(record);
  tearDown();
  ensureRootView();
  isAnchor_ = true;
  if (!decoded.is_object()) return root_;
  voteData_ = decoded;
  onCreate(voteData_);
  if (rec::isTrue(voteData_, "isDeleted")) {
    updateVoteAnchorEnd(voteData_);
    return root_;
  }
  enterAnchorRunning();
  return root_;
}

ui::View* ActiveVote::onCreate(const Json& record) {
  ensureRootView();
  dropPanel();
  const Json* ads = rec::object(record, "ads");
  const Json noAds = Json::object();
  if (ads == nullptr) ads = &noAds;

  panel_ = root_->add(std::make_unique<ui::View>());
  panel_->setBackgroundColor(kPanelColor);
  panel_->setTag("vote_panel");

  titleIcon_ =
      panel_->add(std::make_unique<ui::Image>(overlay_.page.asset("TULVA_ICON_VOTE_TITLE")));
  titleIcon_->setContentMode(ui::ContentMode::aspectFit);
  titleLabel_ = panel_->add(
      std::make_unique<ui::Label>(rec::asText(*ads, "title").value_or(""), 15, kTitleColor));
  titleLabel_->setFont(15, true);
  titleLabel_->setLines(1);

  topRightButton_ = panel_->add(std::make_unique<ui::View>());
  topRightButton_->setTag("vote_top_right");
  topRightIcon_ = topRightButton_->add(
      std::make_unique<ui::Image>(overlay_.page.asset("TULVA_ICON_VOTE_ZOOM_OUT")));
  topRightIcon_->setContentMode(ui::ContentMode::aspectFit);
  topRightButton_->onTap(guard_.wrap([this] { onTopRightTapped(); }));

  optionRow_ = panel_->add(std::make_unique<ui::View>());
  const Json* optionList = rec::list(*ads, "options");
  const std::size_t count = optionList != nullptr ? optionList->size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Json& option = (*optionList)[i];
    OptionItem item;
    item.item = optionRow_->add(std::make_unique<ui::View>());
    item.item->setTag("vote_option_" + std::to_string(i + 1));
    item.picture = item.item->add(
        std::make_unique<ui::Image>(ui::Asset{"", rec::asText(option, "pic").value_or("")}));
    item.picture->setBackgroundColor(kPictureColor);
    item.picture->setClipsToBounds(true);
    item.picture->setContentMode(ui::ContentMode::aspectFill);
    item.strip = item.picture->add(std::make_unique<ui::View>());
    item.strip->setBackgroundColor(kStripColor);
    item.strip->setHidden(true);
    item.result = item.strip->add(std::make_unique<ui::Label>("", 12, kWhite));
    item.result->setFont(12, true);
    item.result->setAlign(ui::TextAlign::center);
    item.title = item.item->add(std::make_unique<ui::Label>(
        rec::asText(option, "title").value_or(""), 12, kOptionTitleColor));
    item.title->setAlign(ui::TextAlign::center);
    // Last, so it lies over the picture's corner.
    item.crown =
        item.item->add(std::make_unique<ui::Image>(overlay_.page.asset("TULVA_ICON_VOTE_CROWN")));
    item.crown->setContentMode(ui::ContentMode::aspectFit);
    item.crown->setHidden(true);
    options_.push_back(item);
  }

  bottomBar_ = panel_->add(std::make_unique<ui::View>());
  statusLine_ = bottomBar_->add(std::make_unique<ui::Label>("", 13, kStatusColor));
  statusLine_->setAlign(ui::TextAlign::center);
  statusLine_->setTag("vote_status");
  setStatusText("");

  restoreButton_ =
      root_->add(std::make_unique<ui::Image>(overlay_.page.asset("TULVA_ICON_VOTE_HOT_POINT")));
  restoreButton_->setTag("vote_restore");
  restoreButton_->setContentMode(ui::ContentMode::aspectFit);
  restoreButton_->setHidden(true);
  restoreButton_->onTap(guard_.wrap([this] { restore(); }));

  layout();
  return root_;
}

// --- watcher: before the vote and voting ----------------------------------------

void ActiveVote::requestWatcherView() {
  platform::Host& host = overlay_.page.host;
  const auto token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN);
  // Without a token the service cannot tell whether this watcher voted: the
  // panel stays without status and without tappable options.
  if (!token) return;
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE;
  request.form["_id"] = tagId();
  request.form["watcher_token"] = *token;
  host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    onWatcherView(toTable(reply));
  }));
}

void ActiveVote::onWatcherView(const Json& reply) {
  if (!rec::isSuccess(reply)) return;
  const Json* data = rec::object(reply, "data");
  if (data == nullptr) return;
  copyCounts(*data);
  if (rec::has(*data, "isParticipated")) voteData_["isParticipated"] = (*data)["isParticipated"];
  if (ended_) {
    // The end came first: its state stays, only the counts are news.
    drawResults();
    return;
  }
  const auto participated = rec::number(*data, "isParticipated");
  if (participated == 1.0) {
    enterBeforeVote();
  } else if (participated == 2.0) {
    refreshAfterVote_ = true;
    enterResults();
    setStatusText(TULVA_VOTE_DONE_TEXT);
  }
}

void ActiveVote::enterBeforeVote() {
  isParticipated_ = 1;
  setStatusText(priceText());
  setOptionsTappable(true);
}

void ActiveVote::onOptionTapped(std::size_t index) {
  if (isParticipated_ != 1) return;
  platform::Host& host = overlay_.page.host;
  const std::string uid = loggedInUid(host);
  if (uid.empty()) {
    setStatusText(TULVA_VOTE_LOGIN_TEXT);
    return;
  }
  if (voteLoading_) return;
  voteLoading_ = true;
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_POST_PARTICIPATE;
  request.form["_id"] = tagId();
  request.form["platformId"] = host.platformId().value_or("");
  request.form["roomId"] = host.roomId().value_or("");
  request.form["uid"] = uid;
  request.form["optionIdx"] = index;
  host.send(std::move(request), guard_.wrap([this, uid](const Json& reply, const Json& /*error*/) {
    voteLoading_ = false;
    const Json decoded = toTable(reply);
    if (!decoded.is_object()) return;
    const auto status = rec::status(decoded);
    if (status == 0.0) {
      if (const Json* data = rec::object(decoded, "data")) copyCounts(*data);
      refreshAfterVote_ = true;
      writeMarker(overlay_.page.host, keys::kVoteMarkerPrefix, tagId(), uid);
      if (ended_) {
        drawResults();
        return;
      }
      enterResults();
      setStatusText(TULVA_VOTE_DONE_TEXT);
    } else if (status == 1.0) {
      const Json* ads = rec::object(voteData_, "ads");
      if (ads != nullptr && rec::has(*ads, "participatePrice")) {
        setStatusText(std::string(TULVA_VOTE_RECHARGE_TEXT) +
                      rec::asText(*ads, "participatePrice").value_or("") +
                      TULVA_VOTE_PRICE_UNIT_TEXT);
      }
    }
  }));
}

// --- results ------------------------------------------------------------------

void ActiveVote::enterResults() {
  isParticipated_ = 2;
  if (refreshAfterVote_) {
    refreshAfterVote_ = false;
    refreshCounts();
  }
  drawResults();
  if (rec::isTrue(voteData_, "isDeleted")) {
    showCrowns();
    stopRefreshTimer();
  } else if (isAnchor_ && !ended_) {
    startRefreshTimer();
  }
  // Whatever the panel looked like, the results bring it back.
  restore();
}

void ActiveVote::drawResults() {
  const std::vector<double> c = counts();
  double total = 0;
  for (double n : c) total += n;
  const Json* ads = rec::object(voteData_, "ads");
  // A record that never chose a display shows percentages, as the editor
  // would have stored.
  const bool percent = ads == nullptr || !rec::has(*ads, "optionDisplay") ||
                       rec::number(*ads, "optionDisplay") == 1.0;
  setOptionsTappable(false);
  for (std::size_t i = 0; i < options_.size(); ++i) {
    std::string text;
    if (percent) {
      const double share = total == 0 ? 0 : keepTwoDecimalPlaces(c[i] / total) * 100;
      // llround: 0.29 * 100 is 28.999... and must read 29.
      text = std::to_string(std::llround(share)) + "%";
    } else {
      const Json shown = shell(Json(c[i]));
      text = shown.is_string() ? shown.get<std::string>() : numberText(shown.get<double>());
    }
    options_[i].result->setText(text);
    options_[i].strip->setHidden(false);
  }
  // A redraw of an ended vote keeps its crowns in step with the counts, but
  // only a record marked deleted is crowned: an end message that does not
  // say so shows the final counts alone.
  if (ended_ && rec::isTrue(voteData_, "isDeleted")) showCrowns();
}

void ActiveVote::showCrowns() {
  const std::vector<double> c = counts();
  const double best = maximum(c).second;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    // Ties share the crown; nobody leads a vote without votes.
    options_[i].crown->setHidden(!(best > 0 && c[i] == best));
  }
}

void ActiveVote::copyCounts(const Json& source) {
  const Json* from = rec::list(source, "options");
  if (from == nullptr || !voteData_.is_object()) return;
  auto to = voteData_.find("options");
  if (to == voteData_.end() || !to->is_array() || to->size() != from->size()) return;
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
  std::vector<double> c(options_.size(), 0);
  const Json* list = rec::list(voteData_, "options");
  if (list == nullptr) return c;
  for (std::size_t i = 0; i < c.size() && i < list->size(); ++i) {
    c[i] = rec::number((*list)[i], "count").value_or(0);
  }
  return c;
}

// --- end --------------------------------------------------------------------

void ActiveVote::updateVoteAnchorEnd(const Json& msg) {
  const Json decoded = toTable(msg);
  if (panel_ != nullptr && decoded.is_object()) {
    // The end of another vote than the one on screen is not this panel's
    // end; that vote's own message will come.
    const auto shown = rec::asText(voteData_, "_id");
    const auto ending = rec::asText(decoded, "_id");
    if (shown && ending && *shown != *ending) return;
  }
  stopRefreshTimer();
  if (!decoded.is_object()) return;
  if (panel_ == nullptr) {
    voteData_ = decoded;
    onCreate(voteData_);
  } else {
    copyCounts(decoded);
    if (rec::has(decoded, "isDeleted")) voteData_["isDeleted"] = decoded["isDeleted"];
  }
  ended_ = true;
  voteLoading_ = false;
  topRightIcon_->setSource(overlay_.page.asset("TULVA_ICON_VOTE_CLOSE"));
  setStatusEnded();
  enterResults();
}

void ActiveVote::updateMqttVoteData(const Json& msg) {
  if (msg.is_null() || panel_ == nullptr || isAnchor_ || ended_) return;
  const Json decoded = toTable(msg);
  if (!decoded.is_object() || rec::isTrue(decoded, "isDeleted")) return;
  const auto shown = rec::asText(voteData_, "_id");
  const auto syncing = rec::asText(decoded, "_id");
  if (shown && syncing && *shown != *syncing) return;
  // Before the watcher has voted the counts stay hidden.
  if (isParticipated_ != 2) return;
  copyCounts(decoded);
  drawResults();
}

// --- streamer -------------------------------------------------------------------

void ActiveVote::enterAnchorRunning() {
  platform::Host& host = overlay_.page.host;
  streamerToken_ = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  setStatusEndButton(true);
  // The streamer's own view counts as voted.
  writeMarker(host, keys::kVoteMarkerPrefix, tagId(), loggedInUid(host));
  enterResults();
}

void ActiveVote::onEndTapped() {
  setStatusEndButton(false);
  const std::string id = tagId();
  if (!streamerToken_ || id.empty()) {
    setStatusEndButton(true);
    return;
  }
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_DELETE_SPECIFIC;
  request.form["streamer_token"] = *streamerToken_;
  request.form["_id"] = id;
  overlay_.page.host.send(std::move(request),
                          guard_.wrap([this](const Json& reply, const Json& /*error*/) {
                            onEndReply(toTable(reply));
                          }));
}

void ActiveVote::onEndReply(const Json& reply) {
  if (ended_) return;  // the room's end message came first
  if (!rec::isSuccess(reply)) {
    setStatusEndButton(true);
    return;
  }
  voteData_["isDeleted"] = true;
  endRefresh_ = true;
  refreshCounts();
}

void ActiveVote::refreshCounts() {
  const std::string id = tagId();
  const auto token =
      isAnchor_ ? streamerToken_ : overlay_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  if (!token || id.empty()) {
    if (endRefresh_) {
      endRefresh_ = false;
      updateVoteAnchorEnd(Json(voteData_));
    }
    return;
  }
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY;
  request.form["_id"] = id;
  request.form["streamer_token"] = *token;
  overlay_.page.host.send(std::move(request),
                          guard_.wrap([this](const Json& reply, const Json& /*error*/) {
                            onRefreshReply(toTable(reply));
                          }));
}

void ActiveVote::onRefreshReply(const Json& reply) {
  if (rec::isSuccess(reply)) {
    if (const Json* data = rec::object(reply, "data")) {
      copyCounts(*data);
      drawResults();
    }
  }
  // A failed refresh still ends what the end request started.
  if (endRefresh_) {
    endRefresh_ = false;
    updateVoteAnchorEnd(Json(voteData_));
  }
}

void ActiveVote::startRefreshTimer() {
  stopRefreshTimer();
  refreshTimer_ = overlay_.page.host.startTimer(kRefreshIntervalMs, true,
                                                guard_.wrap([this] { onRefreshTick(); }));
}

void ActiveVote::stopRefreshTimer() {
  if (refreshTimer_ == 0) return;
  overlay_.page.host.cancelTimer(refreshTimer_);
  refreshTimer_ = 0;
}

void ActiveVote::onRefreshTick() {
  // A minimised panel still counts as shown: its root stays on screen.
  if (root_ != nullptr && root_->enabled() && !root_->hidden()) {
    refreshCounts();
  } else {
    stopRefreshTimer();
  }
}

// --- close ----------------------------------------------------------------------

void ActiveVote::onDestroy() {
  if (root_ == nullptr) return;
  overlay_.active_main.removeCurrentID(static_cast<int>(kVoteType), tagId());
  tearDown();
  isParticipated_ = -1;
}

void ActiveVote::tearDown() {
  stopRefreshTimer();
  guard_.close();
  if (root_ != nullptr) root_->removeFromParent();
  root_ = nullptr;
  panel_ = nullptr;
  clearPanelPointers();
  voteData_ = nullptr;
  isAnchor_ = false;
  voteLoading_ = false;
  refreshAfterVote_ = false;
  endRefresh_ = false;
  ended_ = false;
  streamerToken_.reset();
}

// --- panel parts ------------------------------------------------------------------

void ActiveVote::ensureRootView() {
  if (root_ != nullptr) return;
  root_ = overlay_.page.scene.root().add(std::make_unique<ui::View>());
  // Touches outside the panel belong to the video.
  root_->setPassThrough(true);
  root_->setTag("activeVote");
  const ScreenMetrics& m = overlay_.page.metrics;
  root_->setFrame({0, 0, m.screenWidth, m.screenHeight});
}

void ActiveVote::dropPanel() {
  if (panel_ != nullptr) panel_->removeFromParent();
  if (restoreButton_ != nullptr) restoreButton_->removeFromParent();
  panel_ = nullptr;
  clearPanelPointers();
}

void ActiveVote::clearPanelPointers() {
  titleIcon_ = nullptr;
  titleLabel_ = nullptr;
  topRightButton_ = nullptr;
  topRightIcon_ = nullptr;
  optionRow_ = nullptr;
  bottomBar_ = nullptr;
  statusLine_ = nullptr;
  restoreButton_ = nullptr;
  options_.clear();
  statusStyle_ = StatusStyle::text;
}

void ActiveVote::setOptionsTappable(bool tappable) {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (tappable) {
      options_[i].item->onTap(guard_.wrap([this, i] { onOptionTapped(i); }));
    } else {
      options_[i].item->onTap(nullptr);
    }
  }
}

void ActiveVote::onTopRightTapped() {
  if (ended_) {
    onDestroy();
  } else {
    minimise();
  }
}

void ActiveVote::minimise() {
  if (panel_ == nullptr) return;
  panel_->setHidden(true);
  restoreButton_->setHidden(false);
}

void ActiveVote::restore() {
  if (panel_ == nullptr) return;
  restoreButton_->setHidden(true);
  panel_->setHidden(false);
}

void ActiveVote::setStatusText(const std::string& text) {
  if (statusLine_ == nullptr) return;
  statusStyle_ = StatusStyle::text;
  statusLine_->setText(text);
  statusLine_->setFont(13, false);
  statusLine_->setTextColor(kStatusColor);
  statusLine_->setBackgroundColor(ui::kClear);
  statusLine_->setAlpha(1);
  statusLine_->setEnabled(true);
  statusLine_->onTap(nullptr);
  layout();
}

void ActiveVote::setStatusEndButton(bool enabled) {
  if (statusLine_ == nullptr) return;
  statusStyle_ = StatusStyle::endButton;
  statusLine_->setText(TULVA_VOTE_END_TEXT);
  statusLine_->setFont(13, true);
  statusLine_->setTextColor(kWhite);
  statusLine_->setBackgroundColor(colors::TULVA_COLOR_VOTE_ACCENT);
  // Dimmed while its request is on the way; a disabled view takes the tap
  // and does nothing, so a second tap cannot send a second request.
  statusLine_->setAlpha(enabled ? 1 : 0.6);
  statusLine_->setEnabled(enabled);
  statusLine_->onTap(guard_.wrap([this] { onEndTapped(); }));
  layout();
}

void ActiveVote::setStatusEnded() {
  if (statusLine_ == nullptr) return;
  statusStyle_ = StatusStyle::ended;
  statusLine_->setText(TULVA_VOTE_ENDED_TEXT);
  statusLine_->setFont(13, true);
  statusLine_->setTextColor(kWhite);
  statusLine_->setBackgroundColor(kEndedColor);
  statusLine_->setAlpha(1);
  statusLine_->setEnabled(false);
  statusLine_->onTap(nullptr);
  layout();
}

std::string ActiveVote::priceText() const {
  const Json* ads = rec::object(voteData_, "ads");
  const auto price = ads != nullptr ? rec::numeric(*ads, "participatePrice") : std::nullopt;
  if (!price || *price == 0) return TULVA_VOTE_FREE_TEXT;
  return rec::asText(*ads, "participatePrice").value_or("") + TULVA_VOTE_PRICE_UNIT_TEXT;
}

std::string ActiveVote::tagId() const {
  return rec::asText(voteData_, "_id").value_or("");
}

// --- layout ---------------------------------------------------------------------

void ActiveVote::updateLayout(bool /*fullScreen*/, bool /*portrait*/, double /*width*/,
                              double /*height*/) {
  // The overlay entry has already brought the screen metrics up to date.
  if (panel_ == nullptr) return;
  layout();
}

void ActiveVote::layout() {
  if (root_ == nullptr || panel_ == nullptr || statusLine_ == nullptr || restoreButton_ == nullptr)
    return;
  const ScreenMetrics& m = overlay_.page.metrics;
  auto dp = [&](double units) {
    return m.dp(units);
  };
  const bool portrait = m.isPortrait;
  const double shorter = m.shorterSide();
  const double longer = m.longerSide();
  const double width = portrait ? shorter : longer;
  const double height = portrait ? longer : shorter;
  root_->setFrame({0, 0, width, height});

  const double panelWidth = portrait ? width : std::min(width, dp(kLandscapePanelWidth));
  const double inset = portrait && m.is_iPhoneX ? dp(kHomeIndicatorInset) : 0;
  const double panelHeight = dp(kPanelHeight) + inset;
  if (portrait) {
    panel_->setFrame({0, height - panelHeight, panelWidth, panelHeight});
    panel_->setCornerRadius(0);
  } else {
    // Only the top corners are meant to be round: the panel reaches one
    // radius below the screen, where its lower corners are never seen.
    const double radius = dp(kPanelRadius);
    panel_->setFrame(
        {(width - panelWidth) / 2, height - panelHeight, panelWidth, panelHeight + radius});
    panel_->setCornerRadius(radius);
  }

  titleIcon_->setFrame({dp(12), dp(12), dp(20), dp(20)});
  titleLabel_->setFrame({dp(40), dp(10), panelWidth - dp(40) - dp(48), dp(24)});
  topRightButton_->setFrame({panelWidth - dp(44), 0, dp(44), dp(kTitleRowHeight)});
  topRightIcon_->setFrame({dp(12), dp(12), dp(20), dp(20)});

  optionRow_->setFrame({0, dp(kOptionRowTop), panelWidth, dp(kItemHeight)});
  const double n = static_cast<double>(options_.size());
  double itemWidth = dp(kItemWidth);
  if (n > 0 && n * itemWidth + (n + 1) * dp(kItemMinGap) > panelWidth) {
    itemWidth = (panelWidth - (n + 1) * dp(kItemMinGap)) / n;
  }
  const double gap = n > 0 ? (panelWidth - n * itemWidth) / (n + 1) : 0;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    OptionItem& o = options_[i];
    const double x = gap + static_cast<double>(i) * (itemWidth + gap);
    o.item->setFrame({x, 0, itemWidth, dp(kItemHeight)});
    o.picture->setFrame({0, 0, itemWidth, itemWidth});
    o.picture->setCornerRadius(dp(8));
    o.picture->setBorder(dp(1), kPictureBorderColor);
    o.strip->setFrame({0, itemWidth - dp(kStripHeight), itemWidth, dp(kStripHeight)});
    o.result->setFrame({0, 0, itemWidth, dp(kStripHeight)});
    o.title->setFrame({0, itemWidth + dp(6), itemWidth, dp(20)});
    o.crown->setFrame({-dp(8), -dp(10), dp(24), dp(24)});
  }

  bottomBar_->setFrame({0, dp(kBottomBarTop), panelWidth, dp(kBottomBarHeight)});
  if (statusStyle_ == StatusStyle::text) {
    statusLine_->setFrame({dp(12), 0, panelWidth - dp(24), dp(kBottomBarHeight)});
    statusLine_->setCornerRadius(0);
  } else {
    statusLine_->setFrame({(panelWidth - dp(kButtonWidth)) / 2,
                           (dp(kBottomBarHeight) - dp(kButtonHeight)) / 2, dp(kButtonWidth),
                           dp(kButtonHeight)});
    statusLine_->setCornerRadius(dp(kButtonHeight) / 2);
  }

  restoreButton_->setFrame(
      {width - dp(kRestoreSize) - dp(10), height * 0.6, dp(kRestoreSize), dp(kRestoreSize)});
}

}  // namespace tulva::overlay
