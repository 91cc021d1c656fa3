#include "overlay/tulva_active_riddle_client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "overlay/tulva_active_riddle_anchor_draw.h"
#include "overlay/tulva_active_riddle_user_list.h"

namespace tulva::overlay {

namespace {

// Texts this widget shows.
constexpr const char* kAnswerHint = "请输入您的答案";
constexpr const char* kWrongAnswer = "回答错误";
constexpr const char* kGuessButton = "我猜";
constexpr const char* kFreeGuess = "免费猜谜";
constexpr const char* kPricePrefix = "参与消耗";
constexpr const char* kGuessTotal = "已猜总数";
constexpr const char* kGuessRight = "猜对次数";
constexpr const char* kShowList = "查看名单>";
constexpr const char* kSuccess = "恭喜你 猜中啦";
constexpr const char* kRulesTitle = "互动说明";
constexpr const char* kRules[] = {
    "1.主播开启猜字谜互动后观众即可按配置规则参与互动游戏",
    "2.观众根据主播口播或表演进行猜谜，猜谜观众会在弹幕中特殊标识",
    "3.主播结束互动或猜中人数到达50人时，结束猜字谜互动",
    "4.猜字谜结束后主播可选择开启抽奖，若开启抽奖，将在猜中观众中抽取幸运观众",
    "5.抽奖奖品由主播自行发放",
};
constexpr const char* kPrizePrefix = "奖品 ";
constexpr const char* kHintEmptyAnswer = "请填写答案";
constexpr const char* kHintBadData = "数据异常请重试";
constexpr const char* kHintNotLoggedIn = "您未登陆 不能猜谜";
constexpr const char* kHintNetwork = "网络请求失败";
constexpr const char* kHintNoCurrency = "萤币不足";

// View tags native hosts look for when they pan the window for the keyboard.
constexpr const char* kAnswerTag = "riddle_user_input";
constexpr const char* kBoardTag = "riddle_user_board";

constexpr int kRiddleType = 3;
constexpr double kRiddleEnded = 2;
constexpr double kGuessedRight = 2;

// Timing, in milliseconds.
constexpr std::int64_t kWrongAnswerMs = 300;
constexpr std::int64_t kAppearMs = 1000;
constexpr std::int64_t kLastMs = 2000;
constexpr std::int64_t kKeyboardPanMs = 200;

// Geometry, in design units. The board stands either as a band across the
// bottom of the screen or as a floating area in the middle; the winners list
// opens over it with the same card in the same place, so the band and the
// area come from the list, and the card's place in them matches its card.
// The count strip (after a lottery, the prize line) runs under the card.
constexpr double kCardW = 320;
constexpr double kCardH = 210;
constexpr double kIconOverhang = 30;  // the riddle icon reaches above the card
constexpr double kBandPictureH = 150;
constexpr double kFloatCardX = 5;
constexpr double kFloatPanelTop = 130;
constexpr double kStripTop = kIconOverhang + kCardH + 6;
constexpr double kStripH = 24;
constexpr double kHotSpotSize = 56;
// How far the board moves up on iOS while the answer is typed: the band
// sits low, so it has further to go than the floating area.
constexpr double kKeyboardPanBand = 170;
constexpr double kKeyboardPanFloating = 70;

// Colours of the riddle's warm palette.
constexpr ui::Color kBrown = ui::rgb(0x7A3B00);
constexpr ui::Color kSoftBrown = ui::rgb(0x9A6A3A);
constexpr ui::Color kOrange = ui::rgb(0xFF6A00);
constexpr ui::Color kRed = ui::rgb(0xF0483E);
constexpr ui::Color kLightText = ui::rgb(0xFFF3D6);
constexpr ui::Color kGold = ui::rgb(0xFFB020);
constexpr ui::Color kPrize = ui::rgb(0xFF8A00);
constexpr ui::Color kFloatingPanel = ui::argb(0xCC1F1A33);
constexpr ui::Color kFloatingBorder = ui::rgb(0xFFD24A);
constexpr ui::Color kFrame = ui::rgb(0xFFC24A);

// A whole number as people read it; the cast is kept in range so that a
// huge count from the network cannot overflow it.
std::string wholeNumber(double value) {
  if (!std::isfinite(value)) return "0";
  const double clamped = std::clamp(std::floor(value), -1e15, 1e15);
  return std::to_string(static_cast<long long>(clamped));
}

// A price as the streamer set it: "5", or "0.5" for a fraction.
std::string priceText(double price) {
  if (std::isfinite(price) && price == std::floor(price)) return wholeNumber(price);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", price);
  return buffer;
}

// The tag id as text; only a text or a number counts as an id.
std::string tagIdOf(const Json& record) {
  const Json* id = rec::member(record, "_id");
  if (id == nullptr || !(id->is_string() || id->is_number())) return {};
  return rec::scalarText(*id);
}

nlohmann::ordered_json ordered(const Json& value) {
  return nlohmann::ordered_json::parse(value.dump());
}

double countOf(const Json& record, const char* key) {
  return rec::numeric(record, key).value_or(0);
}

}  // namespace

ActiveRiddleClient::~ActiveRiddleClient() {
  // The page is going away: drop what this widget put on the screen and on
  // the clock, without calling siblings that may already be gone.
  cancelTimers();
  if (root_ != nullptr) root_->removeFromParent();
}

// ---------------------------------------------------------------- open

ui::View* ActiveRiddleClient::show(const Json& record) {
  Json incoming = toTable(record);
  if (!incoming.is_object()) return root_;

  platform::Host& host = overlay_.page.host;
  sweepMarkers(host, keys::kRiddleMarkerPrefix);

  record_ = std::move(incoming);
  if (rec::list(record_, "guessUserList") == nullptr) record_["guessUserList"] = Json::array();

  if (root_ == nullptr) build();

  requestResult();

  // A watcher who guessed right and comes back meets the success view again.
  const std::string uid = loggedInUid(host);
  if (!uid.empty()) {
    auto marker = host.cacheRead(markerKey(keys::kRiddleMarkerPrefix, tagIdOf(record_), uid));
    if (marker && !marker->empty()) showSuccessView();
  }

  // In landscape the riddle waits behind the hot-spot icon.
  if (root_ != nullptr && !overlay_.page.metrics.isPortrait) {
    placeHotSpot();
    hotSpot_->setHidden(isCloseAllView_);
    board_->setHidden(true);
  }
  return root_;
}

void ActiveRiddleClient::build() {
  PageContext& ctx = overlay_.page;
  const auto& m = ctx.metrics;

  // The root covers the screen but lets every touch outside the board reach
  // the video.
  root_ = ctx.scene.root().add(std::make_unique<ui::View>());
  root_->setFrame({0, 0, m.screenWidth, m.screenHeight});
  root_->setPassThrough(true);

  hotSpot_ = root_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_ICON")));
  hotSpot_->setContentMode(ui::ContentMode::aspectFit);
  hotSpot_->setHidden(true);
  hotSpot_->onTap([this] { onHotSpotTapped(); });

  buildBoard();
  layout();
  placeHotSpot();
  fillFromRecord();
  refresh();
}

void ActiveRiddleClient::buildBoard() {
  PageContext& ctx = overlay_.page;
  const auto dp = [&](double v) {
    return ctx.dp(v);
  };

  boardContainer_ = root_->add(std::make_unique<ui::View>());
  boardContainer_->setFrame(root_->frame());
  boardContainer_->setPassThrough(true);

  board_ = boardContainer_->add(std::make_unique<ui::View>());
  board_->setTag(kBoardTag);
  // Taps on the board stay on the board.
  board_->onTap([] {});

  bandPicture_ = board_->add(
      std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_YELLOW_SMALL")));
  bandPicture_->setContentMode(ui::ContentMode::fill);

  floatingPanel_ = board_->add(std::make_unique<ui::View>());
  floatingPanel_->setBackgroundColor(kFloatingPanel);
  floatingPanel_->setCornerRadius(dp(16));
  floatingPanel_->setBorder(dp(1.5), kFloatingBorder);

  card_ = board_->add(std::make_unique<ui::View>());
  auto* cardPicture =
      card_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACKGROUND_EX_SMALL")));
  cardPicture->setFrame({0, 0, dp(kCardW), dp(kCardH)});
  cardPicture->setContentMode(ui::ContentMode::fill);

  auto* icon = card_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_ICON")));
  icon->setFrame({dp((kCardW - 56) / 2), -dp(kIconOverhang), dp(56), dp(56)});
  icon->setContentMode(ui::ContentMode::aspectFit);

  shrinkButton_ = card_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_SHRINK")));
  shrinkButton_->setFrame({dp(kCardW - 32), dp(3), dp(24), dp(24)});
  shrinkButton_->setContentMode(ui::ContentMode::aspectFit);
  shrinkButton_->onTap([this] { onShrinkTapped(); });

  buildGuessingArea(*card_);
  buildCountStrip();
}

void ActiveRiddleClient::buildGuessingArea(ui::View& card) {
  PageContext& ctx = overlay_.page;
  const auto dp = [&](double v) {
    return ctx.dp(v);
  };

  guessingArea_ = card.add(std::make_unique<ui::View>());
  guessingArea_->setFrame({0, 0, dp(kCardW), dp(kCardH)});

  auto* help = guessingArea_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_HELP")));
  help->setFrame({dp(16), dp(34), dp(22), dp(22)});
  help->setContentMode(ui::ContentMode::aspectFit);
  help->onTap([this] { showRules(); });

  title_ = guessingArea_->add(std::make_unique<ui::Label>("", 15, kBrown));
  title_->setFont(15, true);
  title_->setAlign(ui::TextAlign::center);
  title_->setFrame({dp(44), dp(34), dp(kCardW - 88), dp(22)});

  tip_ = guessingArea_->add(std::make_unique<ui::Label>("", 12, kSoftBrown));
  tip_->setAlign(ui::TextAlign::center);
  tip_->setFrame({dp(20), dp(58), dp(kCardW - 40), dp(16)});

  auto* frame =
      guessingArea_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_TEXT_ROUND")));
  frame->setFrame({dp(40), dp(80), dp(kCardW - 80), dp(34)});
  frame->setContentMode(ui::ContentMode::fill);

  answer_ = guessingArea_->add(std::make_unique<ui::TextField>());
  answer_->setFrame({dp(52), dp(80), dp(kCardW - 104), dp(34)});
  answer_->setHint(kAnswerHint);
  answer_->setMaxLength(15);
  answer_->setFont(14);
  answer_->setTextColor(kBrown);
  answer_->setAlign(ui::TextAlign::center);
  answer_->setTag(kAnswerTag);
  answer_->onBeginEditing([this] { onAnswerBeginEditing(); });
  answer_->onEndEditing([this](const std::string&) { onAnswerEndEditing(); });

  wrongAnswer_ = guessingArea_->add(std::make_unique<ui::Label>(kWrongAnswer, 11, kRed));
  wrongAnswer_->setFont(11, true);
  wrongAnswer_->setAlign(ui::TextAlign::center);
  wrongAnswer_->setFrame({dp((kCardW - 100) / 2), dp(116), dp(100), dp(14)});
  wrongAnswer_->setHidden(true);

  guessButton_ = guessingArea_->add(std::make_unique<ui::View>());
  guessButton_->setFrame({dp((kCardW - 110) / 2), dp(131), dp(110), dp(34)});
  guessButton_->onTap([this] { onGuessTapped(); });
  auto* buttonPicture =
      guessButton_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BUTTON_YELLOW")));
  buttonPicture->setFrame({0, 0, dp(110), dp(34)});
  buttonPicture->setContentMode(ui::ContentMode::fill);
  auto* buttonText = guessButton_->add(std::make_unique<ui::Label>(kGuessButton, 15, kBrown));
  buttonText->setFont(15, true);
  buttonText->setAlign(ui::TextAlign::center);
  buttonText->setFrame({0, 0, dp(110), dp(34)});

  price_ = guessingArea_->add(std::make_unique<ui::Label>("", 11, kSoftBrown));
  price_->setAlign(ui::TextAlign::center);
  price_->setFrame({dp(20), dp(170), dp(kCardW - 40), dp(18)});
}

void ActiveRiddleClient::buildCountStrip() {
  const auto dp = [&](double v) {
    return overlay_.page.dp(v);
  };

  countStrip_ = board_->add(std::make_unique<ui::View>());
  countLabel_ = countStrip_->add(std::make_unique<ui::Label>("", 12, kBrown));
  countLabel_->setFrame({dp(12), 0, dp(110), dp(kStripH)});
  guessCountLabel_ = countStrip_->add(std::make_unique<ui::Label>("", 12, kBrown));
  guessCountLabel_->setFrame({dp(122), 0, dp(110), dp(kStripH)});
  showListLink_ = countStrip_->add(std::make_unique<ui::Label>(kShowList, 12, kOrange));
  showListLink_->setFont(12, true);
  showListLink_->setAlign(ui::TextAlign::right);
  showListLink_->setFrame({dp(kCardW - 96), 0, dp(82), dp(kStripH)});
  showListLink_->onTap([this] { openUserList(); });
}

void ActiveRiddleClient::fillFromRecord() {
  const Json* ads = rec::object(record_, "ads");
  const Json none = Json::object();
  const Json& content = ads != nullptr ? *ads : none;

  title_->setText(rec::text(content, "title").value_or(""));

  if (auto tip = rec::text(content, "riddleTips")) {
    tip_->setText("提示:(" + *tip + ")");
    tip_->setHidden(false);
  } else {
    tip_->setText("");
    tip_->setHidden(true);
  }

  const double price = rec::numeric(content, "participatePrice").value_or(0);
  if (price == 0) {
    price_->setText(kFreeGuess);
  } else {
    price_->setSpans({{kPricePrefix, 11, kSoftBrown},
                      {priceText(price), 14, kOrange, true},
                      {str::TULVA_CURRENCY, 11, kSoftBrown}});
  }
}

bool ActiveRiddleClient::portraitFullScreen() const {
  return overlay_.page.metrics.isPortraitFullScreen;
}

ui::Rect ActiveRiddleClient::boardFrame() const {
  const PageContext& ctx = overlay_.page;
  if (portraitFullScreen()) return ActiveRiddleUserList::watcherBandFrame(ctx);
  return ActiveRiddleUserList::watcherFloatingFrame(ctx);
}

void ActiveRiddleClient::layout() {
  const PageContext& ctx = overlay_.page;
  const auto dp = [&](double v) {
    return ctx.dp(v);
  };
  const ui::Rect screen{0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight};
  root_->setFrame(screen);
  boardContainer_->setFrame(screen);

  const ui::Rect frame = boardFrame();
  board_->setFrame(frame);
  const bool band = portraitFullScreen();

  bandPicture_->setHidden(!band);
  bandPicture_->setFrame({0, frame.h - dp(kBandPictureH), frame.w, dp(kBandPictureH)});
  floatingPanel_->setHidden(band);
  floatingPanel_->setFrame({0, dp(kFloatPanelTop), frame.w, frame.h - dp(kFloatPanelTop)});

  const double cardX = band ? (frame.w - dp(kCardW)) / 2 : dp(kFloatCardX);
  card_->setFrame({cardX, dp(kIconOverhang), dp(kCardW), dp(kCardH)});
  countStrip_->setFrame({cardX, dp(kStripTop), dp(kCardW), dp(kStripH)});
  // The strip lies on the yellow band or on the dark floating panel.
  stripTextColor_ = band ? kBrown : kLightText;
  stripNumberColor_ = band ? kOrange : kGold;
  showListLink_->setTextColor(band ? kOrange : kGold);
  showCounts();
  if (prizeLine_ != nullptr) prizeLine_->setFrame(countStrip_->frame());
}

void ActiveRiddleClient::placeHotSpot() {
  const PageContext& ctx = overlay_.page;
  const double w = ctx.metrics.screenWidth;
  const double h = ctx.metrics.screenHeight;
  const double size = ctx.dp(kHotSpotSize);
  if (ctx.metrics.isPortrait) {
    // Right side, upper half: clear of the comments that run at the bottom.
    hotSpot_->setFrame({w - size - ctx.dp(12), h * 0.25, size, size});
  } else {
    hotSpot_->setFrame({w - size - ctx.dp(12), (h - size) / 2, size, size});
  }
}

// ---------------------------------------------------------------- result

void ActiveRiddleClient::requestResult() {
  if (isGettingResult_) return;
  const std::string id = tagIdOf(record_);
  platform::Host& host = overlay_.page.host;

  platform::HttpRequest req;
  req.method = platform::HttpRequest::Method::post;
  req.url = overlay_.page.http.TULVA_HTTP_GET_INTERACTION_RESULT;
  req.form["_id"] = id;
  const auto token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN);
  if (token && !token->empty()) {
    req.form["watcher_token"] = *token;
  } else if (const std::string uid = loggedInUid(host); !uid.empty()) {
    req.form["uid"] = uid;
  }

  isGettingResult_ = true;
  host.send(std::move(req), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    isGettingResult_ = false;
    onResult(toTable(reply));
  }));
}

void ActiveRiddleClient::onResult(const Json& reply) {
  if (!rec::isSuccess(reply)) return;
  const Json* data = rec::object(reply, "data");
  if (data == nullptr) return;

  if (const Json* guessers = rec::list(*data, "guessUserList")) {
    record_["guessUserList"] = *guessers;
    // After a lottery the open list shows the lucky watchers; a late list of
    // guessers must not replace them.
    if (isShowUserList_ && !isDrawing_) overlay_.active_riddle_user_list->reload(*guessers);
  }
  for (const char* key : {"count", "guessCount", "riddleStatus", "guessStatus"}) {
    if (auto value = rec::numeric(*data, key)) record_[key] = *value;
  }
  refresh();
}

// ---------------------------------------------------------------- guessing

void ActiveRiddleClient::onGuessTapped() {
  guessButton_->setEnabled(false);
  const auto fail = [this](const char* hint) {
    showHint(hint);
    guessButton_->setEnabled(true);
  };

  const std::string answer = answer_->text();
  if (answer.empty()) return fail(kHintEmptyAnswer);
  if (!record_.is_object()) return fail(kHintBadData);
  if (loggedInUid(overlay_.page.host).empty()) return fail(kHintNotLoggedIn);
  if (tagIdOf(record_).empty()) return fail(kHintBadData);
  // The reply of the guess in flight enables the button again.
  if (isPostParticipate_) return;
  sendGuess(answer);
}

void ActiveRiddleClient::sendGuess(const std::string& answer) {
  platform::Host& host = overlay_.page.host;
  const Json user = toTable(host.loggedInUser());

  platform::HttpRequest req;
  req.method = platform::HttpRequest::Method::post;
  req.url = overlay_.page.http.TULVA_HTTP_POST_PARTICIPATE;
  req.form["_id"] = tagIdOf(record_);
  req.form["platformId"] = host.platformId().value_or("");
  req.form["roomId"] = host.roomId().value_or("");
  // The id exactly as the host reports it (a number stays a number).
  req.form["uid"] = ordered(*rec::member(user, "uid"));
  req.form["userAnswer"] = answer;

  isPostParticipate_ = true;
  host.send(std::move(req),
            guard_.wrap([this](const Json& reply, const Json& /*error*/) { onGuessReply(reply); }));
}

void ActiveRiddleClient::onGuessReply(const Json& raw) {
  isPostParticipate_ = false;
  guessButton_->setEnabled(true);

  const Json reply = toTable(raw);
  if (reply.is_null()) return showHint(kHintNetwork);

  const std::optional<double> status = rec::status(reply);
  if (status == 0.0) {
    const Json* data = rec::object(reply, "data");
    const auto verdict = data != nullptr ? rec::numeric(*data, "guessStatus") : std::nullopt;
    if (!verdict) return showHint(kHintBadData);

    // A count the service leaves out (or reports as 0) still moves by the
    // guess just made.
    const auto advanced = [&](const char* key) {
      const auto given = rec::numeric(*data, key);
      return given && *given != 0 ? *given : countOf(record_, key) + 1;
    };
    if (*verdict == kGuessedRight) {
      showSuccessView();
      record_["guessCount"] = advanced("guessCount");
      writeMarker(overlay_.page.host, keys::kRiddleMarkerPrefix, tagIdOf(record_),
                  loggedInUid(overlay_.page.host));
    } else {
      playWrongAnswer();
    }
    record_["count"] = advanced("count");
    refresh();
    return;
  }
  if (status == 1.0) return showHint(kHintNoCurrency);
  const auto msg = rec::text(reply, "msg");
  showHint(msg && !msg->empty() ? *msg : kHintBadData);
}

void ActiveRiddleClient::showHint(const std::string& text) {
  if (root_ == nullptr || hint_.showing()) return;
  PageContext& ctx = overlay_.page;
  constexpr double kFont = 13;
  const double textWidth = ctx.host.measureTextWidth(text, kFont)
                               .value_or(static_cast<double>(ui::utf8Length(text)) * kFont);
  const double w =
      std::min(std::max(textWidth + ctx.dp(32), ctx.dp(120)), ctx.metrics.screenWidth - ctx.dp(24));
  const double h = ctx.dp(32);
  const ui::Rect board = ctx.scene.absoluteFrame(*board_);
  const ui::Rect cardFrame = ctx.scene.absoluteFrame(*card_);
  const double x = cardFrame.x + cardFrame.w / 2 - w / 2;
  const double y = std::max(board.y - h - ctx.dp(8), ctx.dp(8));
  hint_.show(*root_, text, kFont, {x, y, w, h}, guard_);
}

void ActiveRiddleClient::playWrongAnswer() {
  if (isShowRiddleError_) return;
  isShowRiddleError_ = true;

  wrongAnswer_->setHidden(false);
  wrongAnswer_->setAlpha(1);
  wrongAnswer_->setTranslation(0, 0);

  ui::Animation fade;
  fade.property = ui::Animation::Property::alpha;
  fade.toX = 0;
  fade.durationMs = kWrongAnswerMs;
  wrongAnswer_->animate(std::move(fade));

  ui::Animation rise;
  rise.property = ui::Animation::Property::translation;
  rise.toY = -overlay_.page.dp(10);
  rise.durationMs = kWrongAnswerMs;
  rise.onEnd = guard_.wrap([this] {
    if (wrongAnswer_ != nullptr) {
      wrongAnswer_->setHidden(true);
      wrongAnswer_->setAlpha(1);
      wrongAnswer_->setTranslation(0, 0);
    }
    isShowRiddleError_ = false;
  });
  wrongAnswer_->animate(std::move(rise));
}

void ActiveRiddleClient::showSuccessView() {
  // Once guessed right the watcher stays right; the drawing, once it plays,
  // owns the card.
  if (isGuessSucceed_ || isDrawing_ || root_ == nullptr) return;
  isGuessSucceed_ = true;
  if (answer_->editing()) answer_->endEditing();

  PageContext& ctx = overlay_.page;
  const auto dp = [&](double v) {
    return ctx.dp(v);
  };
  successView_ = card_->add(std::make_unique<ui::View>());
  successView_->setFrame({0, 0, dp(kCardW), dp(kCardH)});
  auto* line = successView_->add(std::make_unique<ui::Label>(kSuccess, 18, kOrange));
  line->setFont(18, true);
  line->setAlign(ui::TextAlign::center);
  line->setFrame({dp(20), dp(36), dp(kCardW - 40), dp(26)});
  auto* gif = successView_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_GIF_RIDDLE_RIGHT")));
  gif->setAnimated(true);
  gif->setContentMode(ui::ContentMode::aspectFit);
  gif->setFrame({dp((kCardW - 130) / 2), dp(64), dp(130), dp(130)});

  guessingArea_->setHidden(true);
  // Someone reading the rules keeps reading; the success view waits behind.
  const bool readingRules = rulesView_ != nullptr && !rulesView_->hidden();
  successView_->setHidden(readingRules);
}

// ---------------------------------------------------------------- refresh

void ActiveRiddleClient::refresh() {
  if (root_ == nullptr) return;
  const double count = countOf(record_, "count");
  const double guessCount = countOf(record_, "guessCount");
  record_["count"] = count;
  record_["guessCount"] = guessCount;
  showCounts();

  if (rec::numeric(record_, "riddleStatus") == kRiddleEnded && !isRiddleEnd_) enterEndState();
  if (root_ != nullptr && rec::numeric(record_, "guessStatus") == kGuessedRight) {
    showSuccessView();
  }
}

void ActiveRiddleClient::showCounts() {
  if (countLabel_ == nullptr || !record_.is_object()) return;
  countLabel_->setSpans({{kGuessTotal, 12, stripTextColor_},
                         {wholeNumber(countOf(record_, "count")), 12, stripNumberColor_, true}});
  guessCountLabel_->setSpans(
      {{kGuessRight, 12, stripTextColor_},
       {wholeNumber(countOf(record_, "guessCount")), 12, stripNumberColor_, true}});
}

void ActiveRiddleClient::enterEndState() {
  isRiddleEnd_ = true;
  shrinkButton_->setSource(overlay_.page.asset("TULVA_ICON_RIDDLE_CLOSE"));
  // Once the drawing plays it owns the list: a late end message must neither
  // open the right guessers over it nor replace the lucky watchers.
  if (isDrawing_) return;

  ActiveRiddleUserList& list = *overlay_.active_riddle_user_list;
  if (isShowUserList_) {
    list.reload(record_["guessUserList"]);
    return;
  }
  isShowUserList_ = true;
  const bool isAnchor = false, hasDrawn = false, needBackground = false;
  list.show(isAnchor, hasDrawn, needBackground, record_["guessUserList"]);

  if (overlay_.page.metrics.isPortrait) {
    hotSpot_->setHidden(true);
    board_->setHidden(false);
  } else {
    hideUserListForLandscape();
  }
}

// ---------------------------------------------------------------- rules, list

void ActiveRiddleClient::showRules() {
  if (answer_->editing()) answer_->endEditing();
  PageContext& ctx = overlay_.page;
  const auto dp = [&](double v) {
    return ctx.dp(v);
  };

  if (rulesView_ == nullptr) {
    rulesView_ = card_->add(std::make_unique<ui::View>());
    rulesView_->setFrame({0, 0, dp(kCardW), dp(kCardH)});

    auto* back = rulesView_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_ICON_RIDDLE_BACK")));
    back->setFrame({dp(12), dp(4), dp(22), dp(22)});
    back->setContentMode(ui::ContentMode::aspectFit);
    back->onTap([this] { hideRules(); });

    auto* panel = rulesView_->add(std::make_unique<ui::View>());
    const ui::Rect panelFrame{dp(18), dp(34), dp(kCardW - 36), dp(kCardH - 44)};
    panel->setFrame(panelFrame);
    panel->setBackgroundColor(ui::argb(0xCCFFFFFF));
    panel->setCornerRadius(dp(8));
    panel->setBorder(1, kFrame);

    auto* heading = panel->add(std::make_unique<ui::Label>(kRulesTitle, 13, kBrown));
    heading->setFont(13, true);
    heading->setAlign(ui::TextAlign::center);
    heading->setFrame({0, dp(6), panelFrame.w, dp(18)});

    // Each rule wraps within the panel; its height follows its drawn width,
    // with a little slack because renderers break lines a glyph early.
    constexpr double kFont = 10;
    constexpr double kSlack = 1.08;
    const double lineHeight = 14;
    const double textWidth = panelFrame.w - dp(16);
    double top = dp(28);
    for (const char* rule : kRules) {
      const double drawn = ctx.host.measureTextWidth(rule, kFont)
                               .value_or(static_cast<double>(ui::utf8Length(rule)) * kFont);
      const double lines = std::max(1.0, std::ceil(drawn * kSlack / textWidth));
      auto* line = panel->add(std::make_unique<ui::Label>(rule, kFont, kSoftBrown));
      line->setLines(0);
      line->setFrame({dp(8), top, textWidth, lines * lineHeight});
      top += lines * lineHeight + 2;
    }
  }

  guessingArea_->setHidden(true);
  if (successView_ != nullptr) successView_->setHidden(true);
  countStrip_->setHidden(true);
  shrinkButton_->setHidden(true);
  rulesView_->setHidden(false);
}

void ActiveRiddleClient::hideRules() {
  if (rulesView_ != nullptr) rulesView_->setHidden(true);
  if (isDrawing_) return;
  if (isGuessSucceed_ && successView_ != nullptr) {
    successView_->setHidden(false);
  } else {
    guessingArea_->setHidden(false);
  }
  countStrip_->setHidden(false);
  shrinkButton_->setHidden(false);
}

void ActiveRiddleClient::openUserList() {
  if (isShowUserList_) return;
  requestResult();
  isShowUserList_ = true;
  const bool isAnchor = false, hasDrawn = false, needBackground = false;
  overlay_.active_riddle_user_list->show(isAnchor, hasDrawn, needBackground,
                                         record_["guessUserList"]);
}

void ActiveRiddleClient::hideUserListForLandscape() {
  if (ui::View* listRoot = overlay_.active_riddle_user_list->rootView()) {
    listRoot->setHidden(true);
  }
  hideUserList_ = true;
}

// ---------------------------------------------------------------- collapse

void ActiveRiddleClient::onShrinkTapped() {
  // After the end the same button closes the riddle.
  if (isRiddleEnd_) return onHideUserList();
  if (answer_->editing()) answer_->endEditing();
  board_->setHidden(true);
  placeHotSpot();
  hotSpot_->setHidden(false);
}

void ActiveRiddleClient::onHotSpotTapped() {
  hotSpot_->setHidden(true);
  board_->setHidden(false);
  if (hideUserList_) {
    if (ui::View* listRoot = overlay_.active_riddle_user_list->rootView()) {
      listRoot->setHidden(false);
    }
    hideUserList_ = false;
  }
  // The board is made for portrait; a host that cannot turn keeps landscape.
  if (!overlay_.page.metrics.isPortrait) overlay_.page.host.turnToPortrait();
}

// ---------------------------------------------------------------- end

void ActiveRiddleClient::updateMqttData(const Json& record) {
  if (root_ == nullptr) return;
  Json incoming = toTable(record);
  if (incoming.is_object()) {
    // A message about another riddle (a late one from before this riddle)
    // must not take this riddle's place.
    const std::string incomingId = tagIdOf(incoming);
    if (!incomingId.empty() && incomingId != tagIdOf(record_)) return;

    if (rec::list(incoming, "guessUserList") == nullptr) {
      incoming["guessUserList"] = record_["guessUserList"];
    }
    // A live update carries counts, not the riddle itself: the id, the
    // content and the drawn prize stay what they were.
    for (const char* key : {"_id", "ads", "rewardsTitle", "rewardUserList"}) {
      if (!rec::has(incoming, key) && rec::has(record_, key)) incoming[key] = record_[key];
    }
    record_ = std::move(incoming);
  }
  refresh();
}

void ActiveRiddleClient::updateRiddleEnd(const Json& msg) {
  if (root_ == nullptr) return;
  const Json end = toTable(msg);
  const std::string endId = tagIdOf(end);
  if (!endId.empty() && endId != tagIdOf(record_)) return;
  finalEnd_ = true;

  const auto title = rec::text(end, "rewardsTitle");
  const Json* winners = rec::list(end, "winner");
  const bool withLottery = title && !title->empty() && winners != nullptr;
  if (!withLottery) {
    // Without a lottery the riddle is over; an open list stays until the
    // watcher closes it.
    if (!isShowUserList_) onDestroy();
    return;
  }
  if (isDrawing_) return;  // the drawing of this riddle already plays

  overlay_.active_riddle_user_list->onDestroy();
  isShowUserList_ = false;
  hideUserList_ = false;
  record_["rewardsTitle"] = *title;
  record_["rewardUserList"] = *winners;
  isCloseAllView_ = false;

  if (overlay_.page.metrics.isPortrait) {
    board_->setHidden(false);
    hotSpot_->setHidden(true);
  } else {
    placeHotSpot();
    hotSpot_->setHidden(false);
  }
  playDrawing();
}

void ActiveRiddleClient::onHideUserList() {
  if (root_ == nullptr) return;
  isShowUserList_ = false;
  hideUserList_ = false;
  if (finalEnd_) return onDestroy();
  if (rec::numeric(record_, "riddleStatus") == kRiddleEnded) {
    if (answer_->editing()) answer_->endEditing();
    board_->setHidden(true);
    hotSpot_->setHidden(true);
    isCloseAllView_ = true;
  }
}

void ActiveRiddleClient::playDrawing() {
  isDrawing_ = true;
  if (answer_->editing()) answer_->endEditing();
  PageContext& ctx = overlay_.page;
  const auto dp = [&](double v) {
    return ctx.dp(v);
  };

  guessingArea_->setHidden(true);
  if (successView_ != nullptr) successView_->setHidden(true);
  if (rulesView_ != nullptr) rulesView_->setHidden(true);
  countStrip_->setHidden(true);
  shrinkButton_->setHidden(false);

  drawing_ = card_->add(std::make_unique<ui::Image>(ctx.asset("TULVA_GIF_RIDDLE_APPEAR")));
  drawing_->setAnimated(true);
  drawing_->setContentMode(ui::ContentMode::aspectFit);
  drawing_->setFrame({dp(50), dp(32), dp(kCardW - 100), dp(kCardH - 40)});

  prizeLine_ = board_->add(std::make_unique<ui::Label>(
      kPrizePrefix + rec::text(record_, "rewardsTitle").value_or(""), 15, kPrize));
  prizeLine_->setFont(15, true);
  prizeLine_->setAlign(ui::TextAlign::center);
  prizeLine_->setFrame(countStrip_->frame());

  platform::Host& host = ctx.host;
  drawTimer_ = host.startTimer(kAppearMs, false, guard_.wrap([this] {
    drawTimer_ = 0;
    if (drawing_ == nullptr) return;
    drawing_->setSource(overlay_.page.asset("TULVA_GIF_RIDDLE_LAST"));
    drawTimer_ = overlay_.page.host.startTimer(kLastMs, false, guard_.wrap([this] {
      drawTimer_ = 0;
      showLuckyWatchers();
    }));
  }));
}

void ActiveRiddleClient::showLuckyWatchers() {
  if (root_ == nullptr) return;
  isShowUserList_ = true;
  const bool isAnchor = false, hasDrawn = true, needBackground = false;
  overlay_.active_riddle_user_list->show(isAnchor, hasDrawn, needBackground,
                                         record_["guessUserList"], record_["rewardUserList"],
                                         record_["rewardsTitle"]);
  if (!overlay_.page.metrics.isPortrait) hideUserListForLandscape();
}

// ---------------------------------------------------------------- close

void ActiveRiddleClient::onDestroy() {
  if (root_ == nullptr) return;
  if (answer_ != nullptr && answer_->editing()) answer_->endEditing();
  cancelTimers();
  guard_.close();

  if (overlay_.active_riddle_anchor_draw != nullptr)
    overlay_.active_riddle_anchor_draw->onDestroy();
  if (overlay_.active_riddle_user_list != nullptr) overlay_.active_riddle_user_list->onDestroy();
  const std::string id = tagIdOf(record_);

  root_->removeFromParent();
  root_ = nullptr;
  hotSpot_ = nullptr;
  boardContainer_ = nullptr;
  board_ = nullptr;
  bandPicture_ = nullptr;
  floatingPanel_ = nullptr;
  card_ = nullptr;
  shrinkButton_ = nullptr;
  guessingArea_ = nullptr;
  title_ = nullptr;
  tip_ = nullptr;
  answer_ = nullptr;
  wrongAnswer_ = nullptr;
  guessButton_ = nullptr;
  price_ = nullptr;
  countStrip_ = nullptr;
  countLabel_ = nullptr;
  guessCountLabel_ = nullptr;
  showListLink_ = nullptr;
  successView_ = nullptr;
  rulesView_ = nullptr;
  drawing_ = nullptr;
  prizeLine_ = nullptr;
  editingLayer_ = nullptr;
  hint_.forget();

  record_ = nullptr;
  isPostParticipate_ = false;
  isGettingResult_ = false;
  isGuessSucceed_ = false;
  isRiddleEnd_ = false;
  isShowUserList_ = false;
  finalEnd_ = false;
  isCloseAllView_ = false;
  hideUserList_ = false;
  isShowRiddleError_ = false;
  isDrawing_ = false;
  isEditing_ = false;

  if (overlay_.active_main != nullptr) overlay_.active_main->removeCurrentID(kRiddleType, id);
}

void ActiveRiddleClient::cancelTimers() {
  if (drawTimer_ != 0) overlay_.page.host.cancelTimer(drawTimer_);
  drawTimer_ = 0;
}

// ---------------------------------------------------------------- layout

void ActiveRiddleClient::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  ActiveRiddleUserList& list = *overlay_.active_riddle_user_list;
  if (root_ == nullptr) {
    list.updateLayout(fullScreen, portrait, width, height);
    return;
  }
  if (answer_->editing()) answer_->endEditing();

  layout();
  placeHotSpot();
  if (!overlay_.page.metrics.isPortrait) {
    board_->setHidden(true);
    hotSpot_->setHidden(isCloseAllView_);
    if (isShowUserList_) hideUserListForLandscape();
  }
  // In portrait what was hidden stays hidden: a board collapsed in landscape
  // waits behind the hot-spot icon.
  list.updateLayout(fullScreen, portrait, width, height);
}

// ---------------------------------------------------------------- keyboard

void ActiveRiddleClient::onAnswerBeginEditing() {
  PageContext& ctx = overlay_.page;
  if (ctx.host.os() == platform::Os::android) {
    // Android pans the window itself once it knows which field has focus.
    ctx.host.focusNotice(kAnswerTag);
    return;
  }
  if (isEditing_) return;
  isEditing_ = true;

  // A tap anywhere off the field ends the editing.
  editingLayer_ = root_->add(std::make_unique<ui::View>());
  editingLayer_->setFrame({0, 0, ctx.metrics.screenWidth, ctx.metrics.screenHeight});
  editingLayer_->onTap([this] {
    if (answer_ != nullptr && answer_->editing()) answer_->endEditing();
    overlay_.page.host.hideKeyboard();
  });

  ui::Animation up;
  up.property = ui::Animation::Property::translation;
  up.toY = -ctx.dp(portraitFullScreen() ? kKeyboardPanBand : kKeyboardPanFloating);
  up.durationMs = kKeyboardPanMs;
  boardContainer_->animate(std::move(up));
}

void ActiveRiddleClient::onAnswerEndEditing() {
  if (!isEditing_) return;
  isEditing_ = false;
  if (editingLayer_ != nullptr) editingLayer_->removeFromParent();
  editingLayer_ = nullptr;

  ui::Animation down;
  down.property = ui::Animation::Property::translation;
  down.toY = 0;
  down.durationMs = kKeyboardPanMs;
  if (boardContainer_ != nullptr) boardContainer_->animate(std::move(down));
}

}  // namespace tulva::overlay
