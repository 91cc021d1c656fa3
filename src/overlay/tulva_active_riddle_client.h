#pragma once

// The word riddle as a watcher sees it, page object `active_riddle_client`:
// a board with the riddle's title and tip, an answer field and the "我猜"
// button. The service alone judges a guess; the board shows the verdict, the
// live counts, the winners list, the end of the riddle and, when the
// streamer draws a lottery among the right guessers, the drawing and the
// lucky watchers.
//
// The overlay dispatcher opens it from a riddle record and hands it the
// riddle's push messages. It owns the winners list it opens over its board,
// which hands control back through onHideUserList (or onDestroy after a
// lottery).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/hint_bubble.h"
#include "overlay/keyboard_lift.h"
#include "overlay/overlay_context.h"
#include "overlay/page_timer.h"
#include "overlay/riddle_guessing_area.h"
#include "overlay/riddle_rules_sheet.h"
#include "overlay/tulva_active_riddle_user_list.h"
#include "platform/host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleClient : private RiddleUserListOwner {
 public:
  explicit ActiveRiddleClient(OverlayContext& overlay) : overlay_(overlay) {}
  ~ActiveRiddleClient() override;
  ActiveRiddleClient(const ActiveRiddleClient&) = delete;
  ActiveRiddleClient& operator=(const ActiveRiddleClient&) = delete;

  // --- open ---
  // `record` is the riddle tag (decoded or JSON text); anything that is not
  // an object does nothing. Builds the board when it is not built, asks the
  // service for the watcher's result, and returns the widget's root view
  // (null when nothing is shown).
  ui::View* show(const Json& record);

  // --- live updates ---
  // The `msg` of a "hy_SyncTagData" push message; it takes the record's
  // place. A message without `guessUserList` keeps the list the widget has,
  // and one without `_id` or `ads` keeps the riddle's own. Ignored when not
  // shown, and when it names another riddle's `_id`.
  void updateMqttData(const Json& record);

  // --- end ---
  // The `msg` of a "hy_RemoveStreamerTag" push message: with a non-empty
  // `rewardsTitle` and a `winner` list the drawing plays; without a lottery
  // the widget closes now, or when the watcher closes the open winners list.
  // Ignored when not shown, and when it names another riddle's `_id`.
  void updateRiddleEnd(const Json& msg);
  // The watcher closed the winners list (also the board's close button once
  // the riddle has ended).
  void onHideUserList();

  // --- close ---
  void onDestroy();

  // --- layout ---
  // Called after the dispatcher has updated the page's screen metrics.
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  bool isShown() const { return views_.has_value(); }
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }
  ActiveRiddleUserList& userList() { return userList_; }

 private:
  struct Views {
    ui::View* root = nullptr;
    ui::Image* hotSpot = nullptr;
    ui::View* boardContainer = nullptr;
    ui::View* board = nullptr;
    ui::Image* bandPicture = nullptr;
    ui::View* floatingPanel = nullptr;
    ui::View* card = nullptr;
    ui::Image* shrinkButton = nullptr;
    RiddleGuessingArea guessing;
    KeyboardLift keyboard;  // for the answer field
    ui::View* countStrip = nullptr;
    ui::Label* countLabel = nullptr;
    ui::Label* guessCountLabel = nullptr;
    ui::Label* showListLink = nullptr;
    // Made when first needed.
    ui::View* successView = nullptr;
    RiddleRulesSheet rules;
    ui::Image* drawing = nullptr;
    ui::Label* prizeLine = nullptr;
    HintBubble hint;
  };

  struct State {
    // The riddle record, as shown and as later replaced by live updates.
    Json record;
    bool isPostParticipate = false;
    bool isGettingResult = false;
    bool isGuessSucceed = false;
    bool isRiddleEnd = false;
    bool isShowUserList = false;
    bool finalEnd = false;
    bool isCloseAllView = false;
    bool hideUserList = false;
    bool isDrawing = false;
  };

  // Building, once per show; the success view, the rules sheet, the hint
  // bubble, the drawing and the prize line are made when first needed.
  void build();
  void buildCountStrip(Views& v);
  void layout();
  void placeHotSpot();

  // The service's view of this watcher: counts, right guessers, own verdict.
  void requestResult();
  void onResult(const Json& reply);

  // Guessing.
  void onGuessTapped();
  void sendGuess(const std::string& answer);
  void onGuessReply(const Json& reply);
  void showHint(const std::string& text);
  void showSuccessView();

  // Counts and state after every reply and live update.
  void refresh();
  void showCounts();
  void enterEndState();

  // The rules sheet and the winners list.
  void showRules();
  void hideRules();
  void openUserList();
  // Opens the list of the right guessers.
  void showGuessers();
  void hideUserListForLandscape();
  void onUserListCloseTapped(bool afterLottery) override;
  void onUserListClosed() override;

  // Collapse to the hot-spot icon and back.
  void onShrinkTapped();
  void onHotSpotTapped();

  // The drawing after a post-riddle lottery.
  void playDrawing();
  void showLuckyWatchers();

  void endAnswerEditing();
  // A message naming another riddle than the one on screen.
  bool isOtherRiddle(const Json& message) const;

  OverlayContext& overlay_;
  std::optional<Views> views_;
  State state_;
  ActiveRiddleUserList userList_{overlay_, *this};
  PageTimer drawTimer_{overlay_.page.host};

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
