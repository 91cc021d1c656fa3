#include "overlay/tulva_active_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"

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
constexpr ui::Color kOnCardText = ui::rgb(0xFFFFFF);
constexpr ui::Color kOnCardHighlight = ui::rgb(0xFFE066);
constexpr ui::Color kWinnerText = ui::rgb(0x7A4A1E);
constexpr ui::Color kWinnerHighlight = ui::rgb(0xF0483E);
constexpr ui::Color kAvatarFallback = ui::rgb(0xFFE8A3);
constexpr ui::Color kBadgeColor = ui::argb(0x99000000);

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

constexpr double kCardWidth = 300;
constexpr double kCardHeight = 350;  // fits a 375-high landscape screen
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

std::string twoDigits(long long v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", v);
  return buffer;
}

// A number as a person reads it: no fraction on a whole number.
std::string numberText(double value) {
  return rec::scalarText(Json(value));
}

// A value the card prints as it came: text as it is, a number without a
// needless fraction; anything else (missing, a list, a boolean) prints as
// nothing rather than as JSON.
std::string shownValue(const Json& record, std::string_view key) {
  const Json* v = rec::member(record, key);
  if (v == nullptr || !(v->is_string() || v->is_number())) return {};
  return rec::scalarText(*v);
}

// Eligibility of a watcher, in the order the steps run; the first failing
// step's text, or nothing when the watcher may take part.
//
// The steps compare fields of a description that comes from the host or the
// network, so any of them may be missing or of the wrong kind. A step admits
// a watcher only on values it can read: booleans must be the JSON true, and
// each side of a comparison a number or a text that is wholly a number. A
// value that cannot be read fails its step with that step's usual text (a
// required level or price that cannot be read is left out of the text): we
// would rather turn a watcher away with a reason than let one in on a guess.
std::optional<std::string> eligibilityRefusal(const Json& d) {
  if (!rec::isTrue(d, "isLogin")) return std::string(kNotLoggedIn);

  const Json* condition = rec::object(d, "participateCondition");
  const std::optional<double> requiredLevel =
      condition != nullptr ? rec::numeric(*condition, "level") : std::nullopt;
  const std::optional<double> userLevel = rec::numeric(d, "userLevel");
  if (!requiredLevel || !userLevel || *userLevel < *requiredLevel) {
    return kLevelBefore + (requiredLevel ? numberText(*requiredLevel) : "") + kLevelAfter;
  }

  const std::optional<double> requiredMedal = rec::numeric(d, "medalNeedLevel");
  const std::optional<double> medalLevel = rec::numeric(d, "medalLevel");
  if (!requiredMedal || !medalLevel || *medalLevel < *requiredMedal) {
    return kMedalBefore + (requiredMedal ? numberText(*requiredMedal) : "") + kLevelAfter;
  }

  if (!rec::isTrue(d, "attention")) return std::string(kNotFollowing);

  const std::optional<double> price = rec::numeric(d, "participatePrice");
  const std::optional<double> money = rec::numeric(d, "currentMoney");
  if (!price || !money || *money < *price) {
    return kRechargeBefore + (price ? numberText(*price) : "") + kPricePerTurn;
  }
  return std::nullopt;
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
  if (root_ == nullptr) {
    auto root = std::make_unique<ui::View>();
    root->setFrame({0, 0, pageWidth_, pageHeight_});
    root->setPassThrough(true);  // the video under the page keeps its touches
    root_ = ctx_.scene.root().add(std::move(root));
  }

  Json description = toTable(data);
  if (!description.is_object()) {
    fetchDescription();
    return;
  }
  // The host's description wins over a fetch still under way.
  ++fetchSerial_;
  loading_ = false;
  clearLottery();
  description_ = std::move(description);
  createMinimisedButton();
  showDrawView();
}

void ActiveDraw::fetchDescription() {
  if (loading_) return;  // one fetch at a time
  loading_ = true;
  const std::uint64_t serial = ++fetchSerial_;
  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::get;
  request.url = drawUrl_;
  ctx_.host.send(std::move(request),
                 guard_.wrap([this, serial](const Json& reply, const Json& error) {
                   if (serial != fetchSerial_) return;
                   loading_ = false;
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

void ActiveDraw::clearLottery() {
  if (timer_ != 0) ctx_.host.cancelTimer(timer_);
  timer_ = 0;
  if (minimised_ != nullptr) minimised_->removeFromParent();
  if (drawView_ != nullptr) drawView_->removeFromParent();
  minimised_ = nullptr;
  minimisedLabel_ = nullptr;
  drawView_ = nullptr;
  container_ = nullptr;
  drawCard_ = nullptr;
  winnerCard_ = nullptr;
  actionImage_ = nullptr;
  cardCountdownLabel_ = nullptr;
  animation_ = nullptr;
  bottomLine_ = nullptr;
  description_ = nullptr;
  hasBeenAwarded_ = false;
  countdown_ = 0;
  method_ = Method::byHand;
  isAnchor_ = false;
  actionDone_ = false;
}

// --- the minimised button and its countdown ---

void ActiveDraw::createMinimisedButton() {
  // Anything but method 2 is drawn by hand: without a countdown nothing on
  // this page could ever end it.
  method_ = rec::numeric(description_, "lotteryMethod") == 2.0 ? Method::countdown : Method::byHand;
  isAnchor_ = rec::isTrue(description_, "isAnchor");

  const double side = ctx_.dp(kButtonSide);
  const bool withCountdown = method_ == Method::countdown;
  auto button = std::make_unique<ui::View>();
  button->setFrame({0, 0, side, withCountdown ? side + ctx_.dp(kBadgeHeight) : side});
  auto* icon = button->add(std::make_unique<ui::Image>(ctx_.asset("TULVA_DRAW_HOT_POINT_ICON")));
  icon->setFrame({0, 0, side, side});
  icon->setContentMode(ui::ContentMode::aspectFit);
  if (withCountdown) {
    auto* badge = button->add(std::make_unique<ui::Label>(kMinimisedInitialText, 11, kOnCardText));
    badge->setFrame({0, side, side, ctx_.dp(kBadgeHeight)});
    badge->setAlign(ui::TextAlign::center);
    badge->setBackgroundColor(kBadgeColor);
    badge->setCornerRadius(ctx_.dp(kBadgeHeight) / 2);
    minimisedLabel_ = badge;
  }
  button->onTap([this] { showDrawView(); });
  minimised_ = root_->add(std::move(button));
  placeMinimisedButton(ctx_.metrics.isFullScreen ? Place::left : Place::right);

  if (withCountdown) {
    countdown_ = countdownSeconds(description_);
    writeCountdownLabels();  // the streamer's card label has its first text at the first tick
    timer_ = ctx_.host.startTimer(1000, true, guard_.wrap([this] { tick(); }));
  }
}

void ActiveDraw::placeMinimisedButton(Place place) {
  Rect frame = minimised_->frame();
  if (place == Place::left) {
    frame.x = ctx_.dp(kEdgeMargin);
    frame.y = ctx_.dp(kLeftPlaceTop);
  } else {
    frame.x = pageWidth_ - ctx_.dp(kEdgeMargin) - frame.w;
    frame.y = ctx_.dp(kRightPlaceTop);
  }
  minimised_->setFrame(frame);
}

void ActiveDraw::tick() {
  countdown_ -= 1;
  if (countdown_ < 0) {
    ctx_.host.cancelTimer(timer_);
    timer_ = 0;
    hasBeenAwarded_ = true;
    if (drawView_ != nullptr) showWinners();
    return;
  }
  writeCountdownLabels();
}

void ActiveDraw::writeCountdownLabels() {
  const long long s = std::max<std::int64_t>(countdown_, 0);
  const long long hours = s / 3600;
  const long long minutes = (s - hours * 3600) / 60;
  const long long seconds = s - hours * 3600 - minutes * 60;
  if (minimisedLabel_ != nullptr) {
    minimisedLabel_->setText(twoDigits(hours) + ":" + twoDigits(minutes) + ":" +
                             twoDigits(seconds));
  }
  if (cardCountdownLabel_ != nullptr) {
    cardCountdownLabel_->setText(twoDigits(minutes) + ":" + twoDigits(seconds));
  }
}

// --- the card layer ---

ui::View* ActiveDraw::showDrawView() {
  ui::View* layer = onCreateDrawView();
  if (layer == nullptr) return nullptr;
  if (minimised_ != nullptr) minimised_->setHidden(true);
  layer->setHidden(false);
  return layer;
}

ui::View* ActiveDraw::onCreateDrawView() {
  if (drawView_ != nullptr) return drawView_;
  if (root_ == nullptr || !description_.is_object()) return nullptr;
  auto layer = std::make_unique<ui::View>();
  layer->setFrame({0, 0, pageWidth_, pageHeight_});
  layer->setPassThrough(true);  // only the card takes touches, not the space around it
  auto* container = layer->add(std::make_unique<ui::View>());
  container->setFrame({0, 0, ctx_.dp(kCardWidth), ctx_.dp(kCardHeight)});
  drawCard_ = createDrawingCard(*container);
  winnerCard_ = createWinnerCard(*container);
  drawCard_->setHidden(hasBeenAwarded_);
  winnerCard_->setHidden(!hasBeenAwarded_);
  container_ = container;
  drawView_ = root_->add(std::move(layer));
  placeContainer();
  return drawView_;
}

ui::View* ActiveDraw::createDrawingCard(ui::View& container) {
  const double w = ctx_.dp(kCardWidth);
  const double h = ctx_.dp(kCardHeight);
  auto* card = container.add(std::make_unique<ui::View>());
  card->setFrame({0, 0, w, h});
  card->setBackgroundColor(kDrawCardColor);
  card->setCornerRadius(ctx_.dp(kCardRadius));
  card->setClipsToBounds(true);

  auto* background = card->add(std::make_unique<ui::Image>(ctx_.asset("TULVA_DRAW_BACKGROUND")));
  background->setFrame({0, 0, w, h});
  background->setContentMode(ui::ContentMode::fill);

  auto* shrink = card->add(std::make_unique<ui::Image>(ctx_.asset("TULVA_DRAW_SHRINK")));
  shrink->setFrame(scaled(kCornerButton));
  shrink->onTap([this] { hideDrawView(); });

  auto* title =
      card->add(std::make_unique<ui::Label>(shownValue(description_, "title"), 18, kOnCardText));
  title->setFont(18, true);
  title->setAlign(ui::TextAlign::center);
  title->setFrame(scaled(kTitle));

  auto* animation = card->add(std::make_unique<ui::Image>(ctx_.asset("TULVA_DRAW_ANIMATE")));
  animation->setAnimated(true);
  animation->setContentMode(ui::ContentMode::aspectFit);
  animation->setFrame(scaled(kStageAnimation));
  animation->setHidden(true);
  animation_ = animation;

  createActionButton(*card);

  auto* bottom = card->add(std::make_unique<ui::Label>());
  bottom->setFrame(scaled(kBottomLine));
  bottom->setAlign(ui::TextAlign::center);
  bottom->setSpans({
      {shownValue(description_, "payCurrency") + kParticipantsSuffix +
           std::string(kBottomLineGap, ' '),
       12, kOnCardText, false},
      {shownValue(description_, "participatePrice"), 12, kOnCardHighlight, true},
      {kPricePerTurn, 12, kOnCardText, false},
  });
  bottomLine_ = bottom;
  return card;
}

ui::View* ActiveDraw::createActionButton(ui::View& card) {
  auto* button = card.add(std::make_unique<ui::View>());
  button->setFrame(scaled(kActionButton));
  const Rect whole{0, 0, button->frame().w, button->frame().h};

  auto image = [&](ui::Asset source) {
    auto* picture = button->add(std::make_unique<ui::Image>(std::move(source)));
    picture->setFrame(whole);
    picture->setContentMode(ui::ContentMode::aspectFit);
    return picture;
  };

  if (isAnchor_ && method_ == Method::countdown) {
    // Shows the time left; the draw comes from the countdown, not a tap.
    actionImage_ = image(ctx_.asset("TULVA_DRAW_COUNT_DOWN"));
    auto* time = button->add(std::make_unique<ui::Label>("", 18, kOnCardText));
    time->setFont(18, true);
    time->setAlign(ui::TextAlign::center);
    time->setFrame(scaled(kActionTime));
    cardCountdownLabel_ = time;
    auto* caption = button->add(std::make_unique<ui::Label>(kCountdownCaption, 10, kOnCardText));
    caption->setAlign(ui::TextAlign::center);
    caption->setFrame(scaled(kActionCaption));
  } else if (isAnchor_) {
    actionImage_ = image(ctx_.asset("TULVA_DRAW_LOTTERY"));
    button->onTap([this] { showWinners(); });
  } else {
    actionImage_ = image(ctx_.asset("TULVA_DRAW_ENABLE"));
    button->onTap([this] { onWatcherTap(); });
  }
  return button;
}

ui::View* ActiveDraw::createWinnerCard(ui::View& container) {
  const double w = ctx_.dp(kCardWidth);
  const double h = ctx_.dp(kCardHeight);
  auto* card = container.add(std::make_unique<ui::View>());
  card->setFrame({0, 0, w, h});
  card->setBackgroundColor(kWinnerListColor);
  card->setCornerRadius(ctx_.dp(kCardRadius));
  card->setClipsToBounds(true);

  auto* background = card->add(std::make_unique<ui::Image>(ctx_.asset("TULVA_DRAW_WINNERS_LIST")));
  background->setFrame({0, 0, w, h});
  background->setContentMode(ui::ContentMode::fill);

  auto* close = card->add(std::make_unique<ui::Image>(ctx_.asset("TULVA_DRAW_CLOSE")));
  close->setFrame(scaled(kCornerButton));
  close->onTap([this] { hideDrawView(); });

  auto* apology = card->add(std::make_unique<ui::Label>(kApology, 15, kWinnerText));
  apology->setFont(15, true);
  apology->setAlign(ui::TextAlign::center);
  apology->setFrame(scaled(kApologyLine));

  // The rows read their own copy of the winners, so the list needs nothing
  // of this object while it lays rows out.
  auto winners = std::make_shared<std::vector<Json>>();
  if (const Json* list = rec::list(description_, "winners")) {
    for (const Json& entry : *list) {
      if (entry.is_object()) winners->push_back(entry);
    }
  }
  const double scale = ctx_.metrics.scale;
  auto* rows = card->add(std::make_unique<ui::ListView>());
  rows->setFrame(scaled(kWinnerList));
  rows->setCornerRadius(ctx_.dp(kWinnerListRadius));
  rows->setClipsToBounds(true);
  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return 1;
  };
  source.rowCount = [winners](int) {
    return static_cast<int>(std::min<std::size_t>(winners->size(), INT_MAX));
  };
  source.rowHeight = [scale](ui::ListView::Row) {
    return kWinnerRowHeight * scale;
  };
  source.cellKind = [](ui::ListView::Row) {
    return std::string("winner");
  };
  source.buildCell = [winners, scale](ui::View& cell, ui::ListView::Row row) {
    if (row.row < 0 || static_cast<std::size_t>(row.row) >= winners->size()) return;
    const Json& winner = (*winners)[static_cast<std::size_t>(row.row)];
    const double side = kAvatarSide * scale;
    const double left = kAvatarLeft * scale;
    auto* avatar = cell.add(
        std::make_unique<ui::Image>(ui::Asset{"", rec::text(winner, "image").value_or("")}));
    avatar->setFrame({left, (cell.frame().h - side) / 2, side, side});
    avatar->setBackgroundColor(kAvatarFallback);
    avatar->setCornerRadius(side / 2);
    avatar->setClipsToBounds(true);
    auto* name = cell.add(std::make_unique<ui::Label>());
    const double nameLeft = left + side + kNameGap * scale;
    name->setFrame({nameLeft, 0, std::max(0.0, cell.frame().w - nameLeft - left), cell.frame().h});
    name->setSpans({{shownValue(winner, "name"), 14, kWinnerHighlight, true},
                    {kWinnerSuffix, 14, kWinnerText, false}});
  };
  rows->setDataSource(std::move(source));
  return card;
}

void ActiveDraw::placeContainer() {
  const double w = drawView_->frame().w;
  const double h = drawView_->frame().h;
  Rect frame = container_->frame();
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
  container_->setFrame(frame);
}

ui::Rect ActiveDraw::scaled(ui::Rect r) const {
  return {ctx_.dp(r.x), ctx_.dp(r.y), ctx_.dp(r.w), ctx_.dp(r.h)};
}

void ActiveDraw::hideDrawView() {
  if (drawView_ != nullptr) drawView_->setHidden(true);
  if (minimised_ != nullptr) minimised_->setHidden(false);
}

void ActiveDraw::showWinners() {
  if (drawCard_ != nullptr) drawCard_->setHidden(true);
  if (winnerCard_ != nullptr) winnerCard_->setHidden(false);
}

// --- the watcher's side of the action button ---

void ActiveDraw::onWatcherTap() {
  if (actionDone_) return;
  if (const std::optional<std::string> refusal = eligibilityRefusal(description_)) {
    disableActionButton();
    writeBottomLine(*refusal);
    return;
  }
  disableActionButton();
  animation_->setHidden(false);
  writeBottomLine(method_ == Method::byHand ? kWaitForStreamer : kDrawing);
}

void ActiveDraw::disableActionButton() {
  actionDone_ = true;
  actionImage_->setSource(ctx_.asset("TULVA_DRAW_DISABLE"));
  if (ui::View* button = actionImage_->parent()) button->setEnabled(false);
}

void ActiveDraw::writeBottomLine(const std::string& text) {
  bottomLine_->setSpans({{text, 12, kOnCardText, false}});
}

// --- layout ---

void ActiveDraw::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  ctx_.metrics.isFullScreen = fullScreen;
  ctx_.metrics.isPortrait = portrait;
  pageWidth_ = width;
  pageHeight_ = height;
  if (root_ != nullptr) root_->setFrame({0, 0, width, height});
  if (minimised_ != nullptr) placeMinimisedButton(portrait ? Place::right : Place::left);
  if (drawView_ != nullptr) {
    drawView_->setFrame({0, 0, width, height});
    placeContainer();
  }
}

// --- close ---

void ActiveDraw::onDestroy() {
  guard_.close();
  ++fetchSerial_;
  loading_ = false;
  if (root_ != nullptr) {
    // Removing the root takes every view of the page with it.
    root_->removeFromParent();
    root_ = nullptr;
    minimised_ = nullptr;
    drawView_ = nullptr;
  }
  clearLottery();
}

// --- the page ---

LotteryPage::LotteryPage(platform::Host& host) : context_(host), active_draw(context_) {}

LotteryPage::~LotteryPage() = default;

bool LotteryPage::callEntry(const std::string& name, const Json& args) {
  const auto arg = [&](std::size_t i) -> const Json& {
    static const Json kAbsent;
    return args.is_array() && i < args.size() ? args[i] : kAbsent;
  };
  if (name == "show") {
    active_draw.show(arg(0));
    return true;
  }
  if (name == "updateLayout") {
    // The host's arguments; one that is missing or of another kind keeps
    // what the page has.
    const ScreenMetrics& m = context_.metrics;
    const ui::Rect current = context_.scene.root().frame();
    const bool fullScreen = arg(0).is_boolean() ? arg(0).get<bool>() : m.isFullScreen;
    const bool portrait = arg(1).is_boolean() ? arg(1).get<bool>() : m.isPortrait;
    const double width =
        arg(2).is_number() && arg(2).get<double>() >= 0 ? arg(2).get<double>() : current.w;
    const double height =
        arg(3).is_number() && arg(3).get<double>() >= 0 ? arg(3).get<double>() : current.h;
    context_.scene.setSize(width, height);
    active_draw.updateLayout(fullScreen, portrait, width, height);
    return true;
  }
  return false;
}

}  // namespace tulva::overlay
