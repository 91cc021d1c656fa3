#include "overlay/tulva_active_riddle_anchor.h"

#include <cmath>
#include <optional>
#include <utility>

#include "foundation/interaction_type.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "foundation/tulva_texts.h"
#include "overlay/riddle_shared.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

constexpr const char* kGuessListText = "猜中名单";
constexpr const char* kEndText = "结束互动";
constexpr const char* kEndedText = "猜谜已结束";

const ui::TextStyle kTipStyle{
    .size = 13, .color = riddle::kMutedBrown, .align = ui::TextAlign::center};
const ui::TextStyle kNameStyle{.size = 14, .color = riddle::kBrown, .align = ui::TextAlign::right};
const ui::TextStyle kAnswerStyle{.size = 14, .color = riddle::kOrange, .bold = true};
const ui::TextStyle kCountNameStyle = kNameStyle.withSize(13);
const ui::TextStyle kCountStyle{.size = 13, .color = riddle::kOrange};
const ui::TextStyle kButtonStyle{.size = 15, .bold = true, .align = ui::TextAlign::center};
const ui::TextStyle kEndedStyle{
    .size = 12, .color = riddle::kMutedBrown, .align = ui::TextAlign::center};

// Design units of the board.
constexpr double kSmallHeight = 250;
constexpr double kHotSpotSide = 56;

constexpr std::int64_t kPollMs = 10000;
constexpr std::int64_t kGuessListGuardMs = 500;
constexpr std::int64_t kAppearMs = 1000;
constexpr std::int64_t kLastMs = 2000;

// Counts as a person reads them: whole numbers, 0 for anything unusable.
std::string wholeNumber(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 1e15) return "0";
  return std::to_string(static_cast<long long>(value));
}

// A field shown as text: texts as they are, numbers as written; anything
// else (an object where a title should be) shows nothing.
std::optional<std::string> shownText(const Json& v, const char* key) {
  const Json* m = rec::member(v, key);
  if (m == nullptr || !(m->is_string() || m->is_number())) return std::nullopt;
  return rec::scalarText(*m);
}

ui::Rect hotSpotFrame(const PageContext& ctx) {
  const double side = ctx.dp(kHotSpotSide);
  const double x = ctx.metrics.screenWidth - side - ctx.dp(12);
  const double y = ctx.metrics.isPortrait ? ctx.metrics.screenHeight * 0.3
                                          : (ctx.metrics.screenHeight - side) / 2;
  return {x, y, side, side};
}

}  // namespace

ActiveRiddleAnchor::~ActiveRiddleAnchor() {
  // The page is going away: only this panel's own views and timers go; the
  // list and the settings panel it owns take their views with them.
  stopPolling();
  cancelDrawTimers();
  guard_.close();
  if (views_) views_->root->removeFromParent();
}

// --- open ---

ui::View* ActiveRiddleAnchor::show(const Json& record) {
  if (record.is_null()) return nullptr;
  sweepMarkers(overlay_.page.host, keys::kRiddleMarkerPrefix);
  Json decoded = toTable(record);
  if (!decoded.is_object()) return nullptr;
  state_.record = std::move(decoded);
  state_.id = rec::asText(state_.record, "_id").value_or(std::string());
  if (!views_) build();
  fillFromRecord();
  // The end state waits for a poll: a record that starts ended is ended by
  // the first reply, which also stops the polling started here.
  showCounts();
  sendPoll();
  startPolling();
  return views_->root;
}

void ActiveRiddleAnchor::build() {
  PageContext& ctx = overlay_.page;
  const double w = riddle::anchorBoardFrame(ctx, false).w;
  Views& v = views_.emplace(Views{});

  v.root = ui::view(ctx.scene.root()).passThrough();
  v.container = ui::view(*v.root).passThrough();
  v.board = ui::image(*v.container, ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_SMALL"))
                .stretch()
                .tag("riddle_anchor_board")
                .onTap([] {});  // a finger on the board never reaches the video
  v.content = ui::view(*v.board).passThrough().at({0, 0, w, ctx.dp(kSmallHeight)});
  ui::View& content = *v.content;

  ui::image(content, ctx.asset("TULVA_ICON_RIDDLE_ICON"))
      .at({w / 2 - ctx.dp(25), ctx.dp(8), ctx.dp(50), ctx.dp(50)});
  v.title = ui::label(content, "", riddle::kCardTitleStyle)
                .at({ctx.dp(16), ctx.dp(62), w - ctx.dp(32), ctx.dp(24)});
  v.tips =
      ui::label(content, "", kTipStyle).at({ctx.dp(16), ctx.dp(88), w - ctx.dp(32), ctx.dp(18)});
  ui::label(content, "谜底:", kNameStyle).at({0, ctx.dp(110), w / 2 - ctx.dp(20), ctx.dp(20)});
  v.answer =
      ui::label(content, "", kAnswerStyle).at({w / 2 - ctx.dp(18), ctx.dp(110), w / 2, ctx.dp(20)});

  ui::label(content, riddle::kGuessTotal, kCountNameStyle).at(ctx.dp({20, 138, 64, 18}));
  v.count = ui::label(content, "0", kCountStyle).at(ctx.dp({88, 138, 60, 18}));
  ui::label(content, riddle::kGuessRight, kCountNameStyle)
      .at({w / 2 + ctx.dp(8), ctx.dp(138), ctx.dp(64), ctx.dp(18)});
  v.guessCount = ui::label(content, "0", kCountStyle)
                     .at({w / 2 + ctx.dp(76), ctx.dp(138), ctx.dp(60), ctx.dp(18)});

  // Two buttons side by side: a picture with its text.
  const double buttonW = ctx.dp(120);
  const double gap = ctx.dp(20);
  const double left = (w - 2 * buttonW - gap) / 2;
  const ui::Rect buttonText = ctx.dp({0, 0, 120, 40});
  auto guessList = ui::image(content, ctx.asset("TULVA_ICON_RIDDLE_BUTTON_WHITE"))
                       .stretch()
                       .at({left, ctx.dp(168), buttonW, ctx.dp(40)})
                       .onTap(guard_.wrap([this] { onGuessListTapped(); }));
  ui::label(*guessList, kGuessListText, kButtonStyle.withColor(riddle::kOrange)).at(buttonText);
  v.endButton = ui::image(content, ctx.asset("TULVA_ICON_RIDDLE_BUTTON_YELLOW"))
                    .stretch()
                    .at({left + buttonW + gap, ctx.dp(168), buttonW, ctx.dp(40)})
                    .onTap(guard_.wrap([this] { onEndTapped(); }));
  v.endButtonText =
      ui::label(*v.endButton, kEndText, kButtonStyle.withColor(riddle::kBlack)).at(buttonText);
  v.endedLine = ui::label(content, kEndedText, kEndedStyle)
                    .at({left + buttonW + gap, ctx.dp(214), buttonW, ctx.dp(18)})
                    .hidden();

  v.shrink = ui::image(*v.board, ctx.asset("TULVA_ICON_RIDDLE_SHRINK"))
                 .at({w - ctx.dp(40), ctx.dp(12), ctx.dp(28), ctx.dp(28)})
                 .onTap(guard_.wrap([this] { onShrinkTapped(); }));
  v.hotSpot = ui::image(*v.root, ctx.asset("TULVA_ICON_RIDDLE_ICON"))
                  .tag("riddle_anchor_hot_spot")
                  .hidden()
                  .onTap(guard_.wrap([this] { onHotSpotTapped(); }));
  layout();
}

void ActiveRiddleAnchor::fillFromRecord() {
  static const Json kNoContent = Json::object();
  const Json* adsMember = rec::object(state_.record, "ads");
  const Json& ads = adsMember != nullptr && adsMember->is_object() ? *adsMember : kNoContent;
  views_->title->setText(shownText(ads, "title").value_or(std::string()));
  const auto tip = shownText(ads, "riddleTips");
  views_->tips->setText(tip ? riddle::tipLine(*tip) : "");
  views_->tips->setHidden(!tip);
  views_->answer->setText(shownText(ads, "riddleAnswer").value_or(std::string()));
}

void ActiveRiddleAnchor::showCounts() {
  views_->count->setText(wholeNumber(rec::numberOr(state_.record, "count", 0)));
  views_->guessCount->setText(wholeNumber(rec::numberOr(state_.record, "guessCount", 0)));
}

void ActiveRiddleAnchor::refresh() {
  if (!views_) return;
  showCounts();
  const bool ended = rec::number(state_.record, "riddleStatus") == 2.0;
  if (ended && !state_.isRiddleEnd) {
    enterEndState();
  } else if (state_.isRiddleEnd) {
    // Also after the streamer's own end command, whose follow-up poll is
    // what tells the draw button how many right guessers there are.
    updateDrawButton();
  }
}

void ActiveRiddleAnchor::layout() {
  if (!views_) return;
  PageContext& ctx = overlay_.page;
  Views& v = *views_;
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  v.root->setFrame(screen);
  v.container->setFrame(screen);
  v.board->setFrame(riddle::anchorBoardFrame(ctx, state_.isBoardLarge));
  v.hotSpot->setFrame(hotSpotFrame(ctx));
  if (v.drawAnimation != nullptr) {
    const ui::Rect b = v.board->frame();
    const double side = ctx.dp(220);
    v.drawAnimation->setFrame({(b.w - side) / 2, (b.h - side) / 2, side, side});
  }
}

// --- polling ---

void ActiveRiddleAnchor::startPolling() {
  if (state_.pollTimer != 0) return;
  state_.pollTimer =
      overlay_.page.host.startTimer(kPollMs, true, guard_.wrap([this] { sendPoll(); }));
}

void ActiveRiddleAnchor::stopPolling() {
  if (state_.pollTimer == 0) return;
  overlay_.page.host.cancelTimer(state_.pollTimer);
  state_.pollTimer = 0;
}

void ActiveRiddleAnchor::sendPoll() {
  sendStreamer(overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE_HISTORY, {{"_id", state_.id}},
               guard_.wrap([this](const Json& reply, const Json&) { onPollReply(reply); }));
}

void ActiveRiddleAnchor::onPollReply(const Json& reply) {
  const Json decoded = toTable(reply);
  if (rec::isSuccess(decoded)) {
    if (const Json* data = rec::object(decoded, "data"); data != nullptr && data->is_object()) {
      // Only values of the right kind are taken: a wrong type from the
      // network leaves the field as it was.
      for (const char* field : {"count", "guessCount", "riddleStatus"}) {
        if (auto value = rec::number(*data, field)) state_.record[field] = *value;
      }
      if (const Json* users = rec::list(*data, "guessUserList"))
        state_.record["guessUserList"] = *users;
    }
  }
  refresh();
}

// --- the streamer's buttons ---

void ActiveRiddleAnchor::onGuessListTapped() {
  // An open list covers this button; the guard keeps a double tap from
  // stacking two cards before it does.
  const std::int64_t now = overlay_.page.host.nowMs();
  if (now < state_.guessListBlockedUntil) return;
  state_.guessListBlockedUntil = now + kGuessListGuardMs;
  const Json* users = rec::list(state_.record, "guessUserList");
  const bool isAnchor = true, hasDrawn = false, needBackground = false;
  userList_.show(isAnchor, hasDrawn, needBackground, users != nullptr ? *users : Json::array());
  views_->board->setHidden(true);
}

void ActiveRiddleAnchor::onEndTapped() {
  if (state_.isRiddleEnd) {
    onDrawButtonTapped();
    return;
  }
  views_->endButton->setEnabled(false);
  sendStreamer(overlay_.page.http.TULVA_HTTP_MODIFY_SPECIFIC,
               {{"_id", state_.id}, {"tagStatus", 2}},
               guard_.wrap([this](const Json& reply, const Json&) { onEndReply(reply); }));
}

void ActiveRiddleAnchor::onEndReply(const Json& reply) {
  const bool ok = rec::isSuccess(toTable(reply));
  if (state_.isRiddleEnd) {
    // A poll ended the riddle meanwhile; the draw button already follows
    // the number of right guessers.
    if (ok) sendPoll();
    return;
  }
  // After a failure the button comes back so that the streamer can try
  // again: ending an ended riddle is harmless on the service.
  views_->endButton->setEnabled(true);
  if (!ok) return;
  enterEndState();
  sendPoll();
}

void ActiveRiddleAnchor::onShrinkTapped() {
  if (state_.isRiddleEnd) {
    sendCloseRequest();
    onDestroy();
    return;
  }
  views_->board->setHidden(true);
  views_->hotSpot->setHidden(false);
}

void ActiveRiddleAnchor::onHotSpotTapped() {
  views_->hotSpot->setHidden(true);
  views_->board->setHidden(false);
}

// --- end state ---

void ActiveRiddleAnchor::enterEndState() {
  if (state_.isRiddleEnd) return;
  state_.isRiddleEnd = true;
  stopPolling();
  views_->endButtonText->setText(riddle::kDrawText);
  views_->shrink->setSource(overlay_.page.asset("TULVA_ICON_RIDDLE_CLOSE"));
  views_->endedLine->setHidden(false);
  updateDrawButton();
}

void ActiveRiddleAnchor::updateDrawButton() {
  if (!state_.isRiddleEnd) return;
  const bool nobodyToDraw = guessCount() <= 0;
  views_->endButton->setSource(overlay_.page.asset(
      nobodyToDraw ? "TULVA_ICON_RIDDLE_BUTTON_GREY" : "TULVA_ICON_RIDDLE_BUTTON_YELLOW"));
  views_->endButton->setEnabled(!nobodyToDraw);
}

void ActiveRiddleAnchor::onDrawButtonTapped() {
  if (state_.isDrawing || guessCount() <= 0) return;
  anchorDraw_.show(guessCount());
  views_->board->setHidden(true);
}

void ActiveRiddleAnchor::sendCloseRequest() {
  // Its reply is not read: the panel closes whatever the service says.
  sendStreamer(overlay_.page.http.TULVA_HTTP_DELETE_SPECIFIC, {{"_id", state_.id}}, nullptr);
}

// --- drawing ---

void ActiveRiddleAnchor::startDraw(const std::string& awardTitle, int awardCount) {
  if (!views_) return;
  cancelDrawTimers();
  const std::uint64_t draw = ++state_.drawNumber;
  state_.isDrawing = true;
  state_.animationEnd = false;
  state_.rewardRequestEnd = false;
  state_.luckyShown = false;
  state_.awardTitle = awardTitle;
  state_.awardCount = awardCount;

  setBoardLarge(true);
  views_->board->setHidden(false);
  views_->hotSpot->setHidden(true);
  views_->drawAnimation =
      ui::image(*views_->board, overlay_.page.asset("TULVA_GIF_RIDDLE_APPEAR")).animated().fit();
  layout();

  const bool sent = sendStreamer(
      overlay_.page.http.TULVA_HTTP_SET_SPECIFIC_REWARD,
      {{"_id", state_.id}, {"title", awardTitle}, {"count", awardCount}},
      guard_.wrap([this, draw](const Json& reply, const Json&) { onRewardReply(draw, reply); }));
  if (!sent) {
    // Without a token nothing will ever answer: fail the draw at once, on
    // the next turn, so the settings panel that called us closes first and
    // then comes back filled in.
    overlay_.page.host.startTimer(0, false,
                                  guard_.wrap([this, draw] { onRewardReply(draw, nullptr); }));
  }
  state_.appearTimer = overlay_.page.host.startTimer(
      kAppearMs, false, guard_.wrap([this, draw] { onAppearDone(draw); }));
}

void ActiveRiddleAnchor::setBoardLarge(bool large) {
  state_.isBoardLarge = large;
  views_->board->setSource(overlay_.page.asset(large ? "TULVA_ICON_RIDDLE_BACKGROUND_LARGE"
                                                     : "TULVA_ICON_RIDDLE_BACKGROUND_SMALL"));
  views_->content->setHidden(large);
  views_->shrink->setHidden(large);
  if (!large && views_->drawAnimation != nullptr) {
    views_->drawAnimation->removeFromParent();
    views_->drawAnimation = nullptr;
  }
  layout();
}

void ActiveRiddleAnchor::onAppearDone(std::uint64_t draw) {
  state_.appearTimer = 0;
  if (draw != state_.drawNumber || !state_.isDrawing || views_->drawAnimation == nullptr) return;
  views_->drawAnimation->setSource(overlay_.page.asset("TULVA_GIF_RIDDLE_LAST"));
  state_.lastTimer = overlay_.page.host.startTimer(
      kLastMs, false, guard_.wrap([this, draw] { onAnimationDone(draw); }));
}

void ActiveRiddleAnchor::onAnimationDone(std::uint64_t draw) {
  state_.lastTimer = 0;
  if (draw != state_.drawNumber || !state_.isDrawing) return;
  state_.animationEnd = true;
  openLuckyWatchersWhenReady();
}

void ActiveRiddleAnchor::onRewardReply(std::uint64_t draw, const Json& reply) {
  if (draw != state_.drawNumber || !state_.isDrawing) return;
  const Json decoded = toTable(reply);
  if (!rec::isSuccess(decoded)) {
    abandonDraw();
    return;
  }
  // No data counts as nobody drawn; so does a payload that is not a list.
  const Json* users = rec::list(decoded, "data");
  state_.record["rewardUserList"] = users != nullptr ? *users : Json::array();
  state_.rewardRequestEnd = true;
  openLuckyWatchersWhenReady();
}

void ActiveRiddleAnchor::openLuckyWatchersWhenReady() {
  if (!state_.animationEnd || !state_.rewardRequestEnd || state_.luckyShown) return;
  state_.luckyShown = true;
  state_.isDrawing = false;
  views_->shrink->setHidden(false);
  const Json* guessers = rec::list(state_.record, "guessUserList");
  const bool isAnchor = true, hasDrawn = true, needBackground = false;
  userList_.show(isAnchor, hasDrawn, needBackground,
                 guessers != nullptr ? *guessers : Json::array(), state_.record["rewardUserList"]);
  views_->board->setHidden(true);
}

void ActiveRiddleAnchor::abandonDraw() {
  cancelDrawTimers();
  state_.isDrawing = false;
  setBoardLarge(false);
  anchorDraw_.show(guessCount(), state_.awardTitle, state_.awardCount,
                   texts::TULVA_NETWORK_FAILED_TEXT);
  views_->board->setHidden(true);
}

void ActiveRiddleAnchor::cancelDrawTimers() {
  for (platform::TimerId* timer : {&state_.appearTimer, &state_.lastTimer}) {
    if (*timer != 0) overlay_.page.host.cancelTimer(*timer);
    *timer = 0;
  }
}

// --- requests ---

bool ActiveRiddleAnchor::sendStreamer(const std::string& url, nlohmann::ordered_json form,
                                      platform::HttpCompletion completion) {
  platform::Host& host = overlay_.page.host;
  const auto token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  if (!token.has_value() || token->empty()) return false;
  platform::HttpRequest request{.url = url};
  request.form["streamer_token"] = *token;
  for (auto& [key, value] : form.items()) request.form[key] = value;
  host.send(std::move(request), std::move(completion));
  return true;
}

int ActiveRiddleAnchor::guessCount() const {
  const double value = rec::numberOr(state_.record, "guessCount", 0);
  if (!std::isfinite(value) || value <= 0) return 0;
  return value > 1e6 ? 1000000 : static_cast<int>(value);
}

// --- close ---

void ActiveRiddleAnchor::onDestroy() {
  if (!views_) return;
  stopPolling();
  cancelDrawTimers();
  guard_.close();
  ui::View* root = views_->root;
  const std::string id = state_.id;
  views_.reset();
  state_ = {};

  // Closed after the panel forgot its views, so that their closing shows no
  // board again; the winners list may be the caller (its close button after
  // a lottery) and does nothing more once we return.
  anchorDraw_.onDestroy();
  userList_.onDestroy();
  overlay_.active_main.removeCurrentID(number(InteractionType::riddle), id);
  root->removeFromParent();
}

// --- the panels over the board ---

void ActiveRiddleAnchor::onUserListCloseTapped(bool afterLottery) {
  // Closing the lucky watchers closes the riddle; closing the right
  // guessers shows the board again.
  if (afterLottery) onDestroy();
}

void ActiveRiddleAnchor::onUserListClosed() {
  showBoardAgain();
}

void ActiveRiddleAnchor::onDrawPanelClosed() {
  showBoardAgain();
}

void ActiveRiddleAnchor::showBoardAgain() {
  // A draw that has just started owns the board.
  if (!views_ || state_.isDrawing) return;
  views_->board->setHidden(false);
}

// --- layout ---

void ActiveRiddleAnchor::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  layout();
  anchorDraw_.updateLayout(fullScreen, portrait, width, height);
  userList_.updateLayout(fullScreen, portrait, width, height);
}

}  // namespace tulva::overlay
