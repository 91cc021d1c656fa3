#include "overlay/tulva_active_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "foundation/tulva_texts.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

using ui::Rect;

// Texts of this page.
constexpr const char* kMinimisedInitialText = "00:05:00";
constexpr const char* kCountdownCaption = "倒计时";
constexpr const char* kParticipantsSuffix = "人参与抽奖";
constexpr const char* kPricePerTurn = "萤币/次";
constexpr const char* kWaitForStreamer = "等待主播开奖,请稍后...";
constexpr const char* kDrawing = "正在开奖...";
constexpr const char* kApology = "抱歉!你与奖品擦肩而过~";
constexpr const char* kCongratulation = "恭喜!你中奖了~";
constexpr const char* kWinnerSuffix = " 获奖";
constexpr const char* kNotLoggedIn = "请先登录后再参与抽奖";
constexpr const char* kLevelBefore = "等级未达到";
constexpr const char* kMedalBefore = "粉丝勋章等级未达";
constexpr const char* kLevelAfter = "级,无法参与抽奖";
constexpr const char* kNotFollowing = "未关注主播，无法参与抽奖";
constexpr const char* kRechargeBefore = "请充值后参与抽奖,";
constexpr int kBottomLineGap = 30;  // spaces between the two halves of the bottom line

// Colours. The pictures draw over them, so a card whose background is still
// loading already reads as a card.
constexpr ui::Color kDrawCardColor = ui::rgb(0xE8402F);
constexpr ui::Color kWinnerListColor =
    ui::rgb(0xFFF6E0);  // under the rows, which let its rules show
constexpr ui::Color kOnCardText = colors::TULVA_COLOR_ON_PICTURE;
constexpr ui::Color kWinnerText = ui::rgb(0x7A4A1E);
constexpr ui::Color kAvatarFallback = ui::rgb(0xFFE8A3);

constexpr ui::TextStyle kBadgeStyle{11, kOnCardText, false, ui::TextAlign::center};
constexpr ui::TextStyle kTitleStyle{18, kOnCardText, true, ui::TextAlign::center};
constexpr ui::TextStyle kCaptionStyle{10, kOnCardText, false, ui::TextAlign::center};
constexpr ui::TextStyle kBottomStyle{12, kOnCardText, false, ui::TextAlign::center};
constexpr ui::TextStyle kPriceStyle{12, ui::rgb(0xFFE066), true};
constexpr ui::TextStyle kApologyStyle{15, kWinnerText, true, ui::TextAlign::center};
constexpr ui::TextStyle kWinnerNameStyle{14, ui::rgb(0xF0483E), true};
constexpr ui::TextStyle kWinnerSuffixStyle{14, kWinnerText};

// Geometry in design units. Both cards share one size, and the places follow
// their pictures: the drawing card's light stage holds the animation, the
// action button sits between the stage and the thin line above the bottom
// line; the winner card's cream area holds the apology and the rows, one row
// between each pair of its ruled lines.
constexpr double kButtonSide = 64;  // the minimised icon
constexpr double kBadgeHeight = 18;
constexpr double kEdgeMargin = 12;
constexpr double kLeftPlaceTop = 88;    // full-screen player: left, near the top
constexpr double kRightPlaceTop = 180;  // other players: right, lower down
constexpr double kHalfScreenBottomMargin = 24;
constexpr double kLandscapeMiddleGap = 24;

constexpr Rect kCard{0, 0, 300, 350};  // fits a 375-high landscape screen
constexpr double kCardRadius = 20;
constexpr Rect kCornerButton{262, 10, 28, 28};  // shrink and close
constexpr Rect kTitle{44, 22, 212, 30};
constexpr Rect kStageAnimation{80, 80, 140, 140};
constexpr Rect kActionButton{112, 240, 76, 76};
constexpr Rect kActionTime{0, 18, 76, 22};
constexpr Rect kActionCaption{0, 42, 76, 14};
constexpr Rect kBottomLine{10, 324, 280, 20};
constexpr Rect kApologyLine{20, 70, 260, 50};
constexpr Rect kWinnerList{20, 120, 260, 210};  // down to the cream area's rounded foot
constexpr double kWinnerListRadius = 12;
constexpr double kWinnerRowHeight = 50;
constexpr double kAvatarSide = 36;
constexpr double kAvatarLeft = 14;
constexpr double kNameGap = 12;

// The longest countdown we keep, in seconds (about 31 years): a wild value
// from the network must not overflow the arithmetic.
constexpr double kLongestCountdown = 1e9;
// After a countdown the service draws within a second or two: the page asks
// for the result this often, this many times, unless the push came first.
constexpr int kResultAskDelayMs = 2000;
constexpr int kResultAsks = 5;

// A clock: each part in two digits or more, parted by colons.
std::string clockText(std::initializer_list<long long> parts) {
  std::string text;
  for (const long long part : parts) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%s%02lld", text.empty() ? "" : ":", part);
    text += buffer;
  }
  return text;
}

// A value the card prints as it came: text as it is, a number without a
// needless fraction; anything else (missing, a list, a boolean) prints as
// nothing rather than as JSON.
std::string shownValue(const Json& record, std::string_view key) {
  const Json* v = rec::member(record, key);
  if (v == nullptr || !(v->is_string() || v->is_number())) return {};
  return rec::scalarText(*v);
}

// The first refusal a watcher meets, in the order the steps run, or nothing
// when the watcher may take part. The description comes from the host or the
// network, so a step admits only on values it can read (the JSON true, numbers
// or wholly numeric texts); one it cannot read refuses with the step's usual
// text, leaving out a need it could not read: we would rather turn a watcher
// away with a reason than let one in on a guess.
std::optional<std::string> eligibilityRefusal(const Json& d) {
  const auto falls = [](std::optional<double> need, std::optional<double> have) {
    return !need || !have || *have < *need;
  };
  // A need as a person reads it: no fraction on a whole number.
  const auto named = [](std::optional<double> need) -> std::string {
    return need ? rec::scalarText(Json(*need)) : "";
  };
  if (!rec::isTrue(d, "isLogin")) return std::string(kNotLoggedIn);
  const Json* condition = rec::object(d, "participateCondition");
  const auto level = condition != nullptr ? rec::numeric(*condition, "level") : std::nullopt;
  if (falls(level, rec::numeric(d, "userLevel"))) return kLevelBefore + named(level) + kLevelAfter;
  const auto medal = rec::numeric(d, "medalNeedLevel");
  if (falls(medal, rec::numeric(d, "medalLevel"))) return kMedalBefore + named(medal) + kLevelAfter;
  if (!rec::isTrue(d, "attention")) return std::string(kNotFollowing);
  const auto price = rec::numeric(d, "participatePrice");
  if (falls(price, rec::numeric(d, "currentMoney"))) {
    return kRechargeBefore + named(price) + kPricePerTurn;
  }
  return std::nullopt;
}

// Winners as the winner card lists them ({image, name, uid}), from a
// description's list or from the service's persons ({avatar, nickname, uid}).
Json pageWinners(const Json& list) {
  Json winners = Json::array();
  for (const Json& w : list.is_array() ? list : Json::array()) {
    if (!w.is_object()) continue;
    if (rec::has(w, "name")) {
      winners.push_back(w);
    } else {
      winners.push_back({{"image", w.value("avatar", Json())},
                         {"name", w.value("nickname", Json())},
                         {"uid", w.value("uid", Json())}});
    }
  }
  return winners;
}

// Whole seconds until the draw. A missing or unreadable time counts as a
// draw that is due now, so the page never waits forever on a countdown it
// cannot read.
std::int64_t countdownSeconds(const Json& d) {
  const double ms = rec::numeric(d, "lotteryAfterMillisecond").value_or(0);
  const double seconds = std::floor(ms / 1000);
  return static_cast<std::int64_t>(std::clamp(seconds, -1.0, kLongestCountdown));
}

}  // namespace

// --- open ---

ActiveDraw::ActiveDraw(PageContext& page)
    : ctx_(page),
      drawUrl_(page.host.settings().lotteryHost(page.host.environmentLevel()) + "tulva/draw"),
      pageWidth_(page.metrics.screenWidth),
      pageHeight_(page.metrics.screenHeight) {}

ActiveDraw::~ActiveDraw() {
  onDestroy();
}

void ActiveDraw::show(const Json& data) {
  ctx_.metrics.isFullScreen = ctx_.host.isFullScreen();
  ctx_.metrics.isPortrait = ctx_.host.isPortrait();
  if (!views_) {
    // The video under the page keeps its touches.
    views_.emplace(Views{}).root =
        ui::view(ctx_.scene.root()).at({0, 0, pageWidth_, pageHeight_}).passThrough();
  }

  Json description = toTable(data);
  if (!description.is_object()) {
    fetchDescription();
    return;
  }
  clearLottery();
  state_.description = std::move(description);
  // A description that lists winners, or says it was drawn, carries the draw.
  const Json* winners = rec::list(state_.description, "winners");
  state_.hasBeenAwarded = rec::isTrue(state_.description, "hasBeenAwarded");
  state_.resultKnown = state_.hasBeenAwarded || (winners != nullptr && !winners->empty());
  createMinimisedButton();
  showDrawView();
}

void ActiveDraw::fetchDescription() {
  if (state_.loading) return;  // one fetch at a time
  state_.loading = true;
  const std::uint64_t serial = ++fetchSerial_;
  ctx_.host.send({.method = platform::HttpRequest::Method::get, .url = drawUrl_},
                 guard_.wrap([this, serial](const Json& reply, const Json& error) {
                   if (serial != fetchSerial_) return;
                   state_.loading = false;
                   if (!error.is_null()) return;
                   const Json decoded = toTable(reply);
                   if (!rec::isSuccess(decoded)) return;
                   // A success without a description stops here: showing
                   // "nothing" again would fetch again, without end.
                   const Json* data = rec::object(decoded, "data");
                   if (data == nullptr) return;
                   show(*data);
                 }));
}

void ActiveDraw::fetchResult() {
  const std::uint64_t serial = ++fetchSerial_;
  ctx_.host.send({.method = platform::HttpRequest::Method::get, .url = drawUrl_},
                 guard_.wrap([this, serial](const Json& reply, const Json&) {
                   if (serial != fetchSerial_ || state_.resultKnown) return;
                   const Json decoded = toTable(reply);
                   const Json* data = rec::object(decoded, "data");
                   if (data != nullptr &&
                       rec::text(*data, "_id") == rec::text(state_.description, "_id") &&
                       rec::isTrue(*data, "hasBeenAwarded")) {
                     return takeResult(data->value("winners", Json::array()));
                   }
                   if (++state_.resultAsks >= kResultAsks) return;
                   // Kept, so that a page closed meanwhile leaves no timer behind.
                   state_.resultTimer =
                       ctx_.host.startTimer(kResultAskDelayMs, false, guard_.wrap([this, serial] {
                         state_.resultTimer = 0;
                         if (serial == fetchSerial_) fetchResult();
                       }));
                 }));
}

void ActiveDraw::takeResult(const Json& winners) {
  state_.description["winners"] = pageWinners(winners);
  state_.resultKnown = state_.hasBeenAwarded = true;
  if (state_.timer != 0) ctx_.host.cancelTimer(std::exchange(state_.timer, 0));
  if (state_.resultTimer != 0) ctx_.host.cancelTimer(std::exchange(state_.resultTimer, 0));
  if (views_->drawView != nullptr) {
    views_->winnerCard->removeFromParent();
    views_->winnerCard = createWinnerCard(*views_->container);
  }
  showDrawView();
  showWinners();
}

void ActiveDraw::updateActive(const Json& message) {
  const Json m = toTable(message);
  const Json msg = toTable(m.is_object() ? m.value("msg", Json()) : Json());
  const std::optional<std::string> id = rec::text(state_.description, "_id");
  if (!views_ || !id || rec::text(msg, "_id") != id) return;
  const std::optional<std::string> type = rec::text(m, "type");
  if (type == "hy_RemoveStreamerTag" && rec::list(msg, "winner") != nullptr) {
    takeResult(msg["winner"]);
  } else if (type == "hy_SyncTagData" && rec::numeric(msg, "count")) {
    state_.description["payCurrency"] = msg["count"];
    if (views_->bottomLine != nullptr && !state_.actionDone) writeParticipants();
  }
}

void ActiveDraw::clearLottery() {
  ++fetchSerial_;  // the host's description wins over a fetch still under way
  if (state_.timer != 0) ctx_.host.cancelTimer(state_.timer);
  if (state_.resultTimer != 0) ctx_.host.cancelTimer(state_.resultTimer);
  state_ = {};
  if (!views_) return;
  if (views_->minimised != nullptr) views_->minimised->removeFromParent();
  if (views_->drawView != nullptr) views_->drawView->removeFromParent();
  views_ = Views{.root = views_->root};
}

// --- the minimised button and its countdown ---

void ActiveDraw::createMinimisedButton() {
  // Anything but method 2 is drawn by hand: without a countdown nothing on
  // this page could ever end it.
  const Json& d = state_.description;
  state_.method = rec::numeric(d, "lotteryMethod") == 2.0 ? Method::countdown : Method::byHand;
  state_.isAnchor = rec::isTrue(d, "isAnchor");

  const bool withCountdown = state_.method == Method::countdown;
  const double side = ctx_.dp(kButtonSide);
  const double badge = ctx_.dp(kBadgeHeight);
  Views& v = *views_;
  v.minimised = ui::view(*v.root)
                    .at({0, 0, side, withCountdown ? side + badge : side})
                    .onTap(guard_.wrap([this] { showDrawView(); }));
  ui::image(*v.minimised, ctx_.asset("TULVA_DRAW_HOT_POINT_ICON")).at({0, 0, side, side}).fit();
  if (withCountdown) {
    v.minimisedLabel = ui::label(*v.minimised, kMinimisedInitialText, kBadgeStyle)
                           .at({0, side, side, badge})
                           .background(colors::TULVA_COLOR_PICTURE_VEIL)
                           .corner(badge / 2);
    state_.countdown = countdownSeconds(d);
    writeCountdownLabels();  // the streamer's card label has its first text at the first tick
    state_.timer = ctx_.host.startTimer(1000, true, guard_.wrap([this] { tick(); }));
  }
  placeMinimisedButton(ctx_.metrics.isFullScreen ? Place::left : Place::right);
}

void ActiveDraw::placeMinimisedButton(Place place) {
  ui::View& button = *views_->minimised;
  const Rect f = button.frame();
  const double margin = ctx_.dp(kEdgeMargin);
  button.setFrame(place == Place::left
                      ? Rect{margin, ctx_.dp(kLeftPlaceTop), f.w, f.h}
                      : Rect{pageWidth_ - margin - f.w, ctx_.dp(kRightPlaceTop), f.w, f.h});
}

void ActiveDraw::tick() {
  state_.countdown -= 1;
  if (state_.countdown < 0) {
    ctx_.host.cancelTimer(state_.timer);
    state_.timer = 0;
    state_.hasBeenAwarded = true;
    if (!state_.resultKnown) fetchResult();  // in case the push does not come
    if (views_->drawView != nullptr) showWinners();
    return;
  }
  writeCountdownLabels();
}

void ActiveDraw::writeCountdownLabels() {
  const long long s = std::max<std::int64_t>(state_.countdown, 0);
  views_->minimisedLabel->setText(clockText({s / 3600, s % 3600 / 60, s % 60}));
  if (views_->cardCountdownLabel != nullptr) {
    views_->cardCountdownLabel->setText(clockText({s % 3600 / 60, s % 60}));
  }
}

// --- the card layer ---

ui::View* ActiveDraw::showDrawView() {
  ui::View* layer = onCreateDrawView();
  if (layer == nullptr) return nullptr;
  if (views_->minimised != nullptr) views_->minimised->setHidden(true);
  layer->setHidden(false);
  return layer;
}

ui::View* ActiveDraw::onCreateDrawView() {
  if (!views_ || !state_.description.is_object()) return nullptr;
  Views& v = *views_;
  if (v.drawView != nullptr) return v.drawView;
  // Only the card takes touches, not the space around it.
  v.drawView = ui::view(*v.root).at({0, 0, pageWidth_, pageHeight_}).passThrough();
  v.container = ui::view(*v.drawView).at(ctx_.dp(kCard));
  v.drawCard = createDrawingCard(*v.container);
  v.winnerCard = createWinnerCard(*v.container);
  v.drawCard->setHidden(state_.hasBeenAwarded);
  v.winnerCard->setHidden(!state_.hasBeenAwarded);
  placeContainer();
  return v.drawView;
}

ui::View& ActiveDraw::createCard(ui::View& container, ui::Color color, const char* picture,
                                 const char* cornerButton) {
  const Rect whole = ctx_.dp(kCard);
  ui::View& card =
      *ui::view(container).at(whole).background(color).corner(ctx_.dp(kCardRadius)).clips();
  ui::image(card, ctx_.asset(picture)).at(whole).stretch();
  ui::image(card, ctx_.asset(cornerButton)).at(ctx_.dp(kCornerButton)).onTap(guard_.wrap([this] {
    hideDrawView();
  }));
  return card;
}

ui::View* ActiveDraw::createDrawingCard(ui::View& container) {
  const Json& d = state_.description;
  ui::View& card =
      createCard(container, kDrawCardColor, "TULVA_DRAW_BACKGROUND", "TULVA_DRAW_SHRINK");
  ui::label(card, shownValue(d, "title"), kTitleStyle).at(ctx_.dp(kTitle));
  views_->animation = ui::image(card, ctx_.asset("TULVA_DRAW_ANIMATE"))
                          .animated()
                          .fit()
                          .at(ctx_.dp(kStageAnimation))
                          .hidden();
  createActionButton(card);
  views_->bottomLine = ui::label(card, "", kBottomStyle).at(ctx_.dp(kBottomLine));
  writeParticipants();
  // A watcher the service has entered already waits, on this page too.
  if (!state_.isAnchor && rec::isTrue(d, "isParticipated")) showWaiting();
  return &card;
}

void ActiveDraw::createActionButton(ui::View& card) {
  const Rect frame = ctx_.dp(kActionButton);
  ui::View& button = *ui::view(card).at(frame);
  auto picture = [&](const char* asset) {
    return ui::image(button, ctx_.asset(asset)).at({0, 0, frame.w, frame.h}).fit().get();
  };
  if (state_.isAnchor && state_.method == Method::countdown) {
    // Shows the time left; the draw comes from the countdown, not a tap.
    views_->actionImage = picture("TULVA_DRAW_COUNT_DOWN");
    views_->cardCountdownLabel = ui::label(button, "", kTitleStyle).at(ctx_.dp(kActionTime));
    ui::label(button, kCountdownCaption, kCaptionStyle).at(ctx_.dp(kActionCaption));
  } else if (state_.isAnchor) {
    views_->actionImage = picture("TULVA_DRAW_LOTTERY");
    button.onTap(guard_.wrap([this] { askForDraw(); }));
  } else {
    views_->actionImage = picture("TULVA_DRAW_ENABLE");
    button.onTap(guard_.wrap([this] { onWatcherTap(); }));
  }
}

ui::View* ActiveDraw::createWinnerCard(ui::View& container) {
  ui::View& card =
      createCard(container, kWinnerListColor, "TULVA_DRAW_WINNERS_LIST", "TULVA_DRAW_CLOSE");
  // The rows read their own copy of the winners, so the list needs nothing
  // of this object while it lays rows out.
  auto winners = std::make_shared<std::vector<Json>>();
  if (const Json* list = rec::list(state_.description, "winners")) {
    for (const Json& entry : *list) {
      if (entry.is_object()) winners->push_back(entry);
    }
  }
  const std::string viewer = loggedInUid(ctx_.host);
  const bool won = std::any_of(winners->begin(), winners->end(), [&](const Json& w) {
    return !viewer.empty() && rec::asText(w, "uid") == viewer;
  });
  ui::label(card,
            !state_.resultKnown ? kDrawing
            : won               ? kCongratulation
                                : kApology,
            kApologyStyle)
      .at(ctx_.dp(kApologyLine));
  const double scale = ctx_.metrics.scale;
  const auto buildRow = [winners, scale](ui::View& cell, int index) {
    const Json& winner = (*winners)[static_cast<std::size_t>(index)];
    const double side = kAvatarSide * scale;
    const double left = kAvatarLeft * scale;
    ui::image(cell, {"", rec::text(winner, "image").value_or("")})
        .at({left, (cell.frame().h - side) / 2, side, side})
        .background(kAvatarFallback)
        .corner(side / 2)
        .clips();
    const double nameLeft = left + side + kNameGap * scale;
    ui::label(cell, "", kWinnerSuffixStyle)
        .at({nameLeft, 0, std::max(0.0, cell.frame().w - nameLeft - left), cell.frame().h})
        .spans({kWinnerNameStyle.span(shownValue(winner, "name")),
                kWinnerSuffixStyle.span(kWinnerSuffix)});
  };
  ui::list(card)
      .at(ctx_.dp(kWinnerList))
      .corner(ctx_.dp(kWinnerListRadius))
      .clips()
      .rows(
          "winner", kWinnerRowHeight * scale,
          [winners] { return static_cast<int>(winners->size()); }, buildRow);
  return &card;
}

void ActiveDraw::placeContainer() {
  const Views& v = *views_;
  const double w = v.drawView->frame().w;
  const double h = v.drawView->frame().h;
  Rect frame = v.container->frame();
  const double centredY = std::max(0.0, (h - frame.h) / 2);
  if (ctx_.metrics.isPortrait) {
    frame.x = (w - frame.w) / 2;
    // A half-screen player leaves the lower part of the page to the room, so
    // the card sits lower there than over a full-screen player.
    frame.y = ctx_.metrics.isFullScreen
                  ? centredY
                  : std::max(centredY, h - frame.h - ctx_.dp(kHalfScreenBottomMargin));
  } else {
    frame.x = std::max(ctx_.dp(kEdgeMargin), w / 2 - frame.w - ctx_.dp(kLandscapeMiddleGap));
    frame.y = centredY;
  }
  v.container->setFrame(frame);
}

void ActiveDraw::hideDrawView() {
  views_->drawView->setHidden(true);
  views_->minimised->setHidden(false);
}

void ActiveDraw::showWinners() {
  views_->drawCard->setHidden(true);
  views_->winnerCard->setHidden(false);
}

// --- the watcher's side of the action button ---

void ActiveDraw::onWatcherTap() {
  if (state_.actionDone) return;
  const std::optional<std::string> refusal = eligibilityRefusal(state_.description);
  showWaiting();
  if (refusal) return refuse(*refusal);
  // The service checks again, charges once and may still refuse; its reason
  // then replaces the waiting line, and the button stays used up.
  platform::Host& host = ctx_.host;
  ask(ctx_.http.TULVA_HTTP_POST_PARTICIPATE,
      {{"_id", state_.description.value("_id", Json())},
       {"platformId", host.platformId().value_or("")},
       {"roomId", host.roomId().value_or("")},
       {"uid", loggedInUid(host)}},
      [](const Json&) {});
}

void ActiveDraw::showWaiting() {
  state_.actionDone = true;
  views_->actionImage->setSource(ctx_.asset("TULVA_DRAW_DISABLE"));
  views_->actionImage->parent()->setEnabled(false);
  views_->animation->setHidden(false);
  writeBottomLine(state_.method == Method::byHand ? kWaitForStreamer : kDrawing);
}

void ActiveDraw::askForDraw() {
  const std::optional<std::string> token = ctx_.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  if (state_.resultKnown) return showWinners();  // drawn already: the card shows it
  if (!token) return;
  ask(ctx_.http.TULVA_HTTP_DRAW_LOTTERY,
      {{"streamer_token", *token}, {"_id", state_.description.value("_id", Json())}},
      [this](const Json& data) { takeResult(data.value("winner", Json::array())); });
}

void ActiveDraw::ask(std::string url, nlohmann::ordered_json form,
                     std::function<void(const Json&)> done) {
  if (state_.asking) return;
  if (!rec::text(state_.description, "_id")) {
    return refuse(texts::TULVA_NETWORK_FAILED_TEXT);  // nothing to name the lottery by
  }
  state_.asking = true;
  const std::uint64_t serial = fetchSerial_;
  ctx_.host.send({.url = std::move(url), .form = std::move(form)},
                 guard_.wrap([this, serial, done](const Json& reply, const Json&) {
                   if (serial != fetchSerial_) return;
                   state_.asking = false;
                   const Json decoded = toTable(reply);
                   const Json* data = rec::object(decoded, "data");
                   if (rec::isSuccess(decoded) && data != nullptr) return done(*data);
                   const std::optional<std::string> reason = rec::text(decoded, "msg");
                   refuse(reason && !reason->empty() ? *reason : texts::TULVA_NETWORK_FAILED_TEXT);
                 }));
}

void ActiveDraw::refuse(const std::string& reason) {
  views_->animation->setHidden(true);
  writeBottomLine(reason);
}

void ActiveDraw::writeBottomLine(const std::string& text) {
  views_->bottomLine->setSpans({kBottomStyle.span(text)});
}

// "N人参与抽奖", the gap, then the price, highlighted, per turn.
void ActiveDraw::writeParticipants() {
  const Json& d = state_.description;
  views_->bottomLine->setSpans(
      {kBottomStyle.span(shownValue(d, "payCurrency") + kParticipantsSuffix +
                         std::string(kBottomLineGap, ' ')),
       kPriceStyle.span(shownValue(d, "participatePrice")), kBottomStyle.span(kPricePerTurn)});
}

void ActiveDraw::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  ctx_.metrics.isFullScreen = fullScreen;
  ctx_.metrics.isPortrait = portrait;
  pageWidth_ = width;
  pageHeight_ = height;
  if (!views_) return;
  views_->root->setFrame({0, 0, width, height});
  if (views_->minimised != nullptr) placeMinimisedButton(portrait ? Place::right : Place::left);
  if (views_->drawView != nullptr) {
    views_->drawView->setFrame({0, 0, width, height});
    placeContainer();
  }
}

void ActiveDraw::onDestroy() {
  guard_.close();
  clearLottery();
  // Removing the root takes every view of the page with it.
  if (views_) views_->root->removeFromParent();
  views_.reset();
}

// --- the page ---

LotteryPage::LotteryPage(platform::Host& host) : context_(host), active_draw(context_) {}

LotteryPage::~LotteryPage() = default;

bool LotteryPage::callEntry(const std::string& name, const Json& args) {
  if (name == "show" || name == "updateActive") {
    if (name == "show") active_draw.show(entryArg(args, 0));
    if (name == "updateActive") active_draw.updateActive(entryArg(args, 0));
    return true;
  }
  if (name != "updateLayout") return false;
  // The host's arguments; one that is missing or of another kind keeps what
  // the page has.
  const auto flag = [&](std::size_t i, bool kept) {
    return entryArg(args, i).is_boolean() ? entryArg(args, i).get<bool>() : kept;
  };
  const auto size = [&](std::size_t i, double kept) {
    const Json& v = entryArg(args, i);
    return v.is_number() && v.get<double>() >= 0 ? v.get<double>() : kept;
  };
  const ui::Rect current = context_.scene.root().frame();
  const double width = size(2, current.w);
  const double height = size(3, current.h);
  context_.scene.setSize(width, height);
  active_draw.updateLayout(flag(0, context_.metrics.isFullScreen),
                           flag(1, context_.metrics.isPortrait), width, height);
  return true;
}

}  // namespace tulva::overlay
