#pragma once

// The riddle's winners list, page object `active_riddle_user_list`: the card
// that lists the right guessers ("猜中观众") and, after a post-riddle lottery,
// the lucky watchers ("幸运观众"). The watcher's riddle widget and the
// streamer's riddle control panel each own one and open it over their board
// (watcher mode and streamer mode); closing it hands control back to that
// owner.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "overlay/overlay_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

// What the winners list tells the widget that opened it.
class RiddleUserListOwner {
 public:
  virtual ~RiddleUserListOwner() = default;
  // The close button was tapped; the list closes itself right after.
  // `afterLottery`: it showed a lottery's result, whose closing ends the
  // whole riddle.
  virtual void onUserListCloseTapped(bool afterLottery) = 0;
  // The list has gone, closed by its button or by its owner: the owner may
  // show what it covered again.
  virtual void onUserListClosed() = 0;
};

class ActiveRiddleUserList {
 public:
  ActiveRiddleUserList(OverlayContext& overlay, RiddleUserListOwner& owner)
      : overlay_(overlay), owner_(owner) {}
  ~ActiveRiddleUserList();
  ActiveRiddleUserList(const ActiveRiddleUserList&) = delete;
  ActiveRiddleUserList& operator=(const ActiveRiddleUserList&) = delete;

  // --- open ---
  // The callers use exactly four forms:
  //   riddle widget:        show(false, false, false, guessUserList)
  //                         show(false, true, false, guessUserList, rewardUserList, rewardsTitle)
  //   riddle control panel: show(true, false, false, guessUserList)
  //                         show(true, true, false, guessUserList, rewardUserList)
  // Lists that are not lists count as empty; `_rewardTitle` is kept only when
  // it is text. Every call builds a new card. Returns the list's root view, a
  // transparent view over the whole screen.
  ui::View* show(bool _isAnchor, bool _hasDrawn, bool _needBackground, const Json& guessUserList,
                 const Json& rewardUserList = nullptr, const Json& _rewardTitle = nullptr);

  // --- update ---
  // New right guessers (riddle widget only): they become the shown list.
  // Ignored when the list is not shown.
  void reload(const Json& guessUserList);

  // --- close ---
  // Removes the card and forgets everything; ignored when not shown.
  void onDestroy();

  // --- layout ---
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // The root view, or null when not shown. The riddle widget hides it and
  // shows it again directly when the screen turns to landscape and back.
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }
  bool isShown() const { return views_.has_value(); }

 private:
  enum class Shown { guessers, lucky };

  // The card of one show; a new show replaces it.
  struct Card {
    ui::View* container = nullptr;
    ui::View* backdrop = nullptr;  // watcher mode: band picture or floating panel
    ui::Image* card = nullptr;
    ui::Label* prize = nullptr;  // watcher mode after a lottery
    ui::Label* title = nullptr;
    ui::Label* number = nullptr;
    ui::ListView* list = nullptr;
    ui::Image* noUsers = nullptr;
    ui::Image* knob = nullptr;  // the switch: streamer mode after a lottery
    ui::Label* guessersLabel = nullptr;
    ui::Label* luckyLabel = nullptr;
  };

  // Kept from show to onDestroy.
  struct State {
    bool isAnchor = false;
    bool hasDrawn = false;
    bool needBackground = false;
    bool isPortraitFullScreen = false;
    bool audienceWinnerSwitch = false;
    Shown shown = Shown::guessers;
    Json guessUserList = Json::array();
    Json rewardUserList = Json::array();
    std::string rewardTitle;
  };

  void buildCard();
  void buildWatcherCard(Card& c);
  void buildAnchorCard(Card& c);
  void buildCardContent(Card& c, double listTop, double listHeight);
  void buildSwitch(Card& c);
  void buildRow(ui::View& cell, int index);
  void layoutCard();

  // The two ways the shown list changes.
  void onSwitchTapped(Shown which);
  void select(Shown which);
  void drawShownList();

  // The close button: hand control back, then close.
  void onCloseTapped();

  const Json& shownList() const {
    return state_.shown == Shown::lucky ? state_.rewardUserList : state_.guessUserList;
  }

  struct Views {
    ui::View* root = nullptr;
    Card card;
  };

  OverlayContext& overlay_;
  RiddleUserListOwner& owner_;
  std::optional<Views> views_;
  State state_;
};

}  // namespace tulva::overlay
