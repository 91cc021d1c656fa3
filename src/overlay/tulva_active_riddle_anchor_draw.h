#pragma once

// The lottery settings panel, page object `active_riddle_anchor_draw`: after
// a riddle has ended the streamer names the prize and how many lucky
// watchers to draw among the right guessers. A valid "开奖" hands both to the
// riddle control panel that owns this panel and closes; when the draw fails
// the control panel opens the panel again with the inputs filled in.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/hint_bubble.h"
#include "overlay/overlay_context.h"
#include "ui/image.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

// What the lottery settings panel tells the control panel that opened it.
class RiddleDrawOwner {
 public:
  virtual ~RiddleDrawOwner() = default;
  // The streamer's checked inputs: the prize and a number from 1 to the
  // number of right guessers. The settings panel has closed already.
  virtual void startDraw(const std::string& awardTitle, int awardCount) = 0;
  // The panel has gone, however it closed: the owner may show what it
  // covered again.
  virtual void onDrawPanelClosed() = 0;
};

class ActiveRiddleAnchorDraw {
 public:
  ActiveRiddleAnchorDraw(OverlayContext& overlay, RiddleDrawOwner& owner)
      : overlay_(overlay), owner_(owner) {}
  ~ActiveRiddleAnchorDraw();
  ActiveRiddleAnchorDraw(const ActiveRiddleAnchorDraw&) = delete;
  ActiveRiddleAnchorDraw& operator=(const ActiveRiddleAnchorDraw&) = delete;

  // --- open ---
  // `_guessCount`: the number of right guessers, the most lucky watchers
  // there can be. The last three come only after a failed draw: the prize
  // (text), the number, and the message shown in a hint bubble. Returns the
  // panel's root view.
  ui::View* show(int _guessCount, const Json& _awardTitle = nullptr,
                 const Json& _awardCount = nullptr, const Json& _errorInfo = nullptr);

  // --- close ---
  // Ignored when not shown; a later show starts with empty fields.
  void onDestroy();

  // --- layout ---
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  bool isShown() const { return views_.has_value(); }
  ui::View* rootView() const { return views_ ? views_->root : nullptr; }

 private:
  struct Views {
    ui::View* root = nullptr;
    // The board of the last show, and the iOS layer that ends editing.
    ui::View* container = nullptr;
    ui::Image* board = nullptr;
    ui::TextField* prizeField = nullptr;
    ui::TextField* numberField = nullptr;
    ui::TextField* editingField = nullptr;
    ui::View* editingLayer = nullptr;
    HintBubble hint;
  };
  struct State {
    int guessCount = 0;
    std::optional<std::string> awardTitle;
    std::optional<std::string> awardCount;
    std::optional<std::string> errorInfo;
  };

  void buildBoard();
  ui::TextField* addField(ui::View& board, ui::Rect frame, const char* picture, const char* hint,
                          int maxLength, ui::Keyboard keyboard, double liftDesignUnits);
  void layout();

  // The number field never asks for more lucky watchers than there are
  // right guessers.
  void applyBound();
  void onDrawTapped();

  // Keyboard: the layer that ends editing on iOS, and the lift in landscape.
  void onBeginEditing(ui::TextField* field, double liftDesignUnits);
  void onEndEditing();
  void endEditingByLayer();

  // One bubble at a time; a hint that comes while one shows is dropped.
  void showHint(const std::string& text);

  OverlayContext& overlay_;
  RiddleDrawOwner& owner_;
  std::optional<Views> views_;
  State state_;

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
