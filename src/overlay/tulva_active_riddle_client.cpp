#include "overlay/tulva_active_riddle_client.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "foundation/interaction_type.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "foundation/tulva_texts.h"
#include "overlay/riddle_shared.h"
#include "overlay/tag_record.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

// Texts this widget shows.
constexpr const char* kShowList = "查看名单>";
constexpr const char* kSuccess = "恭喜你 猜中啦";
constexpr const char* kHintEmptyAnswer = "请填写答案";
constexpr const char* kHintBadData = "数据异常请重试";
constexpr const char* kHintNotLoggedIn = "您未登陆 不能猜谜";
constexpr const char* kHintNoCurrency = "萤币不足";

// Native hosts look for this tag when they pan the window for the keyboard.
constexpr const char* kBoardTag = "riddle_user_board";

constexpr double kRiddleEnded = 2;
constexpr double kGuessedRight = 2;

// The drawing's two animations, in milliseconds.
constexpr std::int64_t kAppearMs = 1000;
constexpr std::int64_t kLastMs = 2000;

// How far the board moves up on iOS while the answer is typed: the band
// sits low, so it has further to go than the floating area.
constexpr double kKeyboardPanBand = 170;
constexpr double kKeyboardPanFloating = 70;

using ui::TextAlign;
const ui::TextStyle kStripStyle{12, riddle::kBrown};
const ui::TextStyle kLinkStyle{12, riddle::kOrange, true, TextAlign::right};
const ui::TextStyle kSuccessStyle{18, riddle::kOrange, true, TextAlign::center};
constexpr double kHintFont = 13;

// A whole number as people read it; the cast is kept in range so that a
// huge count from the network cannot overflow it.
std::string wholeNumber(double value) {
  if (!std::isfinite(value)) return "0";
  const double clamped = std::clamp(std::floor(value), -1e15, 1e15);
  return std::to_string(static_cast<long long>(clamped));
}

// The tag id as text; only a text or a number counts as an id.
std::string tagIdOf(const Json& record) {
  const Json* id = rec::member(record, "_id");
  if (id == nullptr || !(id->is_string() || id->is_number())) return {};
  return rec::scalarText(*id);
}

double countOf(const Json& record, const char* key) {
  return rec::numeric(record, key).value_or(0);
}

}  // namespace

ActiveRiddleClient::~ActiveRiddleClient() {
  // The page is going away: drop what this widget put on the screen and on
  // the clock (the timer cancels itself); the winners list takes its own
  // views with it.
  if (views_) views_->root->removeFromParent();
}

// ---------------------------------------------------------------- open

ui::View* ActiveRiddleClient::show(const Json& record) {
  Json incoming = toTable(record);
  if (!incoming.is_object()) return rootView();

  platform::Host& host = overlay_.page.host;
  sweepMarkers(host, keys::kRiddleMarkerPrefix);

  state_.record = std::move(incoming);
  Json& kept = state_.record;
  if (rec::list(kept, "guessUserList") == nullptr) kept["guessUserList"] = Json::array();

  if (!views_) build();

  requestResult();

  // A watcher who guessed right and comes back meets the success view again.
  const std::string uid = loggedInUid(host);
  if (!uid.empty()) {
    auto marker = host.cacheRead(markerKey(keys::kRiddleMarkerPrefix, tagIdOf(kept), uid));
    if (marker && !marker->empty()) showSuccessView();
  }

  // In landscape the riddle waits behind the hot-spot icon.
  if (!overlay_.page.metrics.isPortrait) {
    placeHotSpot();
    views_->hotSpot->setHidden(state_.isCloseAllView);
    views_->board->setHidden(true);
  }
  return rootView();
}

void ActiveRiddleClient::build() {
  PageContext& ctx = overlay_.page;
  Views& v = views_.emplace(Views{});

  // The root covers the screen but lets every touch outside the board reach
  // the video.
  v.root = ui::view(ctx.scene.root()).passThrough();
  v.hotSpot = ui::image(*v.root, ctx.asset("TULVA_ICON_RIDDLE_ICON"))
                  .fit()
                  .hidden()
                  .onTap(guard_.wrap([this] { onHotSpotTapped(); }));

  v.boardContainer = ui::view(*v.root).passThrough();
  // Taps on the board stay on the board.
  v.board = ui::view(*v.boardContainer).tag(kBoardTag).onTap([] {});
  v.bandPicture =
      ui::image(*v.board, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL")).stretch();
  v.floatingPanel = ui::view(*v.board)
                        .background(riddle::kFloatingPanel)
                        .corner(ctx.dp(16))
                        .border(ctx.dp(1.5), riddle::kFrameYellow);

  v.card = ui::view(*v.board);
  ui::image(*v.card, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL"))
      .at(ctx.dp({0, 0, riddle::kCardW, riddle::kCardH}))
      .stretch();
  ui::image(*v.card, ctx.asset("TULVA_ICON_RIDDLE_ICON"))
      .at(ctx.dp({(riddle::kCardW - 56) / 2, -riddle::kIconOverhang, 56, 56}))
      .fit();
  v.shrinkButton = ui::image(*v.card, ctx.asset("TULVA_ICON_RIDDLE_SHRINK"))
                       .at(ctx.dp({riddle::kCardW - 32, 3, 24, 24}))
                       .fit()
                       .onTap(guard_.wrap([this] { onShrinkTapped(); }));

  v.guessing.build(ctx, *v.card, guard_.wrap([this] { showRules(); }),
                   guard_.wrap([this] { onGuessTapped(); }));
  v.keyboard.attach(ctx, guard_, v.guessing.answerField(), *v.root, *v.boardContainer, [&ctx] {
    return ctx.metrics.isPortraitFullScreen ? kKeyboardPanBand : kKeyboardPanFloating;
  });
  buildCountStrip(v);
  layout();
  placeHotSpot();
  v.guessing.fill(adsOf(state_.record));
  refresh();
}

void ActiveRiddleClient::buildCountStrip(Views& v) {
  PageContext& ctx = overlay_.page;
  v.countStrip = ui::view(*v.board);
  v.countLabel =
      ui::label(*v.countStrip, "", kStripStyle).at(ctx.dp({12, 0, 110, riddle::kStripH}));
  v.guessCountLabel =
      ui::label(*v.countStrip, "", kStripStyle).at(ctx.dp({122, 0, 110, riddle::kStripH}));
  v.showListLink = ui::label(*v.countStrip, kShowList, kLinkStyle)
                       .at(ctx.dp({riddle::kCardW - 96, 0, 82, riddle::kStripH}))
                       .onTap(guard_.wrap([this] { openUserList(); }));
}

bool ActiveRiddleClient::isOtherRiddle(const Json& message) const {
  const std::string id = tagIdOf(message);
  return !id.empty() && id != tagIdOf(state_.record);
}

void ActiveRiddleClient::layout() {
  const PageContext& ctx = overlay_.page;
  Views& v = *views_;
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  v.root->setFrame(screen);
  v.boardContainer->setFrame(screen);

  // The winners list opens over this board with the same parts in the same
  // places.
  const bool band = ctx.metrics.isPortraitFullScreen;
  const riddle::WatcherBoard board = riddle::watcherBoard(ctx, band);
  v.board->setFrame(board.area);
  v.bandPicture->setHidden(!band);
  v.floatingPanel->setHidden(band);
  (band ? v.bandPicture : v.floatingPanel)->setFrame(board.backdrop);
  v.card->setFrame(board.card);
  v.countStrip->setFrame(board.strip);
  // The strip lies on the yellow band or on the dark floating panel.
  v.showListLink->setTextColor(band ? riddle::kOrange : riddle::kGold);
  showCounts();
  if (v.prizeLine != nullptr) v.prizeLine->setFrame(board.strip);
}

void ActiveRiddleClient::placeHotSpot() {
  const PageContext& ctx = overlay_.page;
  const double w = ctx.metrics.screenWidth;
  const double h = ctx.metrics.screenHeight;
  const double size = ctx.dp(riddle::kHotSpotSize);
  // Portrait: right side, upper half, clear of the comments that run at the
  // bottom. Landscape: right edge, vertically centred.
  const double y = ctx.metrics.isPortrait ? h * 0.25 : (h - size) / 2;
  views_->hotSpot->setFrame({w - size - ctx.dp(12), y, size, size});
}

// ---------------------------------------------------------------- result

void ActiveRiddleClient::requestResult() {
  if (state_.isGettingResult) return;
  platform::Host& host = overlay_.page.host;

  platform::HttpRequest req{.url = overlay_.page.http.TULVA_HTTP_GET_INTERACTION_RESULT,
                            .form = {{"_id", tagIdOf(state_.record)}}};
  const auto token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN);
  if (token && !token->empty()) {
    req.form["watcher_token"] = *token;
  } else if (const std::string uid = loggedInUid(host); !uid.empty()) {
    req.form["uid"] = uid;
  }

  state_.isGettingResult = true;
  host.send(std::move(req), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    state_.isGettingResult = false;
    onResult(toTable(reply));
  }));
}

void ActiveRiddleClient::onResult(const Json& reply) {
  if (!rec::isSuccess(reply)) return;
  const Json* data = rec::object(reply, "data");
  if (data == nullptr) return;

  if (const Json* guessers = rec::list(*data, "guessUserList")) {
    state_.record["guessUserList"] = *guessers;
    // After a lottery the open list shows the lucky watchers; a late list of
    // guessers must not replace them.
    if (state_.isShowUserList && !state_.isDrawing) userList_.reload(*guessers);
  }
  for (const char* key : {"count", "guessCount", "riddleStatus", "guessStatus"}) {
    if (auto value = rec::numeric(*data, key)) state_.record[key] = *value;
  }
  refresh();
}

// ---------------------------------------------------------------- guessing

void ActiveRiddleClient::onGuessTapped() {
  RiddleGuessingArea& area = views_->guessing;
  area.setGuessEnabled(false);
  const auto fail = [this, &area](const char* hint) {
    showHint(hint);
    area.setGuessEnabled(true);
  };

  const std::string answer = area.answerField().text();
  if (answer.empty()) return fail(kHintEmptyAnswer);
  if (!state_.record.is_object()) return fail(kHintBadData);
  if (loggedInUid(overlay_.page.host).empty()) return fail(kHintNotLoggedIn);
  if (tagIdOf(state_.record).empty()) return fail(kHintBadData);
  // The reply of the guess in flight enables the button again.
  if (state_.isPostParticipate) return;
  sendGuess(answer);
}

void ActiveRiddleClient::sendGuess(const std::string& answer) {
  platform::Host& host = overlay_.page.host;
  const Json user = toTable(host.loggedInUser());

  // The id exactly as the host reports it (a number stays a number).
  platform::HttpRequest req{
      .url = overlay_.page.http.TULVA_HTTP_POST_PARTICIPATE,
      .form = {{"_id", tagIdOf(state_.record)},
               {"platformId", host.platformId().value_or("")},
               {"roomId", host.roomId().value_or("")},
               {"uid", nlohmann::ordered_json::parse(rec::member(user, "uid")->dump())},
               {"userAnswer", answer}}};
  state_.isPostParticipate = true;
  host.send(std::move(req),
            guard_.wrap([this](const Json& reply, const Json& /*error*/) { onGuessReply(reply); }));
}

void ActiveRiddleClient::onGuessReply(const Json& raw) {
  state_.isPostParticipate = false;
  views_->guessing.setGuessEnabled(true);

  const Json reply = toTable(raw);
  if (reply.is_null()) return showHint(texts::TULVA_NETWORK_FAILED_TEXT);

  const std::optional<double> status = rec::status(reply);
  if (status == 0.0) {
    const Json* data = rec::object(reply, "data");
    const auto verdict = data != nullptr ? rec::numeric(*data, "guessStatus") : std::nullopt;
    if (!verdict) return showHint(kHintBadData);

    // A count the service leaves out (or reports as 0) still moves by the
    // guess just made.
    Json& kept = state_.record;
    const auto advanced = [&](const char* key) {
      const auto given = rec::numeric(*data, key);
      return given && *given != 0 ? *given : countOf(kept, key) + 1;
    };
    if (*verdict == kGuessedRight) {
      showSuccessView();
      kept["guessCount"] = advanced("guessCount");
      writeMarker(overlay_.page.host, keys::kRiddleMarkerPrefix, tagIdOf(kept),
                  loggedInUid(overlay_.page.host));
    } else {
      views_->guessing.playWrongAnswer(overlay_.page, guard_);
    }
    kept["count"] = advanced("count");
    refresh();
    return;
  }
  if (status == 1.0) return showHint(kHintNoCurrency);
  const auto msg = rec::text(reply, "msg");
  showHint(msg && !msg->empty() ? *msg : kHintBadData);
}

void ActiveRiddleClient::showHint(const std::string& text) {
  if (views_->hint.showing()) return;
  PageContext& ctx = overlay_.page;
  const double w = std::min(std::max(ctx.textWidth(text, kHintFont) + ctx.dp(32), ctx.dp(120)),
                            ctx.metrics.screenWidth - ctx.dp(24));
  const double h = ctx.dp(32);
  const ui::Rect board = ctx.scene.absoluteFrame(*views_->board);
  const ui::Rect card = ctx.scene.absoluteFrame(*views_->card);
  const double x = card.x + card.w / 2 - w / 2;
  const double y = std::max(board.y - h - ctx.dp(8), ctx.dp(8));
  views_->hint.show(*views_->root, text, kHintFont, {x, y, w, h}, guard_);
}

void ActiveRiddleClient::showSuccessView() {
  // Once guessed right the watcher stays right; the drawing, once it plays,
  // owns the card.
  if (state_.isGuessSucceed || state_.isDrawing) return;
  state_.isGuessSucceed = true;
  endAnswerEditing();

  PageContext& ctx = overlay_.page;
  Views& v = *views_;
  v.successView = ui::view(*v.card).at(ctx.dp({0, 0, riddle::kCardW, riddle::kCardH}));
  ui::label(*v.successView, kSuccess, kSuccessStyle).at(ctx.dp({20, 36, riddle::kCardW - 40, 26}));
  ui::image(*v.successView, ctx.asset("TULVA_GIF_RIDDLE_RIGHT"))
      .animated()
      .fit()
      .at(ctx.dp({(riddle::kCardW - 130) / 2, 64, 130, 130}));

  v.guessing.setHidden(true);
  // Someone reading the rules keeps reading; the success view waits behind.
  v.successView->setHidden(v.rules.showing());
}

// ---------------------------------------------------------------- refresh

void ActiveRiddleClient::refresh() {
  Json& kept = state_.record;
  kept["count"] = countOf(kept, "count");
  kept["guessCount"] = countOf(kept, "guessCount");
  showCounts();

  if (rec::numeric(kept, "riddleStatus") == kRiddleEnded && !state_.isRiddleEnd) {
    enterEndState();
  }
  if (rec::numeric(kept, "guessStatus") == kGuessedRight) showSuccessView();
}

void ActiveRiddleClient::showCounts() {
  // The strip lies on the yellow band or on the dark floating panel.
  const bool band = overlay_.page.metrics.isPortraitFullScreen;
  const ui::Color text = band ? riddle::kBrown : riddle::kLightText;
  const ui::Color number = band ? riddle::kOrange : riddle::kGold;
  const auto line = [&](const char* name, const char* key) {
    return std::vector<ui::Span>{{name, 12, text},
                                 {wholeNumber(countOf(state_.record, key)), 12, number, true}};
  };
  views_->countLabel->setSpans(line(riddle::kGuessTotal, "count"));
  views_->guessCountLabel->setSpans(line(riddle::kGuessRight, "guessCount"));
}

void ActiveRiddleClient::enterEndState() {
  state_.isRiddleEnd = true;
  views_->shrinkButton->setSource(overlay_.page.asset("TULVA_ICON_RIDDLE_CLOSE"));
  // Once the drawing plays it owns the list: a late end message must neither
  // open the right guessers over it nor replace the lucky watchers.
  if (state_.isDrawing) return;

  if (state_.isShowUserList) {
    userList_.reload(state_.record["guessUserList"]);
    return;
  }
  showGuessers();

  if (overlay_.page.metrics.isPortrait) {
    views_->hotSpot->setHidden(true);
    views_->board->setHidden(false);
  } else {
    hideUserListForLandscape();
  }
}

// ---------------------------------------------------------------- rules, list

void ActiveRiddleClient::showRules() {
  endAnswerEditing();
  PageContext& ctx = overlay_.page;
  Views& v = *views_;

  v.guessing.setHidden(true);
  if (v.successView != nullptr) v.successView->setHidden(true);
  v.countStrip->setHidden(true);
  v.shrinkButton->setHidden(true);
  v.rules.show(ctx, *v.card, guard_.wrap([this] { hideRules(); }));
}

void ActiveRiddleClient::hideRules() {
  Views& v = *views_;
  v.rules.hide();
  if (state_.isDrawing) return;
  if (state_.isGuessSucceed && v.successView != nullptr) {
    v.successView->setHidden(false);
  } else {
    v.guessing.setHidden(false);
  }
  v.countStrip->setHidden(false);
  v.shrinkButton->setHidden(false);
}

void ActiveRiddleClient::openUserList() {
  if (state_.isShowUserList) return;
  requestResult();
  showGuessers();
}

void ActiveRiddleClient::showGuessers() {
  state_.isShowUserList = true;
  const bool isAnchor = false, hasDrawn = false, needBackground = false;
  userList_.show(isAnchor, hasDrawn, needBackground, state_.record["guessUserList"]);
}

void ActiveRiddleClient::hideUserListForLandscape() {
  if (ui::View* listRoot = userList_.rootView()) listRoot->setHidden(true);
  state_.hideUserList = true;
}

void ActiveRiddleClient::onUserListCloseTapped(bool afterLottery) {
  // Closing the lucky watchers closes the whole riddle; the hand-back below
  // then finds nothing to do.
  if (afterLottery) onDestroy();
  onHideUserList();
}

void ActiveRiddleClient::onUserListClosed() {
  state_.isShowUserList = false;
  state_.hideUserList = false;
}

// ---------------------------------------------------------------- collapse

void ActiveRiddleClient::onShrinkTapped() {
  // After the end the same button closes the riddle.
  if (state_.isRiddleEnd) return onHideUserList();
  endAnswerEditing();
  views_->board->setHidden(true);
  placeHotSpot();
  views_->hotSpot->setHidden(false);
}

void ActiveRiddleClient::onHotSpotTapped() {
  views_->hotSpot->setHidden(true);
  views_->board->setHidden(false);
  if (state_.hideUserList) {
    if (ui::View* listRoot = userList_.rootView()) listRoot->setHidden(false);
    state_.hideUserList = false;
  }
  // The board is made for portrait; a host that cannot turn keeps landscape.
  if (!overlay_.page.metrics.isPortrait) overlay_.page.host.turnToPortrait();
}

// ---------------------------------------------------------------- end

void ActiveRiddleClient::updateMqttData(const Json& record) {
  if (!views_) return;
  Json incoming = toTable(record);
  if (incoming.is_object()) {
    // A message about another riddle (a late one from before this riddle)
    // must not take this riddle's place.
    if (isOtherRiddle(incoming)) return;
    Json& kept = state_.record;
    if (rec::list(incoming, "guessUserList") == nullptr) {
      incoming["guessUserList"] = kept["guessUserList"];
    }
    // A live update carries counts, not the riddle itself: the id, the
    // content and the drawn prize stay what they were.
    for (const char* key : {"_id", "ads", "rewardsTitle", "rewardUserList"}) {
      if (!rec::has(incoming, key) && rec::has(kept, key)) incoming[key] = kept[key];
    }
    kept = std::move(incoming);
  }
  refresh();
}

void ActiveRiddleClient::updateRiddleEnd(const Json& msg) {
  if (!views_) return;
  const Json end = toTable(msg);
  if (isOtherRiddle(end)) return;
  state_.finalEnd = true;

  const auto title = rec::text(end, "rewardsTitle");
  const Json* winners = rec::list(end, "winner");
  const bool withLottery = title && !title->empty() && winners != nullptr;
  if (!withLottery) {
    // Without a lottery the riddle is over; an open list stays until the
    // watcher closes it.
    if (!state_.isShowUserList) onDestroy();
    return;
  }
  if (state_.isDrawing) return;  // the drawing of this riddle already plays

  userList_.onDestroy();
  state_.isShowUserList = false;
  state_.hideUserList = false;
  state_.record["rewardsTitle"] = *title;
  state_.record["rewardUserList"] = *winners;
  state_.isCloseAllView = false;

  if (overlay_.page.metrics.isPortrait) {
    views_->board->setHidden(false);
    views_->hotSpot->setHidden(true);
  } else {
    placeHotSpot();
    views_->hotSpot->setHidden(false);
  }
  playDrawing();
}

void ActiveRiddleClient::onHideUserList() {
  if (!views_) return;
  state_.isShowUserList = false;
  state_.hideUserList = false;
  if (state_.finalEnd) return onDestroy();
  if (rec::numeric(state_.record, "riddleStatus") == kRiddleEnded) {
    endAnswerEditing();
    views_->board->setHidden(true);
    views_->hotSpot->setHidden(true);
    state_.isCloseAllView = true;
  }
}

void ActiveRiddleClient::playDrawing() {
  state_.isDrawing = true;
  endAnswerEditing();
  PageContext& ctx = overlay_.page;
  Views& v = *views_;

  v.guessing.setHidden(true);
  if (v.successView != nullptr) v.successView->setHidden(true);
  v.rules.hide();
  v.countStrip->setHidden(true);
  v.shrinkButton->setHidden(false);

  v.drawing = ui::image(*v.card, ctx.asset("TULVA_GIF_RIDDLE_APPEAR"))
                  .animated()
                  .fit()
                  .at(ctx.dp({50, 32, riddle::kCardW - 100, riddle::kCardH - 40}));
  const std::string prize = rec::text(state_.record, "rewardsTitle").value_or("");
  v.prizeLine = ui::label(*v.board, riddle::kPrizePrefix + prize, riddle::kPrizeStyle)
                    .at(v.countStrip->frame());

  drawTimer_.start(kAppearMs, false, guard_.wrap([this] {
    views_->drawing->setSource(overlay_.page.asset("TULVA_GIF_RIDDLE_LAST"));
    drawTimer_.start(kLastMs, false, guard_.wrap([this] { showLuckyWatchers(); }));
  }));
}

void ActiveRiddleClient::showLuckyWatchers() {
  state_.isShowUserList = true;
  const bool isAnchor = false, hasDrawn = true, needBackground = false;
  Json& kept = state_.record;
  userList_.show(isAnchor, hasDrawn, needBackground, kept["guessUserList"], kept["rewardUserList"],
                 kept["rewardsTitle"]);
  if (!overlay_.page.metrics.isPortrait) hideUserListForLandscape();
}

// ---------------------------------------------------------------- close

void ActiveRiddleClient::onDestroy() {
  if (!views_) return;
  endAnswerEditing();
  drawTimer_.stop();
  guard_.close();
  userList_.onDestroy();

  const std::string id = tagIdOf(state_.record);
  views_->root->removeFromParent();
  views_.reset();
  state_ = {};
  overlay_.active_main.removeCurrentID(number(InteractionType::riddle), id);
}

// ---------------------------------------------------------------- layout

void ActiveRiddleClient::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  if (views_) {
    endAnswerEditing();
    layout();
    placeHotSpot();
    if (!overlay_.page.metrics.isPortrait) {
      views_->board->setHidden(true);
      views_->hotSpot->setHidden(state_.isCloseAllView);
      if (state_.isShowUserList) hideUserListForLandscape();
    }
    // In portrait what was hidden stays hidden: a board collapsed in
    // landscape waits behind the hot-spot icon.
  }
  userList_.updateLayout(fullScreen, portrait, width, height);
}

// ---------------------------------------------------------------- keyboard

void ActiveRiddleClient::endAnswerEditing() {
  if (views_) views_->keyboard.endEditing();
}

}  // namespace tulva::overlay
