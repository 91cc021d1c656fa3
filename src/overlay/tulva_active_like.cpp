#include "overlay/tulva_active_like.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/interaction_type.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "foundation/tulva_texts.h"
#include "overlay/tag_record.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {

constexpr std::int64_t kStreamerPollMs = 10000;

// The background and the small hearts loop in files drawn to these lengths.
constexpr std::int64_t kBackgroundLoopMs = 2000;
constexpr std::int64_t kSmallHeartsLoopMs = 3000;

constexpr const char* kLoginToast = "登录后才能点赞哦～";
constexpr const char* kEndedText = "点赞已结束";

// The total: the number in size 10, the unit (万, 千万, 亿) in size 8; the
// spans carry their sizes.
constexpr ui::TextStyle kTotalStyle{14, colors::TULVA_COLOR_ON_PICTURE, false,
                                    ui::TextAlign::center};
constexpr ui::TextStyle kNumberStyle{10, colors::TULVA_COLOR_ON_PICTURE, true};
constexpr ui::TextStyle kUnitStyle{8, colors::TULVA_COLOR_ON_PICTURE, true};
constexpr ui::TextStyle kEndedStyle{11, colors::TULVA_COLOR_ON_PICTURE, true,
                                    ui::TextAlign::center};

// The panel in design units; everything else is placed on the panel.
constexpr ui::Rect kPanelPortrait{10, 120, 96, 124};
constexpr ui::Rect kPanelLandscape{10, 56, 96, 124};

std::string withOneDecimal(double tenths) {
  // `tenths` is a whole number of tenths; huge totals still print, never wrap.
  char buffer[64];
  if (tenths < 9e15) {
    const auto t = static_cast<long long>(tenths);
    std::snprintf(buffer, sizeof buffer, "%lld.%lld", t / 10, t % 10);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1e", tenths / 10);
  }
  return buffer;
}

std::string plainNumber(double n) {
  char buffer[64];
  if (n == std::floor(n) && std::fabs(n) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n));
  } else {
    std::snprintf(buffer, sizeof buffer, "%g", n);
  }
  return buffer;
}

}  // namespace

ActiveLike::~ActiveLike() {
  // The page may go without onDestroy; nothing of ours may stay behind (the
  // timers cancel themselves).
  if (views_) views_->root->removeFromParent();
}

// --- open ---------------------------------------------------------------------

ui::View* ActiveLike::show(const Json& record) {
  const Json decoded = toTable(record);
  if (!decoded.is_object()) return nullptr;
  state_.data = decoded;
  if (!views_) buildPanel();
  views_->picture->setSource({"", rec::text(adsOf(state_.data), "likeImage").value_or("")});
  if (state_.anchor) {
    startPoll();
  } else {
    requestWatcherView();
  }
  draw();
  return views_->root;
}

void ActiveLike::showAnchor(const Json& record) {
  // Without a record nothing opens, and a later watcher opening must not
  // inherit streamer mode.
  if (!toTable(record).is_object()) return;
  state_.anchor = true;
  show(record);
}

void ActiveLike::buildPanel() {
  PageContext& ctx = overlay_.page;
  const ScreenMetrics& m = ctx.metrics;
  Views& v = views_.emplace(Views{});

  v.root = ui::view(ctx.scene.root())
               .at({0, 0, m.screenWidth, m.screenHeight})
               .passThrough()
               .tag("like_root");
  ui::View& panel = *ui::view(*v.root)
                         .at(ctx.dp(m.isPortrait ? kPanelPortrait : kPanelLandscape))
                         .passThrough()
                         .tag("like_panel");

  ui::svga(panel, ctx.asset("TULVA_LIKE_BACKGROUND_SVGA"), kBackgroundLoopMs)
      .at(ctx.dp({4, 0, 88, 88}))  // reaches 12 past the picture
      .passThrough()
      .tag("like_background")
      ->play(0);

  const ui::Rect picture = ctx.dp({16, 12, 64, 64});
  v.picture = ui::image(panel, {})
                  .at(picture)
                  .corner(picture.w / 2)
                  .clips()
                  .border(ctx.dp(2), colors::TULVA_COLOR_ON_PICTURE)
                  .placeholder(ctx.asset("tulva_like_loading"))
                  .fill()
                  .tag("like_picture");
  v.mask = ui::view(panel)
               .at(picture)
               .corner(picture.w / 2)
               .background(colors::TULVA_COLOR_PICTURE_VEIL)
               .hidden()
               .tag("like_mask");
  ui::label(*v.mask, kEndedText, kEndedStyle).at({0, 0, picture.w, picture.h});

  v.smallHearts = ui::svga(panel, ctx.asset("TULVA_LIKE_SMALL_HEART_SVGA"), kSmallHeartsLoopMs)
                      .at(ctx.dp({60, 20, 36, 72}))
                      .passThrough()
                      .tag("like_small_hearts");
  v.smallHearts->play(0);

  // The halo sits exactly behind the button, the bursts over it.
  const ui::Rect button = ctx.dp({6, 86, 84, 28});
  v.tapEffects.buildHalo(panel, button);
  v.likeButton = ui::image(panel, ctx.asset("TULVA_FAVOR_BUTTON"))
                     .at(button)
                     .fit()
                     .tag("like_button")
                     .onTap(guard_.wrap([this] { onLikeTapped(); }))
                     .enabled(!state_.anchor);
  // The button's picture carries its heart on the left; the total takes the
  // rest of its width.
  v.total = ui::label(*v.likeButton, "", kTotalStyle)
                .at({button.w * 0.30, 0, button.w * 0.66, button.h})
                .tag("like_total");

  v.tapEffects.buildBursts(ctx, panel);

  // Streamer: the stop button from the start. Watchers: hidden until the end,
  // when it becomes the close button.
  v.cornerButton = ui::image(panel, ctx.asset("TULVA_LIKE_STOP"))
                       .at(ctx.dp({64, 8, 20, 20}))  // over the picture's corner
                       .fit()
                       .tag("like_corner_button")
                       .hidden(!state_.anchor)
                       .onTap(guard_.wrap([this] { onCornerTapped(); }));
}

// --- drawing ----------------------------------------------------------------------

double ActiveLike::total() const {
  return rec::numeric(state_.data, "count").value_or(0);
}

std::string ActiveLike::tagId() const {
  return rec::asText(state_.data, "_id").value_or("");
}

std::vector<ui::Span> ActiveLike::totalSpans(double n) {
  if (!(n >= 100000)) return {kNumberStyle.span(plainNumber(n))};
  auto withUnit = [](double tenths, const char* unit) -> std::vector<ui::Span> {
    return {kNumberStyle.span(withOneDecimal(tenths)), kUnitStyle.span(unit)};
  };
  if (n < 10000000) return withUnit(std::floor(n / 1000), "万");
  if (n < 100000000) return withUnit(std::floor(n / 1000000), "千万");
  return withUnit(std::floor(n / 10000000), "亿");
}

void ActiveLike::draw() {
  views_->total->setSpans(totalSpans(total()));
  if (rec::isTrue(state_.data, "isDeleted") && !state_.ended) enterEndState();
}

void ActiveLike::enterEndState() {
  state_.ended = true;
  pollTimer_.stop();
  views_->mask->setHidden(false);
  views_->likeButton->setEnabled(false);
  views_->smallHearts->stop();
  views_->cornerButton->setSource(overlay_.page.asset("TULVA_LIKE_CLOSE"));
  views_->cornerButton->setEnabled(true);
  views_->cornerButton->setHidden(false);
  // Above the mask, so the close button stays reachable.
  views_->cornerButton->parent()->bringToFront(views_->cornerButton);
}

bool ActiveLike::isForeign(const Json& msg) const {
  // A late message of an earlier drive must neither credit its counts here
  // nor end the drive on screen.
  const auto incoming = rec::asText(msg, "_id");
  return incoming && !incoming->empty() && !tagId().empty() && *incoming != tagId();
}

void ActiveLike::takeRecord(const Json& msg) {
  // A message carries only the live fields; what it lacks (the content, the
  // id) stays as it was, so later requests still name this drive.
  Json next = state_.data.is_object() ? state_.data : Json::object();
  for (const auto& [key, value] : msg.items()) next[key] = value;
  state_.data = std::move(next);
}

// --- live messages -------------------------------------------------------------------

void ActiveLike::updateMqttData(const Json& msg) {
  if (!views_) return;
  const Json decoded = toTable(msg);
  if (!decoded.is_object() || isForeign(decoded)) return;
  const double shown = total();
  takeRecord(decoded);
  if (total() < shown) state_.data["count"] = shown;
  draw();
}

void ActiveLike::updateLikeEnd(const Json& msg) {
  if (!views_) return;
  const Json decoded = toTable(msg);
  if (decoded.is_object()) {
    if (isForeign(decoded)) return;
    takeRecord(decoded);
  }
  draw();
}

// --- watcher mode ------------------------------------------------------------------

void ActiveLike::requestWatcherView() {
  platform::Host& host = overlay_.page.host;
  platform::HttpRequest request{.url = overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE,
                                .form = {{"_id", tagId()}}};
  const std::string token = host.cacheRead(keys::TULVA_ACTIVE_USER_WATCHER_TOKEN).value_or("");
  const std::string uid = loggedInUid(host);
  if (!token.empty()) {
    request.form["watcher_token"] = token;
  } else if (!uid.empty()) {
    request.form["uid"] = uid;
  }
  host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    const Json decoded = toTable(reply);
    if (!rec::isSuccess(decoded)) return;  // the record's total stays
    takeCount(decoded);
    draw();
  }));
}

void ActiveLike::onLikeTapped() {
  if (state_.anchor || state_.ended) return;
  platform::Host& host = overlay_.page.host;
  if (loggedInUid(host).empty()) {
    host.toast(kLoginToast);
    return;
  }
  views_->tapEffects.play(guard_);
  state_.data["count"] = total() + 1;
  draw();
  batcher_.tap();
}

void ActiveLike::postBatch(const LikeBatcher::Batch& batch, platform::HttpCompletion completion) {
  platform::Host& host = overlay_.page.host;
  // The batch id is our addition to the documented fields: it lets the
  // service apply a batch that is sent again once.
  host.send({.url = overlay_.page.http.TULVA_HTTP_POST_PARTICIPATE,
             .form = {{"_id", tagId()},
                      {"platformId", host.platformId().value_or("")},
                      {"roomId", host.roomId().value_or("")},
                      {"uid", loggedInUid(host)},
                      {"count", batch.count},
                      {"batchId", batch.id}}},
            std::move(completion));
}

void ActiveLike::onBatchAnswered(std::optional<double> total) {
  if (total) state_.data["count"] = *total;
  draw();
}

// --- streamer mode ------------------------------------------------------------------

void ActiveLike::startPoll() {
  if (pollTimer_.running() || state_.ended) return;
  pollTimer_.start(kStreamerPollMs, true, guard_.wrap([this] { poll(); }));
}

void ActiveLike::poll() {
  auto request = streamerRequest(overlay_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY);
  if (!request) return;
  overlay_.page.host.send(std::move(*request), guard_.wrap([this](const Json& reply, const Json&) {
    const Json decoded = toTable(reply);
    const Json* data = rec::isSuccess(decoded) ? takeCount(decoded) : nullptr;
    if (data != nullptr && rec::isTrue(*data, "isDeleted")) state_.data["isDeleted"] = true;
    draw();
  }));
}

void ActiveLike::onCornerTapped() {
  if (state_.ended) {
    onDestroy();
  } else if (state_.anchor) {
    onStopTapped();
  }
}

void ActiveLike::onStopTapped() {
  views_->cornerButton->setEnabled(false);
  auto request = streamerRequest(overlay_.page.http.TULVA_HTTP_DELETE_SPECIFIC);
  if (!request) return;  // stays disabled: there is nothing it could do
  overlay_.page.host.send(std::move(*request), guard_.wrap([this](const Json& reply, const Json&) {
    views_->cornerButton->setEnabled(true);
    if (rec::isSuccess(toTable(reply))) {
      // The refresh that follows draws the ended drive.
      state_.data["isDeleted"] = true;
      poll();
    } else {
      overlay_.page.host.toast(texts::TULVA_NETWORK_FAILED_TEXT);
    }
  }));
}

std::optional<platform::HttpRequest> ActiveLike::streamerRequest(std::string url) const {
  const auto token = overlay_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  if (!token || token->empty()) return std::nullopt;
  return platform::HttpRequest{.url = std::move(url),
                               .form = {{"streamer_token", *token}, {"_id", tagId()}}};
}

const Json* ActiveLike::takeCount(const Json& reply) {
  const Json* data = rec::object(reply, "data");
  if (data == nullptr) return nullptr;
  if (auto count = rec::numeric(*data, "count")) state_.data["count"] = *count;
  return data;
}

// --- close --------------------------------------------------------------------------

void ActiveLike::onDestroy() {
  if (!views_) return;
  pollTimer_.stop();
  // The taps the service may not have yet leave now; their answers find the
  // widget closed.
  if (state_.anchor) {
    batcher_.forget();
  } else {
    batcher_.flush();
  }
  const std::string id = tagId();
  guard_.close();
  views_->root->removeFromParent();
  views_.reset();
  state_ = {};
  overlay_.active_main.removeCurrentID(number(InteractionType::like), id);
}

void ActiveLike::updateLayout(bool /*fullScreen*/, bool /*portrait*/, double /*width*/,
                              double /*height*/) {}

}  // namespace tulva::overlay
