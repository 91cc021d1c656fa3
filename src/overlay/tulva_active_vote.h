#pragma once

// The vote widget, page object `activeVote`: a running vote over the video.
// A watcher who is logged in votes once for one option and then follows the
// results; the streamer sees the results from the start, refreshed every
// 10 s, and ends the vote. At the end every device crowns the leading
// option(s).
//
// States: before vote (options tappable, price in the status line), voting
// (`voteLoading`, further taps ignored), results (live counts), streamer
// running ("结束投票"), ended ("已结束", crowns, close button), and minimised
// (panel hidden, restore button at the right edge) over any running state.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/callback_guard.h"
#include "overlay/overlay_context.h"
#include "overlay/page_timer.h"
#include "overlay/vote_option_row.h"
#include "overlay/vote_status_line.h"
#include "platform/host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveVote {
 public:
  explicit ActiveVote(OverlayContext& overlay) : overlay_(overlay) {}
  ~ActiveVote();
  ActiveVote(const ActiveVote&) = delete;
  ActiveVote& operator=(const ActiveVote&) = delete;

  // --- open ---
  // Watcher mode. Returns the root view (null when `record` is absent).
  ui::View* show(const Json& record);
  // Streamer mode. Returns the root view.
  ui::View* showAnchor(const Json& record);
  // Builds the panel for `record` (title, option items, crowns); used by
  // both openings and by an end message for a vote not on screen.
  ui::View* onCreate(const Json& record);

  // --- updates from the room ---
  // The vote has ended: a "hy_RemoveStreamerTag" message, or the streamer's
  // own end request.
  void updateVoteAnchorEnd(const Json& msg);
  // Live counts ("hy_SyncTagData"); shown only once the watcher has voted.
  void updateMqttVoteData(const Json& msg);

  // --- close and layout ---
  void onDestroy();
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // --- state, for hosts and tests ---
  bool isAnchor() const { return state_.isAnchor; }
  // 1 before the vote, 2 results, -1 closed (0 before the first opening).
  int isParticipated() const { return state_.isParticipated; }
  bool voteLoading() const { return state_.voteLoading; }
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }

  static constexpr std::int64_t kRefreshIntervalMs = 10000;

 private:
  using Status = VoteStatusLine::Look;

  // The panel of the vote on screen; onCreate builds it anew.
  struct Panel {
    ui::View* panel = nullptr;
    ui::Label* title = nullptr;
    ui::View* topRightButton = nullptr;  // minimise, and close once ended
    ui::Image* topRightIcon = nullptr;
    VoteOptionRow options;
    VoteStatusLine status;
    ui::Image* restoreButton = nullptr;  // at the right edge while minimised
  };

  struct Views {
    ui::View* root = nullptr;  // the whole screen, touches pass through
    std::optional<Panel> panel;
  };

  struct State {
    Json voteData;
    bool isAnchor = false;
    int isParticipated = 0;
    bool voteLoading = false;
    bool refreshAfterVote = false;
    bool endRefresh = false;  // the refresh after the end request ends the vote
    bool ended = false;
    std::optional<std::string> streamerToken;
  };

  // Both openings: replaces any vote on screen and builds the panel for
  // `record`; false (only the root view left) when it is no vote record.
  bool open(const Json& record, bool anchor);

  // Watcher side.
  void requestWatcherView();
  void onWatcherView(const Json& reply);
  void enterBeforeVote();
  void onOptionTapped(std::size_t index);
  // The watcher's vote counts: results from now on.
  void enterVoted();

  // Results and end.
  void enterResults();
  void drawResults();
  void showCrowns();
  std::vector<double> counts() const;

  // Streamer side.
  void enterAnchorRunning();
  void onEndTapped();
  void onEndReply(const Json& reply);
  // After the refresh that follows a successful end request: the vote ends.
  void finishEndRequest();
  void refreshCounts();
  void onRefreshReply(const Json& reply);
  void onRefreshTick();

  // Panel parts.
  // The panel exists from the first record on; only layout and the room's
  // messages can come before it.
  bool hasPanel() const;
  // A message about another vote than the one on screen (both ids known).
  bool isOtherVote(const Json& message) const;
  void ensureRootView();
  void dropPanel();
  // Removes every view and forgets the vote, its requests and its timer,
  // without reporting a close.
  void tearDown();
  void setOptionsTappable(bool tappable);
  void onTopRightTapped();
  void setMinimised(bool minimised);
  void setStatus(Status status, const std::string& text, bool waiting = false);
  void layout();
  std::string priceText() const;
  std::string tagId() const;

  OverlayContext& overlay_;
  std::optional<Views> views_;
  State state_;
  PageTimer refreshTimer_{overlay_.page.host};
  CallbackGuard guard_;
};

}  // namespace tulva::overlay
