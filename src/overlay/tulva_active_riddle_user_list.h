#pragma once

// The riddle's winners list, page object `active_riddle_user_list`: the card
// that lists the right guessers ("猜中观众") and, after a post-riddle lottery,
// the lucky watchers ("幸运观众"). The watcher's riddle widget opens it over
// its board (watcher mode); the streamer's riddle control panel opens it over
// its board (streamer mode). Closing it hands control back to whichever
// opened it.

#include <nlohmann/json.hpp>
#include <string>

#include "overlay/overlay_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_view.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleUserList {
 public:
  explicit ActiveRiddleUserList(OverlayContext& overlay) : overlay_(overlay) {}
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
  ui::View* rootView() const { return root_; }
  bool isShown() const { return root_ != nullptr; }

  // Where the watcher-mode card stands: the riddle widget's board places.
  // In portrait full screen the band across the bottom of the screen, else
  // the floating area in the middle; both in scene coordinates.
  static ui::Rect watcherBandFrame(const PageContext& ctx);
  static ui::Rect watcherFloatingFrame(const PageContext& ctx);

 private:
  enum class Shown { guessers, lucky };

  void buildCard();
  void buildWatcherCard();
  void buildAnchorCard();
  void buildCardContent(ui::View& card, double listTop, double listHeight);
  void buildSwitch(ui::View& card);
  void buildPrizeLine(ui::View& container, double top);
  void layoutCard();

  // The two ways the shown list changes.
  void onSwitchTapped(Shown which);
  void select(Shown which);
  void drawShownList();

  // The close button: hand control back, then close.
  void onCloseTapped();

  const Json& shownList() const {
    return shown_ == Shown::lucky ? rewardUserList_ : guessUserList_;
  }
  void buildRow(ui::View& cell, int index);

  OverlayContext& overlay_;

  // Kept from show to onDestroy.
  bool isAnchor_ = false;
  bool hasDrawn_ = false;
  bool needBackground_ = false;
  bool isPortraitFullScreen_ = false;
  bool audienceWinnerSwitch_ = false;
  Shown shown_ = Shown::guessers;
  Json guessUserList_ = Json::array();
  Json rewardUserList_ = Json::array();
  std::string rewardTitle_;

  // Views, owned by the scene; forgotten in onDestroy.
  ui::View* root_ = nullptr;
  ui::View* container_ = nullptr;
  ui::View* background_ = nullptr;  // watcher mode: band picture or floating panel
  ui::Image* card_ = nullptr;
  ui::Label* prize_ = nullptr;  // watcher mode after a lottery
  ui::Label* title_ = nullptr;
  ui::Label* number_ = nullptr;
  ui::ListView* list_ = nullptr;
  ui::Image* noUsers_ = nullptr;
  ui::Image* knob_ = nullptr;
  ui::Label* guessersLabel_ = nullptr;
  ui::Label* luckyLabel_ = nullptr;
};

}  // namespace tulva::overlay
