#include "overlay/tulva_active_riddle_anchor.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "overlay/tulva_active_riddle_anchor_draw.h"
#include "overlay/tulva_active_riddle_user_list.h"

namespace tulva::overlay {

namespace {

constexpr const char* kGuessListText = "猜中名单";
constexpr const char* kEndText = "结束互动";
constexpr const char* kDrawText = "开奖";
constexpr const char* kEndedText = "猜谜已结束";
constexpr const char* kRewardFailedText = "网络请求失败";

constexpr ui::Color kDark = ui::rgb(0x7A3B00);
constexpr ui::Color kGrey = ui::rgb(0xA08060);
constexpr ui::Color kOrange = ui::rgb(0xFF6A00);
constexpr ui::Color kBlack = ui::rgb(0x000000);

// Design units of the board.
constexpr double kBoardWidth = 315;
constexpr double kSmallHeight = 250;
constexpr double kLargeHeight = 360;
constexpr double kPortraitTop = 110;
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

}  // namespace

ActiveRiddleAnchor::~ActiveRiddleAnchor() {
  // The page tears its objects down in reverse order; by then the siblings
  // this one talks to may be gone, so only its own views and timers go.
  stopPolling();
  cancelDrawTimers();
  guard_.close();
  if (root_ != nullptr) root_->removeFromParent();
}

// --- open ---

ui::View* ActiveRiddleAnchor::show(const Json& record) {
  if (record.is_null()) return nullptr;
  sweepMarkers(overlay_.page.host, keys::kRiddleMarkerPrefix);
  Json decoded = toTable(record);
  if (!decoded.is_object()) return nullptr;
  record_ = std::move(decoded);
  id_ = rec::asText(record_, "_id").value_or(std::string());
  if (root_ == nullptr) build();
  fillFromRecord();
  // The end state waits for a poll: a record that starts ended is ended by
  // the first reply, which also stops the polling started here.
  showCounts();
  sendPoll();
  startPolling();
  return root_;
}

ui::Rect ActiveRiddleAnchor::boardFrame(const PageContext& ctx, bool large) {
  const double w = ctx.dp(kBoardWidth);
  const double h = ctx.dp(large ? kLargeHeight : kSmallHeight);
  const double x = (ctx.metrics.screenWidth - w) / 2;
  const double y =
      ctx.metrics.isPortrait ? ctx.dp(kPortraitTop) : (ctx.metrics.screenHeight - h) / 2;
  return {x, y, w, h};
}

ui::Rect ActiveRiddleAnchor::hotSpotFrame(const PageContext& ctx) {
  const double side = ctx.dp(kHotSpotSide);
  const double x = ctx.metrics.screenWidth - side - ctx.dp(12);
  const double y = ctx.metrics.isPortrait ? ctx.metrics.screenHeight * 0.3
                                          : (ctx.metrics.screenHeight - side) / 2;
  return {x, y, side, side};
}

ui::Image* ActiveRiddleAnchor::addButton(ui::View& parent, const char* picture, const char* text,
                                         ui::Color color) {
  PageContext& ctx = overlay_.page;
  auto* button = parent.add(std::make_unique<ui::Image>(ctx.asset(picture)));
  button->setContentMode(ui::ContentMode::fill);
  auto* label = button->add(std::make_unique<ui::Label>(text, 15, color));
  label->setFont(15, true);
  label->setAlign(ui::TextAlign::center);
  label->setFrame({0, 0, ctx.dp(120), ctx.dp(40)});
  return button;
}

void ActiveRiddleAnchor::build() {
  PageContext& ctx = overlay_.page;
  const double w = ctx.dp(kBoardWidth);
  auto dp = [&](double v) {
    return ctx.dp(v);
  };

  auto root = std::make_unique<ui::View>();
  root->setPassThrough(true);
  root_ = ctx.scene.root().add(std::move(root));
  auto container = std::make_unique<ui::View>();
  container->setPassThrough(true);
  container_ = root_->add(std::move(container));

  board_ =
      container_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_SMALL")));
  board_->setContentMode(ui::ContentMode::fill);
  board_->setTag("riddle_anchor_board");
  board_->onTap([] {});  // a finger on the board never reaches the video

  auto content = std::make_unique<ui::View>();
  content->setPassThrough(true);
  content->setFrame({0, 0, w, dp(kSmallHeight)});
  content_ = board_->add(std::move(content));

  auto* icon = content_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_ICON")));
  icon->setFrame({w / 2 - dp(25), dp(8), dp(50), dp(50)});

  title_ = content_->add(std::make_unique<ui::Label>("", 17, kDark));
  title_->setFont(17, true);
  title_->setAlign(ui::TextAlign::center);
  title_->setFrame({dp(16), dp(62), w - dp(32), dp(24)});

  tips_ = content_->add(std::make_unique<ui::Label>("", 13, kGrey));
  tips_->setAlign(ui::TextAlign::center);
  tips_->setFrame({dp(16), dp(88), w - dp(32), dp(18)});

  answerName_ = content_->add(std::make_unique<ui::Label>("谜底:", 14, kDark));
  answerName_->setAlign(ui::TextAlign::right);
  answerName_->setFrame({0, dp(110), w / 2 - dp(20), dp(20)});
  answer_ = content_->add(std::make_unique<ui::Label>("", 14, kOrange));
  answer_->setFont(14, true);
  answer_->setFrame({w / 2 - dp(18), dp(110), w / 2, dp(20)});

  auto* countName = content_->add(std::make_unique<ui::Label>("已猜总数", 13, kDark));
  countName->setAlign(ui::TextAlign::right);
  countName->setFrame({dp(20), dp(138), dp(64), dp(18)});
  count_ = content_->add(std::make_unique<ui::Label>("0", 13, kOrange));
  count_->setFrame({dp(88), dp(138), dp(60), dp(18)});
  auto* guessName = content_->add(std::make_unique<ui::Label>("猜对次数", 13, kDark));
  guessName->setAlign(ui::TextAlign::right);
  guessName->setFrame({w / 2 + dp(8), dp(138), dp(64), dp(18)});
  guessCount_ = content_->add(std::make_unique<ui::Label>("0", 13, kOrange));
  guessCount_->setFrame({w / 2 + dp(76), dp(138), dp(60), dp(18)});

  const double buttonW = dp(120);
  const double gap = dp(20);
  const double left = (w - 2 * buttonW - gap) / 2;
  guessListButton_ =
      addButton(*content_, "TULVA_ICON_RIDDLE_BUTTON_WHITE", kGuessListText, kOrange);
  guessListButton_->setFrame({left, dp(168), buttonW, dp(40)});
  guessListButton_->onTap(guard_.wrap([this] { onGuessListTapped(); }));

  endButton_ = addButton(*content_, "TULVA_ICON_RIDDLE_BUTTON_YELLOW", kEndText, kBlack);
  endButton_->setFrame({left + buttonW + gap, dp(168), buttonW, dp(40)});
  endButtonText_ = static_cast<ui::Label*>(endButton_->children().front().get());
  endButton_->onTap(guard_.wrap([this] { onEndTapped(); }));

  endedLine_ = content_->add(std::make_unique<ui::Label>(kEndedText, 12, kGrey));
  endedLine_->setAlign(ui::TextAlign::center);
  endedLine_->setFrame({left + buttonW + gap, dp(214), buttonW, dp(18)});
  endedLine_->setHidden(true);

  shrink_ = board_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_SHRINK")));
  shrink_->setFrame({w - dp(40), dp(12), dp(28), dp(28)});
  shrink_->onTap(guard_.wrap([this] { onShrinkTapped(); }));

  hotSpot_ = root_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_ICON")));
  hotSpot_->setTag("riddle_anchor_hot_spot");
  hotSpot_->setHidden(true);
  hotSpot_->onTap(guard_.wrap([this] { onHotSpotTapped(); }));

  layout();
}

void ActiveRiddleAnchor::fillFromRecord() {
  static const Json kNoContent = Json::object();
  const Json* adsMember = rec::object(record_, "ads");
  const Json& ads = adsMember != nullptr && adsMember->is_object() ? *adsMember : kNoContent;
  title_->setText(shownText(ads, "title").value_or(std::string()));
  if (auto tip = shownText(ads, "riddleTips")) {
    tips_->setText("提示:(" + *tip + ")");
    tips_->setHidden(false);
  } else {
    tips_->setText("");
    tips_->setHidden(true);
  }
  answer_->setText(shownText(ads, "riddleAnswer").value_or(std::string()));
}

void ActiveRiddleAnchor::showCounts() {
  count_->setText(wholeNumber(rec::numberOr(record_, "count", 0)));
  guessCount_->setText(wholeNumber(rec::numberOr(record_, "guessCount", 0)));
}

void ActiveRiddleAnchor::refresh() {
  if (root_ == nullptr) return;
  showCounts();
  const bool ended = rec::number(record_, "riddleStatus") == 2.0;
  if (ended && !isRiddleEnd_) {
    enterEndState();
  } else if (isRiddleEnd_) {
    // Also after the streamer's own end command, whose follow-up poll is
    // what tells the draw button how many right guessers there are.
    updateDrawButton();
  }
}

void ActiveRiddleAnchor::layout() {
  if (root_ == nullptr) return;
  PageContext& ctx = overlay_.page;
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  root_->setFrame(screen);
  container_->setFrame(screen);
  board_->setFrame(boardFrame(ctx, isBoardLarge_));
  hotSpot_->setFrame(hotSpotFrame(ctx));
  if (drawAnimation_ != nullptr) {
    const ui::Rect b = board_->frame();
    const double side = ctx.dp(220);
    drawAnimation_->setFrame({(b.w - side) / 2, (b.h - side) / 2, side, side});
  }
}

// --- polling ---

void ActiveRiddleAnchor::startPolling() {
  if (pollTimer_ != 0) return;
  pollTimer_ = overlay_.page.host.startTimer(kPollMs, true, guard_.wrap([this] { sendPoll(); }));
}

void ActiveRiddleAnchor::stopPolling() {
  if (pollTimer_ == 0) return;
  overlay_.page.host.cancelTimer(pollTimer_);
  pollTimer_ = 0;
}

void ActiveRiddleAnchor::sendPoll() {
  sendStreamer(overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE_HISTORY, {{"_id", id_}},
               guard_.wrap([this](const Json& reply, const Json&) { onPollReply(reply); }));
}

void ActiveRiddleAnchor::onPollReply(const Json& reply) {
  const Json decoded = toTable(reply);
  if (rec::isSuccess(decoded)) {
    if (const Json* data = rec::object(decoded, "data"); data != nullptr && data->is_object()) {
      // Only values of the right kind are taken: a wrong type from the
      // network leaves the field as it was.
      for (const char* field : {"count", "guessCount", "riddleStatus"}) {
        if (auto value = rec::number(*data, field)) record_[field] = *value;
      }
      if (const Json* users = rec::list(*data, "guessUserList")) record_["guessUserList"] = *users;
    }
  }
  refresh();
}

// --- the streamer's buttons ---

void ActiveRiddleAnchor::onGuessListTapped() {
  // An open list covers this button; the guard keeps a double tap from
  // stacking two cards before it does.
  const std::int64_t now = overlay_.page.host.nowMs();
  if (now < guessListBlockedUntil_) return;
  guessListBlockedUntil_ = now + kGuessListGuardMs;
  if (overlay_.active_riddle_user_list == nullptr) return;
  const Json* users = rec::list(record_, "guessUserList");
  const bool isAnchor = true, hasDrawn = false, needBackground = false;
  overlay_.active_riddle_user_list->show(isAnchor, hasDrawn, needBackground,
                                         users != nullptr ? *users : Json::array());
  board_->setHidden(true);
}

void ActiveRiddleAnchor::onEndTapped() {
  if (isRiddleEnd_) {
    onDrawButtonTapped();
    return;
  }
  endButton_->setEnabled(false);
  sendStreamer(overlay_.page.http.TULVA_HTTP_MODIFY_SPECIFIC, {{"_id", id_}, {"tagStatus", 2}},
               guard_.wrap([this](const Json& reply, const Json&) { onEndReply(reply); }));
}

void ActiveRiddleAnchor::onEndReply(const Json& reply) {
  const bool ok = rec::isSuccess(toTable(reply));
  if (isRiddleEnd_) {
    // A poll ended the riddle meanwhile; the draw button already follows
    // the number of right guessers.
    if (ok) sendPoll();
    return;
  }
  // After a failure the button comes back so that the streamer can try
  // again: ending an ended riddle is harmless on the service.
  endButton_->setEnabled(true);
  if (!ok) return;
  enterEndState();
  sendPoll();
}

void ActiveRiddleAnchor::onShrinkTapped() {
  if (isRiddleEnd_) {
    sendCloseRequest();
    onDestroy();
    return;
  }
  board_->setHidden(true);
  hotSpot_->setHidden(false);
}

void ActiveRiddleAnchor::onHotSpotTapped() {
  hotSpot_->setHidden(true);
  board_->setHidden(false);
}

// --- end state ---

void ActiveRiddleAnchor::enterEndState() {
  if (isRiddleEnd_) return;
  isRiddleEnd_ = true;
  stopPolling();
  endButtonText_->setText(kDrawText);
  shrink_->setSource(overlay_.page.asset("TULVA_ICON_RIDDLE_CLOSE"));
  endedLine_->setHidden(false);
  updateDrawButton();
}

void ActiveRiddleAnchor::updateDrawButton() {
  if (!isRiddleEnd_ || endButton_ == nullptr) return;
  const bool nobodyToDraw = guessCount() <= 0;
  endButton_->setSource(overlay_.page.asset(nobodyToDraw ? "TULVA_ICON_RIDDLE_BUTTON_GREY"
                                                         : "TULVA_ICON_RIDDLE_BUTTON_YELLOW"));
  endButton_->setEnabled(!nobodyToDraw);
}

void ActiveRiddleAnchor::onDrawButtonTapped() {
  if (isDrawing_ || guessCount() <= 0) return;
  if (overlay_.active_riddle_anchor_draw == nullptr) return;
  overlay_.active_riddle_anchor_draw->show(guessCount());
  board_->setHidden(true);
}

void ActiveRiddleAnchor::onCoverClosed() {
  if (root_ == nullptr || isDrawing_) return;
  board_->setHidden(false);
}

void ActiveRiddleAnchor::sendCloseRequest() {
  // Its reply is not read: the panel closes whatever the service says.
  sendStreamer(overlay_.page.http.TULVA_HTTP_DELETE_SPECIFIC, {{"_id", id_}}, nullptr);
}

// --- drawing ---

void ActiveRiddleAnchor::startDraw(const std::string& awardTitle, int awardCount) {
  if (root_ == nullptr) return;
  cancelDrawTimers();
  const std::uint64_t draw = ++drawNumber_;
  isDrawing_ = true;
  animationEnd_ = false;
  rewardRequestEnd_ = false;
  luckyShown_ = false;
  awardTitle_ = awardTitle;
  awardCount_ = awardCount;

  setBoardLarge(true);
  board_->setHidden(false);
  hotSpot_->setHidden(true);
  auto appear = std::make_unique<ui::Image>(overlay_.page.asset("TULVA_GIF_RIDDLE_APPEAR"));
  appear->setAnimated(true);
  appear->setContentMode(ui::ContentMode::aspectFit);
  drawAnimation_ = board_->add(std::move(appear));
  layout();

  const bool sent = sendStreamer(
      overlay_.page.http.TULVA_HTTP_SET_SPECIFIC_REWARD,
      {{"_id", id_}, {"title", awardTitle}, {"count", awardCount}},
      guard_.wrap([this, draw](const Json& reply, const Json&) { onRewardReply(draw, reply); }));
  if (!sent) {
    // Without a token nothing will ever answer: fail the draw at once, on
    // the next turn, so the settings panel that called us closes first and
    // then comes back filled in.
    overlay_.page.host.startTimer(0, false,
                                  guard_.wrap([this, draw] { onRewardReply(draw, nullptr); }));
  }
  appearTimer_ = overlay_.page.host.startTimer(kAppearMs, false,
                                               guard_.wrap([this, draw] { onAppearDone(draw); }));
}

void ActiveRiddleAnchor::setBoardLarge(bool large) {
  isBoardLarge_ = large;
  board_->setSource(overlay_.page.asset(large ? "TULVA_ICON_RIDDLE_BACKGROUND_LARGE"
                                              : "TULVA_ICON_RIDDLE_BACKGROUND_SMALL"));
  content_->setHidden(large);
  shrink_->setHidden(large);
  if (!large && drawAnimation_ != nullptr) {
    drawAnimation_->removeFromParent();
    drawAnimation_ = nullptr;
  }
  layout();
}

void ActiveRiddleAnchor::onAppearDone(std::uint64_t draw) {
  appearTimer_ = 0;
  if (draw != drawNumber_ || !isDrawing_ || drawAnimation_ == nullptr) return;
  drawAnimation_->setSource(overlay_.page.asset("TULVA_GIF_RIDDLE_LAST"));
  lastTimer_ = overlay_.page.host.startTimer(kLastMs, false,
                                             guard_.wrap([this, draw] { onAnimationDone(draw); }));
}

void ActiveRiddleAnchor::onAnimationDone(std::uint64_t draw) {
  lastTimer_ = 0;
  if (draw != drawNumber_ || !isDrawing_) return;
  animationEnd_ = true;
  openLuckyWatchersWhenReady();
}

void ActiveRiddleAnchor::onRewardReply(std::uint64_t draw, const Json& reply) {
  if (draw != drawNumber_ || !isDrawing_) return;
  const Json decoded = toTable(reply);
  if (!rec::isSuccess(decoded)) {
    abandonDraw();
    return;
  }
  // No data counts as nobody drawn; so does a payload that is not a list.
  const Json* users = rec::list(decoded, "data");
  record_["rewardUserList"] = users != nullptr ? *users : Json::array();
  rewardRequestEnd_ = true;
  openLuckyWatchersWhenReady();
}

void ActiveRiddleAnchor::openLuckyWatchersWhenReady() {
  if (!animationEnd_ || !rewardRequestEnd_ || luckyShown_) return;
  luckyShown_ = true;
  isDrawing_ = false;
  shrink_->setHidden(false);
  if (overlay_.active_riddle_user_list == nullptr) return;
  const Json* guessers = rec::list(record_, "guessUserList");
  const bool isAnchor = true, hasDrawn = true, needBackground = false;
  overlay_.active_riddle_user_list->show(isAnchor, hasDrawn, needBackground,
                                         guessers != nullptr ? *guessers : Json::array(),
                                         record_["rewardUserList"]);
  board_->setHidden(true);
}

void ActiveRiddleAnchor::abandonDraw() {
  cancelDrawTimers();
  isDrawing_ = false;
  setBoardLarge(false);
  if (overlay_.active_riddle_anchor_draw == nullptr) return;
  overlay_.active_riddle_anchor_draw->show(guessCount(), awardTitle_, awardCount_,
                                           kRewardFailedText);
  board_->setHidden(true);
}

void ActiveRiddleAnchor::cancelDrawTimers() {
  for (platform::TimerId* timer : {&appearTimer_, &lastTimer_}) {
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
  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::post;
  request.url = url;
  request.form["streamer_token"] = *token;
  for (auto& [key, value] : form.items()) request.form[key] = value;
  host.send(std::move(request), std::move(completion));
  return true;
}

int ActiveRiddleAnchor::guessCount() const {
  const double value = rec::numberOr(record_, "guessCount", 0);
  if (!std::isfinite(value) || value <= 0) return 0;
  return value > 1e6 ? 1000000 : static_cast<int>(value);
}

// --- close ---

void ActiveRiddleAnchor::onDestroy() {
  if (root_ == nullptr) return;
  ui::View* root = root_;
  root_ = nullptr;
  stopPolling();
  cancelDrawTimers();
  guard_.close();
  const std::string id = id_;

  // The winners list may be the caller (its close button after a lottery);
  // it does nothing more once we return.
  if (overlay_.active_riddle_anchor_draw != nullptr)
    overlay_.active_riddle_anchor_draw->onDestroy();
  if (overlay_.active_riddle_user_list != nullptr) overlay_.active_riddle_user_list->onDestroy();
  if (overlay_.active_main != nullptr) overlay_.active_main->removeCurrentID(3, id);

  root->removeFromParent();
  container_ = content_ = nullptr;
  board_ = shrink_ = hotSpot_ = guessListButton_ = endButton_ = drawAnimation_ = nullptr;
  title_ = tips_ = answerName_ = answer_ = count_ = guessCount_ = endButtonText_ = endedLine_ =
      nullptr;
  record_ = Json();
  id_.clear();
  isRiddleEnd_ = false;
  guessListBlockedUntil_ = 0;
  isDrawing_ = animationEnd_ = rewardRequestEnd_ = luckyShown_ = false;
  isBoardLarge_ = false;
  awardTitle_.clear();
  awardCount_ = 0;
}

// --- layout ---

void ActiveRiddleAnchor::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  layout();
  if (overlay_.active_riddle_anchor_draw != nullptr) {
    overlay_.active_riddle_anchor_draw->updateLayout(fullScreen, portrait, width, height);
  }
  if (overlay_.active_riddle_user_list != nullptr) {
    overlay_.active_riddle_user_list->updateLayout(fullScreen, portrait, width, height);
  }
}

}  // namespace tulva::overlay
