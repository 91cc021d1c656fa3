#pragma once

// The like widget, page object `active_like`: a running like drive as a small
// panel near the top left of the video. Watchers tap the like button as
// often as they want; every tap counts on screen at once and plays a heart
// burst, and the taps travel to the service in batches. The streamer sees
// the same panel with the button disabled, a stop button and a total that
// refreshes every 10 s.
//
// Batching. The first tap of a batch starts a 2-s wait; a tap during the
// wait extends it by another 2 s, at most twice, so a batch leaves at the
// latest 6 s after the tap that started it. Only one like request is ever
// unanswered: a batch that falls due while one is in flight waits and goes
// out as soon as that answer arrives (success or failure).
//
// Counting once. Each batch carries an id (`batchId`, a field of ours beside
// the documented ones) and keeps it, with its count, until the service has
// taken it; the service applies a batch id once per watcher and drive. So a
// batch whose reply was lost can be sent again without counting twice: a
// failed batch goes again when the next batch falls due (started by the next
// tap) or at onDestroy, and taps made after a failure form a batch of their
// own. A request unanswered for 15 s is taken as lost when the next batch
// falls due.

#include <array>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/callback_guard.h"
#include "overlay/overlay_context.h"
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
  static constexpr int kBurstViews = 9;

  // The views drawn on after building, owned by the scene.
  struct Views {
    ui::View* root = nullptr;
    ui::Image* picture = nullptr;
    ui::View* mask = nullptr;  // "点赞已结束" over the picture at the end
    ui::Image* likeButton = nullptr;
    ui::Label* total = nullptr;
    ui::View* flash = nullptr;  // the halo a tap grows behind the button
    ui::SvgaPlayer* smallHearts = nullptr;
    std::array<ui::SvgaPlayer*, kBurstViews> bursts{};
    ui::Image* cornerButton = nullptr;  // stop (streamer), later close
  };

  // A batch is made once, with its id and count, and only ever sent again
  // as it is.
  struct Batch {
    std::string id;
    int count = 0;
  };

  struct State {
    Json data;  // the drive on screen (its `count` is the total shown)
    bool anchor = false;
    bool ended = false;
    // Taps not yet in a batch; batches never sent yet, oldest first; batches
    // whose request failed (they go again with the next batch due); the
    // batch of the request in flight and when it left.
    int pendingTaps = 0;
    std::deque<Batch> waitingBatches;
    std::deque<Batch> failedBatches;
    std::optional<Batch> inFlight;
    std::int64_t inFlightSinceMs = 0;
    platform::TimerId batchTimer = 0;
    // Sends unanswered batches again when no tap brings a batch due.
    platform::TimerId retryTimer = 0;
    bool clickFlag = false;  // a tap came during the current wait
    int extensions = 0;
    platform::TimerId pollTimer = 0;
    bool flashRunning = false;
    int burstPosition = 0;  // the last burst view used, 1 to 9 (0 before the first)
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
  void playFlash();
  void scheduleBatch();
  void onBatchTimer();
  void batchDue();
  void retryUnansweredLater();
  Batch makeBatch(int count);
  void sendNextBatch();
  void onBatchReply(const std::string& batchId, const Json& reply);
  void postBatch(const Batch& batch, platform::HttpCompletion completion);
  void playHeartBurst();

  // Streamer mode.
  void startPoll();
  void poll();
  void onCornerTapped();
  void onStopTapped();
  // A request of the streamer's about this drive; none without a token.
  std::optional<platform::HttpRequest> streamerRequest(std::string url) const;
  // A reply's count becomes the total; returns the reply's data, if any.
  const Json* takeCount(const Json& reply);

  void cancelTimers();

  OverlayContext& overlay_;
  std::optional<Views> views_;
  State state_;
  // Outside State, so closing does not reset it: with the clock it keeps
  // batch ids apart across reopenings.
  std::uint64_t batchSerial_ = 0;
  CallbackGuard guard_;
};

}  // namespace tulva::overlay
