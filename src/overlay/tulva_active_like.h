#pragma once

// The like widget, page object `active_like`: a running like drive as a small
// panel near the top left of the video. Watchers tap the like button as
// often as they want; every tap counts on screen at once and plays its halo
// and heart burst (LikeTapEffects), and the taps travel to the service in
// batches that count once however often they are sent (LikeBatcher). The
// streamer sees the same panel with the button disabled, a stop button and
// a total that refreshes every 10 s.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/callback_guard.h"
#include "overlay/like_batcher.h"
#include "overlay/like_tap_effects.h"
#include "overlay/overlay_context.h"
#include "overlay/page_timer.h"
#include "platform/host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/misc_views.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveLike {
 public:
  explicit ActiveLike(OverlayContext& overlay) : overlay_(overlay) {}
  ~ActiveLike();
  ActiveLike(const ActiveLike&) = delete;
  ActiveLike& operator=(const ActiveLike&) = delete;

  // --- open ---
  // Watcher mode (unless showAnchor chose streamer mode first). Returns the
  // root view; does nothing (and returns null) without a record.
  ui::View* show(const Json& record);
  // Streamer mode: disabled like button, stop button, 10-s refresh.
  void showAnchor(const Json& record);

  // --- live messages ---
  // "hy_SyncTagData": the drive's live state. The total shown never goes
  // down here, since it already holds this watcher's unsent taps.
  void updateMqttData(const Json& msg);
  // "hy_RemoveStreamerTag": the final state; `isDeleted` ends the drive.
  void updateLikeEnd(const Json& msg);

  // --- close ---
  // Sends the taps that still wait, reports the close to the dispatcher and
  // forgets everything; a second call does nothing.
  void onDestroy();
  // The panel keeps its place whatever the layout.
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // --- what is on screen, for hosts and tests ---
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }

  // The total as drawn on the button: the number in font size 10 and, from
  // 100000 on, the unit (万, 千万, 亿) in font size 8, the decimal cut.
  static std::vector<ui::Span> totalSpans(double total);

 private:
  // The views drawn on after building, owned by the scene.
  struct Views {
    ui::View* root = nullptr;
    ui::Image* picture = nullptr;
    ui::View* mask = nullptr;  // "点赞已结束" over the picture at the end
    ui::Image* likeButton = nullptr;
    ui::Label* total = nullptr;
    ui::SvgaPlayer* smallHearts = nullptr;
    LikeTapEffects tapEffects;
    ui::Image* cornerButton = nullptr;  // stop (streamer), later close
  };

  struct State {
    Json data;  // the drive on screen (its `count` is the total shown)
    bool anchor = false;
    bool ended = false;
  };

  // Building and drawing.
  void buildPanel();
  void draw();
  void enterEndState();
  double total() const;
  // Takes a message as the record, keeping the members it lacks.
  void takeRecord(const Json& msg);
  // A message about another drive than the one on screen.
  bool isForeign(const Json& msg) const;
  std::string tagId() const;

  // Watcher mode.
  void requestWatcherView();
  void onLikeTapped();
  void postBatch(const LikeBatcher::Batch& batch, platform::HttpCompletion completion);
  void onBatchAnswered(std::optional<double> total);

  // Streamer mode.
  void startPoll();
  void poll();
  void onCornerTapped();
  void onStopTapped();
  // A request of the streamer's about this drive; none without a token.
  std::optional<platform::HttpRequest> streamerRequest(std::string url) const;
  // A reply's count becomes the total; returns the reply's data, if any.
  const Json* takeCount(const Json& reply);

  OverlayContext& overlay_;
  std::optional<Views> views_;
  State state_;
  // The batcher is ours and calls back only while it lives.
  LikeBatcher batcher_{overlay_.page.host,
                       [this](const LikeBatcher::Batch& batch, platform::HttpCompletion done) {
                         postBatch(batch, std::move(done));
                       },
                       [this](std::optional<double> total) {
                         onBatchAnswered(total);
                       }};
  PageTimer pollTimer_{overlay_.page.host};
  CallbackGuard guard_;
};

}  // namespace tulva::overlay
