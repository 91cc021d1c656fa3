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
  const Json& voteData() const { return voteData_; }
  bool isAnchor() const { return isAnchor_; }
  // 1 before the vote, 2 results, -1 closed (0 before the first opening).
  int isParticipated() const { return isParticipated_; }
  bool voteLoading() const { return voteLoading_; }
  ui::View* rootView() const { return root_; }

  static constexpr std::int64_t kRefreshIntervalMs = 10000;

 private:
  struct OptionItem {
    ui::View* item = nullptr;
    ui::Image* picture = nullptr;
    ui::Label* title = nullptr;
    ui::View* strip = nullptr;  // the results strip over the picture
    ui::Label* result = nullptr;
    ui::Image* crown = nullptr;
  };

  // Watcher side.
  void requestWatcherView();
  void onWatcherView(const Json& reply);
  void enterBeforeVote();
  void onOptionTapped(std::size_t index);
  void onVoteReply(const Json& reply);

  // Results and end.
  void enterResults();
  void drawResults();
  void showCrowns();
  void copyCounts(const Json& source);
  std::vector<double> counts() const;

  // Streamer side.
  void enterAnchorRunning();
  void onEndTapped();
  void onEndReply(const Json& reply);
  void refreshCounts();
  void onRefreshReply(const Json& reply);
  void startRefreshTimer();
  void stopRefreshTimer();
  void onRefreshTick();

  // Panel parts.
  void ensureRootView();
  void dropPanel();
  void clearPanelPointers();
  // Removes every view and forgets the vote, its requests and its timer,
  // without reporting a close.
  void tearDown();
  void setOptionsTappable(bool tappable);
  void onTopRightTapped();
  void minimise();
  void restore();
  void setStatusText(const std::string& text);
  void setStatusEndButton(bool enabled);
  void setStatusEnded();
  void layout();
  std::string priceText() const;
  std::string tagId() const;

  OverlayContext& overlay_;

  // The vote on screen and where it stands.
  Json voteData_ = nullptr;
  bool isAnchor_ = false;
  int isParticipated_ = 0;
  bool voteLoading_ = false;
  bool refreshAfterVote_ = false;
  bool endRefresh_ = false;
  bool ended_ = false;
  bool minimised_ = false;
  std::optional<std::string> streamerToken_;
  platform::TimerId refreshTimer_ = 0;

  // Views (owned by the scene).
  ui::View* root_ = nullptr;
  ui::View* panel_ = nullptr;
  ui::Image* titleIcon_ = nullptr;
  ui::Label* titleLabel_ = nullptr;
  ui::View* topRightButton_ = nullptr;
  ui::Image* topRightIcon_ = nullptr;
  ui::View* optionRow_ = nullptr;
  ui::View* bottomBar_ = nullptr;
  ui::Label* statusLine_ = nullptr;
  ui::Image* restoreButton_ = nullptr;
  std::vector<OptionItem> options_;
  enum class StatusStyle { text, endButton, ended } statusStyle_ = StatusStyle::text;

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
