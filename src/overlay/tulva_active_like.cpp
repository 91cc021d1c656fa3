#include "overlay/tulva_active_like.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"

namespace tulva::overlay {

namespace {

constexpr int kTypeLike = 4;

// Batching: a 2-s wait, extended at most twice by further taps.
constexpr std::int64_t kBatchWaitMs = 2000;
constexpr int kMaxExtensions = 2;
// Longer than a host's own transfer time-out, so a host that reports its
// failures is heard first.
constexpr std::int64_t kReplyDeadlineMs = 15000;
constexpr std::int64_t kStreamerPollMs = 10000;

// Animation lengths. The heart bursts and the loops are drawn to these
// lengths in their files; the core needs them to know when a burst view is
// free again.
constexpr std::int64_t kFlashMs = 300;
constexpr double kFlashGrowth = 1.5;
constexpr double kFlashAlpha = 0.25;
constexpr std::int64_t kHeartBurstMs = 1600;
constexpr std::int64_t kBackgroundLoopMs = 2000;
constexpr std::int64_t kSmallHeartsLoopMs = 3000;

// Heart bursts: nine views, and at most four of them tried for one tap.
constexpr int kBurstViews = 9;
constexpr int kMaxBurstRetries = 3;

constexpr const char* kLoginToast = "登录后才能点赞哦～";
constexpr const char* kNetworkToast = "网络请求失败";
constexpr const char* kEndedText = "点赞已结束";

constexpr double kNumberFontSize = 10;
constexpr double kUnitFontSize = 8;

// Panel geometry in design units, relative to the panel.
constexpr double kPanelX = 10;
constexpr double kPanelYPortrait = 120;
constexpr double kPanelYLandscape = 56;
constexpr double kPanelW = 96;
constexpr double kPanelH = 124;
constexpr double kPictureX = 16;
constexpr double kPictureY = 12;
constexpr double kPictureSize = 64;
constexpr double kGlowInset = 12;  // the background animation reaches past the picture
constexpr double kButtonX = 6;
constexpr double kButtonY = 86;
constexpr double kButtonW = 84;
constexpr double kButtonH = 28;
constexpr double kCornerButtonSize = 20;
constexpr double kBurstW = 30;
constexpr double kBurstH = 60;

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
  // The page may go without onDestroy; nothing of ours may stay behind.
  cancelTimers();
  if (root_ != nullptr) root_->removeFromParent();
}

// --- open ---------------------------------------------------------------------

ui::View* ActiveLike::show(const Json& record) {
  const Json decoded = toTable(record);
  if (!decoded.is_object()) return nullptr;
  data_ = decoded;
  if (root_ == nullptr) buildPanel();
  const Json* ads = rec::object(data_, "ads");
  picture_->setSource({"", ads != nullptr ? rec::text(*ads, "likeImage").value_or("") : ""});
  if (anchor_) {
    startPoll();
  } else {
    requestWatcherView();
  }
  draw();
  return root_;
}

void ActiveLike::showAnchor(const Json& record) {
  // Without a record nothing opens, and a later watcher opening must not
  // inherit streamer mode.
  if (!toTable(record).is_object()) return;
  anchor_ = true;
  show(record);
}

void ActiveLike::buildPanel() {
  PageContext& ctx = overlay_.page;
  const ScreenMetrics& m = ctx.metrics;

  auto root = std::make_unique<ui::View>();
  root->setFrame({0, 0, m.screenWidth, m.screenHeight});
  root->setPassThrough(true);
  root->setTag("like_root");
  root_ = ctx.scene.root().add(std::move(root));

  auto* panel = root_->add(std::make_unique<ui::View>());
  panel->setFrame({ctx.dp(kPanelX), ctx.dp(m.isPortrait ? kPanelYPortrait : kPanelYLandscape),
                   ctx.dp(kPanelW), ctx.dp(kPanelH)});
  panel->setPassThrough(true);
  panel->setTag("like_panel");

  background_ = panel->add(std::make_unique<ui::SvgaPlayer>());
  background_->setFrame({ctx.dp(kPictureX - kGlowInset), ctx.dp(kPictureY - kGlowInset),
                         ctx.dp(kPictureSize + 2 * kGlowInset),
                         ctx.dp(kPictureSize + 2 * kGlowInset)});
  background_->setSource(ctx.asset("TULVA_LIKE_BACKGROUND_SVGA"));
  background_->setDurationMs(kBackgroundLoopMs);
  background_->setPassThrough(true);
  background_->setTag("like_background");
  background_->play(0);

  const ui::Rect pictureFrame{ctx.dp(kPictureX), ctx.dp(kPictureY), ctx.dp(kPictureSize),
                              ctx.dp(kPictureSize)};
  picture_ = panel->add(std::make_unique<ui::Image>());
  picture_->setFrame(pictureFrame);
  picture_->setCornerRadius(pictureFrame.w / 2);
  picture_->setClipsToBounds(true);
  picture_->setBorder(ctx.dp(2), ui::rgb(0xFFFFFF));
  picture_->setPlaceholder(ctx.asset("tulva_like_loading"));
  picture_->setContentMode(ui::ContentMode::aspectFill);
  picture_->setTag("like_picture");

  mask_ = panel->add(std::make_unique<ui::View>());
  mask_->setFrame(pictureFrame);
  mask_->setCornerRadius(pictureFrame.w / 2);
  mask_->setBackgroundColor(ui::argb(0x99000000));  // black at 0.6
  mask_->setHidden(true);
  mask_->setTag("like_mask");
  auto* ended = mask_->add(std::make_unique<ui::Label>(kEndedText, 11, ui::rgb(0xFFFFFF)));
  ended->setFrame({0, 0, pictureFrame.w, pictureFrame.h});
  ended->setAlign(ui::TextAlign::center);
  ended->setFont(11, true);

  smallHearts_ = panel->add(std::make_unique<ui::SvgaPlayer>());
  smallHearts_->setFrame(
      {ctx.dp(kPictureX + kPictureSize - 20), ctx.dp(kPictureY + 8), ctx.dp(36), ctx.dp(72)});
  smallHearts_->setSource(ctx.asset("TULVA_LIKE_SMALL_HEART_SVGA"));
  smallHearts_->setDurationMs(kSmallHeartsLoopMs);
  smallHearts_->setPassThrough(true);
  smallHearts_->setTag("like_small_hearts");
  smallHearts_->play(0);

  // The flash sits exactly behind the button, so growing it draws a halo.
  const ui::Rect buttonFrame{ctx.dp(kButtonX), ctx.dp(kButtonY), ctx.dp(kButtonW),
                             ctx.dp(kButtonH)};
  flash_ = panel->add(std::make_unique<ui::View>());
  flash_->setFrame(buttonFrame);
  flash_->setCornerRadius(buttonFrame.h / 2);
  flash_->setBackgroundColor(ui::rgb(0xFF2D55));
  flash_->setAlpha(kFlashAlpha);
  flash_->setHidden(true);
  flash_->setPassThrough(true);
  flash_->setTag("like_flash");

  likeButton_ = panel->add(std::make_unique<ui::Image>(ctx.asset("TULVA_FAVOR_BUTTON")));
  likeButton_->setFrame(buttonFrame);
  likeButton_->setContentMode(ui::ContentMode::aspectFit);
  likeButton_->setTag("like_button");
  likeButton_->onTap([this] { onLikeTapped(); });
  likeButton_->setEnabled(!anchor_);

  // The button's picture carries its heart on the left; the total takes the
  // rest of its width.
  totalLabel_ = likeButton_->add(std::make_unique<ui::Label>());
  totalLabel_->setFrame({buttonFrame.w * 0.30, 0, buttonFrame.w * 0.66, buttonFrame.h});
  totalLabel_->setAlign(ui::TextAlign::center);
  totalLabel_->setTextColor(ui::rgb(0xFFFFFF));
  totalLabel_->setTag("like_total");

  // Burst views ignore touches: they lie over the button.
  for (int i = 1; i <= kBurstViews; ++i) {
    auto* burst = panel->add(std::make_unique<ui::SvgaPlayer>());
    const double x = -4 + ((i - 1) % 3) * 6;
    const double y = kButtonY + kButtonH / 2 - kBurstH - (i - 1) * 4;
    burst->setFrame({ctx.dp(x), ctx.dp(y), ctx.dp(kBurstW), ctx.dp(kBurstH)});
    const char* colour = i % 3 == 1   ? "TULVA_LIKE_YELLOW_LOVE_SVGA"
                         : i % 3 == 2 ? "TULVA_LIKE_BLUE_LOVE_SVGA"
                                      : "TULVA_LIKE_RED_LOVE_SVGA";
    burst->setSource(ctx.asset(colour));
    burst->setDurationMs(kHeartBurstMs);
    burst->setPassThrough(true);
    burst->setHidden(true);
    burst->setTag("like_burst_" + std::to_string(i));
    bursts_[static_cast<std::size_t>(i)] = burst;
  }

  // Streamer: the stop button from the start. Watchers: hidden until the end,
  // when it becomes the close button.
  cornerButton_ = panel->add(std::make_unique<ui::Image>(ctx.asset("TULVA_LIKE_STOP")));
  cornerButton_->setFrame({ctx.dp(kPictureX + kPictureSize - kCornerButtonSize + 4),
                           ctx.dp(kPictureY - 4), ctx.dp(kCornerButtonSize),
                           ctx.dp(kCornerButtonSize)});
  cornerButton_->setContentMode(ui::ContentMode::aspectFit);
  cornerButton_->setTag("like_corner_button");
  cornerButton_->setHidden(!anchor_);
  cornerButton_->onTap([this] {
    if (ended_) {
      onDestroy();
    } else if (anchor_) {
      onStopTapped();
    }
  });
}

// --- drawing ----------------------------------------------------------------------

double ActiveLike::total() const {
  return rec::numeric(data_, "count").value_or(0);
}

std::string ActiveLike::tagId() const {
  return rec::asText(data_, "_id").value_or("");
}

std::vector<ui::Span> ActiveLike::totalSpans(double n) {
  const ui::Color white = ui::rgb(0xFFFFFF);
  auto number = [&](std::string text) {
    return ui::Span{std::move(text), kNumberFontSize, white, true};
  };
  auto unit = [&](std::string text) {
    return ui::Span{std::move(text), kUnitFontSize, white, true};
  };
  if (!(n >= 100000)) return {number(plainNumber(n))};
  if (n < 10000000) return {number(withOneDecimal(std::floor(n / 1000))), unit("万")};
  if (n < 100000000) return {number(withOneDecimal(std::floor(n / 1000000))), unit("千万")};
  return {number(withOneDecimal(std::floor(n / 10000000))), unit("亿")};
}

void ActiveLike::draw() {
  if (root_ == nullptr) return;
  totalLabel_->setSpans(totalSpans(total()));
  if (rec::isTrue(data_, "isDeleted") && !ended_) enterEndState();
}

void ActiveLike::enterEndState() {
  ended_ = true;
  if (pollTimer_ != 0) overlay_.page.host.cancelTimer(pollTimer_);
  pollTimer_ = 0;
  mask_->setHidden(false);
  likeButton_->setEnabled(false);
  smallHearts_->stop();
  cornerButton_->setSource(overlay_.page.asset("TULVA_LIKE_CLOSE"));
  cornerButton_->setEnabled(true);
  cornerButton_->setHidden(false);
  // Above the mask, so the close button stays reachable.
  cornerButton_->parent()->bringToFront(cornerButton_);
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
  Json next = data_.is_object() ? data_ : Json::object();
  for (const auto& [key, value] : msg.items()) next[key] = value;
  data_ = std::move(next);
}

// --- live messages -------------------------------------------------------------------

void ActiveLike::updateMqttData(const Json& msg) {
  if (root_ == nullptr) return;
  const Json decoded = toTable(msg);
  if (!decoded.is_object() || isForeign(decoded)) return;
  const double shown = total();
  takeRecord(decoded);
  if (total() < shown) data_["count"] = shown;
  draw();
}

void ActiveLike::updateLikeEnd(const Json& msg) {
  if (root_ == nullptr) return;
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
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_GET_PARTICIPATE;
  request.form["_id"] = tagId();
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
    if (const Json* data = rec::object(decoded, "data")) {
      if (auto count = rec::numeric(*data, "count")) data_["count"] = *count;
    }
    draw();
  }));
}

void ActiveLike::onLikeTapped() {
  if (root_ == nullptr || anchor_ || ended_) return;
  platform::Host& host = overlay_.page.host;
  if (loggedInUid(host).empty()) {
    host.toast(kLoginToast);
    return;
  }
  playFlash();
  ++pendingTaps_;
  data_["count"] = total() + 1;
  draw();
  scheduleBatch();
  playHeartBurst();
}

void ActiveLike::playFlash() {
  if (flashRunning_) return;
  flashRunning_ = true;
  flash_->setHidden(false);
  flash_->animate({ui::Animation::Property::alpha, 0, 0, kFlashMs, 0, {}});
  flash_->animate(
      {ui::Animation::Property::scale, kFlashGrowth, kFlashGrowth, kFlashMs, 0, guard_.wrap([this] {
         flashRunning_ = false;
         if (flash_ == nullptr) return;
         flash_->setHidden(true);
         flash_->setScale(1);
         flash_->setAlpha(kFlashAlpha);
       })});
}

void ActiveLike::scheduleBatch() {
  if (batchTimer_ != 0) {
    clickFlag_ = true;
    return;
  }
  batchTimer_ =
      overlay_.page.host.startTimer(kBatchWaitMs, false, guard_.wrap([this] { onBatchTimer(); }));
}

void ActiveLike::onBatchTimer() {
  batchTimer_ = 0;
  if (clickFlag_) {
    ++extensions_;
    if (extensions_ <= kMaxExtensions) {
      clickFlag_ = false;
      batchTimer_ = overlay_.page.host.startTimer(kBatchWaitMs, false,
                                                  guard_.wrap([this] { onBatchTimer(); }));
      return;
    }
  }
  extensions_ = 0;
  clickFlag_ = false;
  batchDue();
}

void ActiveLike::batchDue() {
  if (pendingTaps_ > 0) waitingBatches_.push_back(makeBatch(std::exchange(pendingTaps_, 0)));
  const platform::Host& host = overlay_.page.host;
  if (inFlight_ && host.nowMs() - inFlightSinceMs_ >= kReplyDeadlineMs) {
    // A request this old is taken as lost. If it did arrive, its batch id
    // makes the service answer the copy without counting it again.
    failedBatches_.push_back(*std::exchange(inFlight_, std::nullopt));
  }
  // Failed batches go again now, ahead of the new one, each as it was.
  waitingBatches_.insert(waitingBatches_.begin(), failedBatches_.begin(), failedBatches_.end());
  failedBatches_.clear();
  sendNextBatch();
}

ActiveLike::Batch ActiveLike::makeBatch(int count) {
  return {std::to_string(overlay_.page.host.nowMs()) + "-" + std::to_string(++batchSerial_), count};
}

void ActiveLike::postBatch(const Batch& batch, platform::HttpCompletion completion) {
  platform::Host& host = overlay_.page.host;
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_POST_PARTICIPATE;
  request.form["_id"] = tagId();
  request.form["platformId"] = host.platformId().value_or("");
  request.form["roomId"] = host.roomId().value_or("");
  request.form["uid"] = loggedInUid(host);
  request.form["count"] = batch.count;
  // Our addition to the documented fields: lets the service apply a retried
  // batch once.
  request.form["batchId"] = batch.id;
  host.send(std::move(request), std::move(completion));
}

void ActiveLike::sendNextBatch() {
  // Only one like request is unanswered at a time, and the one in flight
  // keeps its count: later batches wait for its answer.
  if (inFlight_ || waitingBatches_.empty()) return;
  inFlight_ = waitingBatches_.front();
  waitingBatches_.pop_front();
  inFlightSinceMs_ = overlay_.page.host.nowMs();
  postBatch(*inFlight_, guard_.wrap([this, id = inFlight_->id](const Json& reply, const Json&) {
    onBatchReply(id, reply);
  }));
}

void ActiveLike::onBatchReply(const std::string& batchId, const Json& reply) {
  // A late answer to a request already taken as lost: its batch has been
  // sent again and that answer counts.
  if (!inFlight_ || inFlight_->id != batchId) return;
  const Batch batch = *std::exchange(inFlight_, std::nullopt);
  const Json decoded = toTable(reply);
  if (rec::isSuccess(decoded)) {
    // A success without guessStatus did not count the taps; they are dropped
    // rather than sent twice.
    const Json* data = rec::object(decoded, "data");
    if (data != nullptr && rec::has(*data, "guessStatus")) {
      const auto count = rec::numeric(*data, "count");
      if (count && *count != 0) data_["count"] = *count;
    }
  } else {
    failedBatches_.push_back(batch);  // no reply, undecodable, or refused: again later
  }
  draw();
  sendNextBatch();
}

void ActiveLike::playHeartBurst() {
  for (;;) {
    burstPosition_ = burstPosition_ % kBurstViews + 1;
    ui::SvgaPlayer* burst = bursts_[static_cast<std::size_t>(burstPosition_)];
    if (burst->playing()) {
      if (++retryCount_ > kMaxBurstRetries) {
        retryCount_ = 0;
        return;  // four busy views: no burst for this tap
      }
      continue;
    }
    retryCount_ = 0;
    burst->setHidden(false);
    burst->play(1, guard_.wrap([burst] { burst->setHidden(true); }));
    return;
  }
}

// --- streamer mode ------------------------------------------------------------------

void ActiveLike::startPoll() {
  if (pollTimer_ != 0 || ended_) return;
  pollTimer_ =
      overlay_.page.host.startTimer(kStreamerPollMs, true, guard_.wrap([this] { poll(); }));
}

void ActiveLike::poll() {
  platform::Host& host = overlay_.page.host;
  const std::string token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN).value_or("");
  if (token.empty()) return;
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY;
  request.form["streamer_token"] = token;
  request.form["_id"] = tagId();
  host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    const Json decoded = toTable(reply);
    if (rec::isSuccess(decoded)) {
      if (const Json* data = rec::object(decoded, "data")) {
        if (auto count = rec::numeric(*data, "count")) data_["count"] = *count;
        if (rec::isTrue(*data, "isDeleted")) data_["isDeleted"] = true;
      }
    }
    draw();
  }));
}

void ActiveLike::onStopTapped() {
  platform::Host& host = overlay_.page.host;
  cornerButton_->setEnabled(false);
  const std::string token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN).value_or("");
  if (token.empty()) return;  // stays disabled: there is nothing it could do
  platform::HttpRequest request;
  request.url = overlay_.page.http.TULVA_HTTP_DELETE_SPECIFIC;
  request.form["streamer_token"] = token;
  request.form["_id"] = tagId();
  host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    cornerButton_->setEnabled(true);
    if (rec::isSuccess(toTable(reply))) {
      // The refresh that follows draws the ended drive.
      data_["isDeleted"] = true;
      poll();
    } else {
      overlay_.page.host.toast(kNetworkToast);
    }
  }));
}

// --- close --------------------------------------------------------------------------

void ActiveLike::onDestroy() {
  if (root_ == nullptr) return;
  cancelTimers();
  // Every batch the service may not have yet leaves now, the one in flight
  // too (its id keeps a copy from counting twice), then the taps still
  // waiting as one last batch. Their answers find the widget closed.
  if (!anchor_) {
    if (pendingTaps_ > 0) waitingBatches_.push_back(makeBatch(std::exchange(pendingTaps_, 0)));
    std::vector<Batch> unsent;
    if (inFlight_) unsent.push_back(*inFlight_);
    unsent.insert(unsent.end(), failedBatches_.begin(), failedBatches_.end());
    unsent.insert(unsent.end(), waitingBatches_.begin(), waitingBatches_.end());
    for (const Batch& batch : unsent)
      postBatch(batch, guard_.wrap([](const Json&, const Json&) {}));
  }
  const std::string id = tagId();
  guard_.close();
  root_->removeFromParent();
  resetState();
  if (overlay_.active_main != nullptr) overlay_.active_main->removeCurrentID(kTypeLike, id);
}

void ActiveLike::updateLayout(bool /*fullScreen*/, bool /*portrait*/, double /*width*/,
                              double /*height*/) {}

void ActiveLike::cancelTimers() {
  platform::Host& host = overlay_.page.host;
  if (batchTimer_ != 0) host.cancelTimer(batchTimer_);
  if (pollTimer_ != 0) host.cancelTimer(pollTimer_);
  batchTimer_ = 0;
  pollTimer_ = 0;
}

void ActiveLike::resetState() {
  data_ = nullptr;
  anchor_ = false;
  pendingTaps_ = 0;
  waitingBatches_.clear();
  failedBatches_.clear();
  inFlight_.reset();
  inFlightSinceMs_ = 0;
  batchTimer_ = 0;
  clickFlag_ = false;
  extensions_ = 0;
  ended_ = false;
  flashRunning_ = false;
  burstPosition_ = 0;
  retryCount_ = 0;
  pollTimer_ = 0;
  root_ = nullptr;
  picture_ = nullptr;
  mask_ = nullptr;
  likeButton_ = nullptr;
  totalLabel_ = nullptr;
  flash_ = nullptr;
  background_ = nullptr;
  smallHearts_ = nullptr;
  bursts_.fill(nullptr);
  cornerButton_ = nullptr;
}

}  // namespace tulva::overlay
