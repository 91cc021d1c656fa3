#include "overlay/tulva_active_draw.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "foundation/tulva_texts.h"
#include "overlay/lottery_card.h"
#include "overlay/lottery_eligibility.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

using ui::Rect;
using Place = LotteryMinimisedButton::Place;

constexpr const char* kWaitForStreamer = "等待主播开奖,请稍后...";
constexpr const char* kDrawing = "正在开奖...";

// Design units: where the card layer stands.
constexpr double kHalfScreenBottomMargin = 24;
constexpr double kLandscapeMiddleGap = 24;

// The longest countdown we keep, in seconds (about 31 years): a wild value
// from the network must not overflow the arithmetic.
constexpr double kLongestCountdown = 1e9;
// After a countdown the service draws within a second or two: the page asks
// for the result this often, this many times, unless the push came first.
constexpr int kResultAskDelayMs = 2000;
constexpr int kResultAsks = 5;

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
      pageHeight_(page.metrics.screenHeight),
      countdownTimer_(page.host),
      resultTimer_(page.host) {}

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
                   resultTimer_.start(kResultAskDelayMs, false, guard_.wrap([this, serial] {
                     if (serial == fetchSerial_) fetchResult();
                   }));
                 }));
}

void ActiveDraw::takeResult(const Json& winners) {
  state_.description["winners"] = pageWinners(winners);
  state_.resultKnown = state_.hasBeenAwarded = true;
  countdownTimer_.stop();
  resultTimer_.stop();
  if (views_->drawView != nullptr) {
    views_->winnerCard.remove();
    buildWinnerCard();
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
    // The push only says that the draw took place; the winners shown are
    // the ones the service names, so that nobody else who can reach the
    // room's topic can choose them.
    if (!state_.resultKnown) fetchResult();
  } else if (type == "hy_SyncTagData" && rec::numeric(msg, "count")) {
    state_.description["payCurrency"] = msg["count"];
    if (views_->drawView != nullptr && !state_.actionDone) {
      views_->drawCard.showParticipants(state_.description);
    }
  }
}

void ActiveDraw::clearLottery() {
  ++fetchSerial_;  // the host's description wins over a fetch still under way
  countdownTimer_.stop();
  resultTimer_.stop();
  state_ = {};
  if (!views_) return;
  views_->minimised.remove();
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
  views_->minimised.build(ctx_, *views_->root, withCountdown,
                          guard_.wrap([this] { showDrawView(); }));
  if (withCountdown) {
    state_.countdown = countdownSeconds(d);
    showTimeLeft();  // the streamer's card has its first time at the first tick
    countdownTimer_.start(1000, true, guard_.wrap([this] { tick(); }));
  }
  placeMinimisedButton(ctx_.metrics.isFullScreen ? Place::left : Place::right);
}

void ActiveDraw::placeMinimisedButton(Place place) {
  views_->minimised.place(ctx_, place, pageWidth_);
}

void ActiveDraw::tick() {
  state_.countdown -= 1;
  if (state_.countdown < 0) {
    countdownTimer_.stop();
    state_.hasBeenAwarded = true;
    if (!state_.resultKnown) fetchResult();  // in case the push does not come
    if (views_->drawView != nullptr) showWinners();
    return;
  }
  showTimeLeft();
}

void ActiveDraw::showTimeLeft() {
  views_->minimised.showTimeLeft(state_.countdown);
  if (views_->drawView != nullptr) views_->drawCard.showTimeLeft(state_.countdown);
}

// --- the card layer ---

ui::View* ActiveDraw::showDrawView() {
  ui::View* layer = onCreateDrawView();
  if (layer == nullptr) return nullptr;
  if (views_->minimised.built()) views_->minimised.setHidden(true);
  layer->setHidden(false);
  return layer;
}

ui::View* ActiveDraw::onCreateDrawView() {
  if (!views_ || !state_.description.is_object()) return nullptr;
  Views& v = *views_;
  if (v.drawView != nullptr) return v.drawView;
  // Only the card takes touches, not the space around it.
  v.drawView = ui::view(*v.root).at({0, 0, pageWidth_, pageHeight_}).passThrough();
  v.container = ui::view(*v.drawView).at(ctx_.dp(kLotteryCard));
  using Action = LotteryDrawCard::Action;
  const Action action = !state_.isAnchor                     ? Action::enter
                        : state_.method == Method::countdown ? Action::timeLeft
                                                             : Action::draw;
  std::function<void()> onAction = guard_.wrap([this] { onWatcherTap(); });
  if (action == Action::draw) onAction = guard_.wrap([this] { askForDraw(); });
  v.drawCard.build(ctx_, *v.container, state_.description, action, std::move(onAction),
                   guard_.wrap([this] { hideDrawView(); }));
  // A watcher the service has entered already waits, on this page too.
  if (!state_.isAnchor && rec::isTrue(state_.description, "isParticipated")) showWaiting();
  buildWinnerCard();
  v.drawCard.setHidden(state_.hasBeenAwarded);
  v.winnerCard.setHidden(!state_.hasBeenAwarded);
  placeContainer();
  return v.drawView;
}

void ActiveDraw::buildWinnerCard() {
  const Json* winners = rec::list(state_.description, "winners");
  views_->winnerCard.build(ctx_, *views_->container, winners ? *winners : Json::array(),
                           state_.resultKnown, loggedInUid(ctx_.host),
                           guard_.wrap([this] { hideDrawView(); }));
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
    frame.x = std::max(ctx_.dp(kLotteryEdgeMargin), w / 2 - frame.w - ctx_.dp(kLandscapeMiddleGap));
    frame.y = centredY;
  }
  v.container->setFrame(frame);
}

void ActiveDraw::hideDrawView() {
  views_->drawView->setHidden(true);
  views_->minimised.setHidden(false);
}

void ActiveDraw::showWinners() {
  views_->drawCard.setHidden(true);
  views_->winnerCard.setHidden(false);
}

// --- the watcher's side of the action button ---

void ActiveDraw::onWatcherTap() {
  if (state_.actionDone) return;
  const std::optional<std::string> refusal = eligibilityRefusal(state_.description);
  showWaiting();
  if (refusal) return views_->drawCard.refuse(*refusal);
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
  views_->drawCard.showWaiting(ctx_, state_.method == Method::byHand ? kWaitForStreamer : kDrawing);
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
    // Nothing to name the lottery by.
    return views_->drawCard.refuse(texts::TULVA_NETWORK_FAILED_TEXT);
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
                   views_->drawCard.refuse(
                       reason && !reason->empty() ? *reason : texts::TULVA_NETWORK_FAILED_TEXT);
                 }));
}

void ActiveDraw::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  ctx_.metrics.isFullScreen = fullScreen;
  ctx_.metrics.isPortrait = portrait;
  pageWidth_ = width;
  pageHeight_ = height;
  if (!views_) return;
  views_->root->setFrame({0, 0, width, height});
  if (views_->minimised.built()) placeMinimisedButton(portrait ? Place::right : Place::left);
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
  if (name == "show" || name == "updateActive" || name == "onDestroy") {
    if (name == "show") active_draw.show(entryArg(args, 0));
    if (name == "updateActive") active_draw.updateActive(entryArg(args, 0));
    if (name == "onDestroy") active_draw.onDestroy();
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
