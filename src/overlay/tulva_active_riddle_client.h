#pragma once

// The word riddle as a watcher sees it, page object `active_riddle_client`:
// a board with the riddle's title and tip, an answer field and the "我猜"
// button. The service alone judges a guess; the board shows the verdict, the
// live counts, the winners list, the end of the riddle and, when the
// streamer draws a lottery among the right guessers, the drawing and the
// lucky watchers.
//
// The overlay dispatcher opens it from a riddle record and hands it the
// riddle's push messages; the winners list hands control back through
// onHideUserList (or onDestroy after a lottery).

#include <nlohmann/json.hpp>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/hint_bubble.h"
#include "overlay/overlay_context.h"
#include "platform/host.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleClient {
 public:
  explicit ActiveRiddleClient(OverlayContext& overlay) : overlay_(overlay) {}
  ~ActiveRiddleClient();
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

  bool isShown() const { return root_ != nullptr; }
  ui::View* rootView() const { return root_; }

 private:
  // Building, made once per show; the success view, the rules view, the
  // hint bubble, the drawing and the prize line are made when first needed.
  void build();
  void buildBoard();
  void buildGuessingArea(ui::View& card);
  void buildCountStrip();
  void fillFromRecord();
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
  void playWrongAnswer();
  void showSuccessView();

  // Counts and state after every reply and live update.
  void refresh();
  void showCounts();
  void enterEndState();

  // The rules view and the winners list.
  void showRules();
  void hideRules();
  void openUserList();
  void hideUserListForLandscape();

  // Collapse to the hot-spot icon and back.
  void onShrinkTapped();
  void onHotSpotTapped();

  // The drawing after a post-riddle lottery.
  void playDrawing();
  void showLuckyWatchers();

  // Answer field and keyboard.
  void onAnswerBeginEditing();
  void onAnswerEndEditing();

  void cancelTimers();
  bool portraitFullScreen() const;
  ui::Rect boardFrame() const;

  OverlayContext& overlay_;

  // The riddle record, as shown and as later replaced by live updates.
  Json record_;

  // Widget state, cleared by onDestroy.
  bool isPostParticipate_ = false;
  bool isGettingResult_ = false;
  bool isGuessSucceed_ = false;
  bool isRiddleEnd_ = false;
  bool isShowUserList_ = false;
  bool finalEnd_ = false;
  bool isCloseAllView_ = false;
  bool hideUserList_ = false;
  bool isShowRiddleError_ = false;
  bool isDrawing_ = false;
  bool isEditing_ = false;
  platform::TimerId drawTimer_ = 0;
  ui::Color stripTextColor_ = 0;
  ui::Color stripNumberColor_ = 0;

  // Views, owned by the scene; forgotten in onDestroy.
  ui::View* root_ = nullptr;
  ui::Image* hotSpot_ = nullptr;
  ui::View* boardContainer_ = nullptr;
  ui::View* board_ = nullptr;
  ui::Image* bandPicture_ = nullptr;
  ui::View* floatingPanel_ = nullptr;
  ui::View* card_ = nullptr;
  ui::Image* shrinkButton_ = nullptr;
  ui::View* guessingArea_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* tip_ = nullptr;
  ui::TextField* answer_ = nullptr;
  ui::Label* wrongAnswer_ = nullptr;
  ui::View* guessButton_ = nullptr;
  ui::Label* price_ = nullptr;
  ui::View* countStrip_ = nullptr;
  ui::Label* countLabel_ = nullptr;
  ui::Label* guessCountLabel_ = nullptr;
  ui::Label* showListLink_ = nullptr;
  ui::View* successView_ = nullptr;
  ui::View* rulesView_ = nullptr;
  ui::Image* drawing_ = nullptr;
  ui::Label* prizeLine_ = nullptr;
  ui::View* editingLayer_ = nullptr;
  HintBubble hint_;

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
