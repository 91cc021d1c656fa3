#pragma once

// The riddle control panel, page object `active_riddle_anchor`: the
// streamer's own view of a riddle they started. It shows the riddle with its
// answer, polls the numbers of guesses every 10 s, opens the list of right
// guessers, ends the riddle, and then either closes it or draws a lottery
// among the right guessers and shows the lucky watchers. It owns the winners
// list and the lottery settings panel it opens over its board.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/overlay_context.h"
#include "overlay/tulva_active_riddle_anchor_draw.h"
#include "overlay/tulva_active_riddle_user_list.h"
#include "platform/host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleAnchor : private RiddleUserListOwner, private RiddleDrawOwner {
 public:
  explicit ActiveRiddleAnchor(OverlayContext& overlay) : overlay_(overlay) {}
  ~ActiveRiddleAnchor() override;
  ActiveRiddleAnchor(const ActiveRiddleAnchor&) = delete;
  ActiveRiddleAnchor& operator=(const ActiveRiddleAnchor&) = delete;

  // --- open ---
  // The tag record, decoded or as JSON text; anything that is not an object
  // does nothing. Builds the panel once, polls at once and every 10 s.
  // Returns the root view (null when nothing was shown).
  ui::View* show(const Json& record);

  // --- the post-riddle lottery ---
  // Called by the lottery settings panel with its checked inputs: plays the
  // drawing and asks the service for the lucky watchers; the list of lucky
  // watchers opens once both the 3-s animation and the reply are in.
  void startDraw(const std::string& awardTitle, int awardCount) override;

  // --- close ---
  // Closes the settings panel and the winners list too; ignored when not
  // shown. Also what closing the list of lucky watchers does.
  void onDestroy();

  // --- layout ---
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  bool isShown() const { return views_.has_value(); }
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }
  ActiveRiddleUserList& userList() { return userList_; }
  ActiveRiddleAnchorDraw& anchorDraw() { return anchorDraw_; }

 private:
  struct Views {
    ui::View* root = nullptr;
    ui::View* container = nullptr;
    ui::Image* board = nullptr;
    ui::View* content = nullptr;
    ui::Image* shrink = nullptr;
    ui::Image* hotSpot = nullptr;
    ui::Label* title = nullptr;
    ui::Label* tips = nullptr;
    ui::Label* answer = nullptr;
    ui::Label* count = nullptr;
    ui::Label* guessCount = nullptr;
    ui::Image* endButton = nullptr;  // "结束互动", after the end "开奖"
    ui::Label* endButtonText = nullptr;
    ui::Label* endedLine = nullptr;
    ui::Image* drawAnimation = nullptr;  // while drawing
  };

  struct State {
    // The record given to show, updated by the polls and the reward reply.
    Json record;
    std::string id;
    platform::TimerId pollTimer = 0;
    bool isRiddleEnd = false;
    // A tap on "猜中名单" is ignored until this time (ms since the epoch).
    std::int64_t guessListBlockedUntil = 0;
    // The current draw: its number (late callbacks of an abandoned draw see
    // a different one), its two flags, and what it asked for.
    std::uint64_t drawNumber = 0;
    bool isDrawing = false;
    bool animationEnd = false;
    bool rewardRequestEnd = false;
    bool luckyShown = false;
    bool isBoardLarge = false;
    std::string awardTitle;
    int awardCount = 0;
    platform::TimerId appearTimer = 0;
    platform::TimerId lastTimer = 0;
  };

  // Building and refreshing the board.
  void build();
  void fillFromRecord();
  void showCounts();
  void refresh();
  void layout();

  // Polling.
  void startPolling();
  void stopPolling();
  void sendPoll();
  void onPollReply(const Json& reply);

  // The streamer's buttons.
  void onGuessListTapped();
  void onEndTapped();
  void onEndReply(const Json& reply);
  void onShrinkTapped();
  void onHotSpotTapped();

  // End state and the draw button.
  void enterEndState();
  void updateDrawButton();
  void onDrawButtonTapped();
  void sendCloseRequest();

  // Drawing.
  void setBoardLarge(bool large);
  void onAppearDone(std::uint64_t draw);
  void onAnimationDone(std::uint64_t draw);
  void onRewardReply(std::uint64_t draw, const Json& reply);
  void openLuckyWatchersWhenReady();
  void abandonDraw();
  void cancelDrawTimers();

  // The winners list and the settings panel stand over the board in its
  // place; while one is open the board is hidden, so that a finger or a look
  // at the screen finds only the covering panel's buttons and texts.
  void onUserListCloseTapped(bool afterLottery) override;
  void onUserListClosed() override;
  void onDrawPanelClosed() override;
  void showBoardAgain();

  // Requests: a POST whose form starts with the streamer token; none is sent
  // without a token (returns false).
  bool sendStreamer(const std::string& url, nlohmann::ordered_json form,
                    platform::HttpCompletion completion);
  int guessCount() const;

  OverlayContext& overlay_;
  std::optional<Views> views_;
  State state_;
  ActiveRiddleUserList userList_{overlay_, *this};
  ActiveRiddleAnchorDraw anchorDraw_{overlay_, *this};

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
