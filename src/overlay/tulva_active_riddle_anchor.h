#pragma once

// The riddle control panel, page object `active_riddle_anchor`: the
// streamer's own view of a riddle they started. It shows the riddle with its
// answer, polls the numbers of guesses every 10 s, opens the list of right
// guessers, ends the riddle, and then either closes it or draws a lottery
// among the right guessers and shows the lucky watchers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/overlay_context.h"
#include "platform/host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleAnchor {
 public:
  explicit ActiveRiddleAnchor(OverlayContext& overlay) : overlay_(overlay) {}
  ~ActiveRiddleAnchor();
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
  void startDraw(const std::string& awardTitle, int awardCount);
  // The settings panel or the winners list, which stand over the board in
  // its place, has closed: the board is seen again. While one of them is
  // open the board is hidden, so that a finger or a look at the screen
  // finds only the covering panel's buttons and texts.
  void onCoverClosed();

  // --- close ---
  // Closes the settings panel and the winners list too; ignored when not
  // shown. Also called by the winners list when the lucky watchers close.
  void onDestroy();

  // --- layout ---
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  bool isShown() const { return root_ != nullptr; }
  ui::View* rootView() const { return root_; }

  // Where the board stands (small while running and ended, large while
  // drawing). The winners list and the lottery settings panel cover it by
  // standing in the large place.
  static ui::Rect boardFrame(const PageContext& ctx, bool large);
  static ui::Rect hotSpotFrame(const PageContext& ctx);

 private:
  // Building and refreshing the board.
  void build();
  ui::Image* addButton(ui::View& parent, const char* picture, const char* text, ui::Color color);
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

  // Requests: a POST whose form starts with the streamer token; none is sent
  // without a token (returns false).
  bool sendStreamer(const std::string& url, nlohmann::ordered_json form,
                    platform::HttpCompletion completion);
  int guessCount() const;

  OverlayContext& overlay_;

  // The record given to show, updated by the polls and the reward reply.
  Json record_;
  std::string id_;

  platform::TimerId pollTimer_ = 0;
  bool isRiddleEnd_ = false;
  // A tap on "猜中名单" is ignored until this time (ms since the epoch).
  std::int64_t guessListBlockedUntil_ = 0;

  // The current draw: its number (late callbacks of an abandoned draw see a
  // different one), its two flags, and what it asked for.
  std::uint64_t drawNumber_ = 0;
  bool isDrawing_ = false;
  bool animationEnd_ = false;
  bool rewardRequestEnd_ = false;
  bool luckyShown_ = false;
  bool isBoardLarge_ = false;
  std::string awardTitle_;
  int awardCount_ = 0;
  platform::TimerId appearTimer_ = 0;
  platform::TimerId lastTimer_ = 0;

  // Views, owned by the scene; forgotten in onDestroy.
  ui::View* root_ = nullptr;
  ui::View* container_ = nullptr;
  ui::Image* board_ = nullptr;
  ui::View* content_ = nullptr;
  ui::Image* shrink_ = nullptr;
  ui::Image* hotSpot_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* tips_ = nullptr;
  ui::Label* answerName_ = nullptr;
  ui::Label* answer_ = nullptr;
  ui::Label* count_ = nullptr;
  ui::Label* guessCount_ = nullptr;
  ui::Image* guessListButton_ = nullptr;
  ui::Image* endButton_ = nullptr;
  ui::Label* endButtonText_ = nullptr;
  ui::Label* endedLine_ = nullptr;
  ui::Image* drawAnimation_ = nullptr;

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
