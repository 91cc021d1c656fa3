#pragma once

// The lottery settings panel, page object `active_riddle_anchor_draw`: after
// a riddle has ended the streamer names the prize and how many lucky
// watchers to draw among the right guessers. A valid "开奖" hands both to the
// riddle control panel's startDraw and closes; when the draw fails the
// control panel opens the panel again with the inputs filled in.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/callback_guard.h"
#include "overlay/hint_bubble.h"
#include "overlay/overlay_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleAnchorDraw {
 public:
  explicit ActiveRiddleAnchorDraw(OverlayContext& overlay) : overlay_(overlay) {}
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

  bool isShown() const { return root_ != nullptr; }
  ui::View* rootView() const { return root_; }

 private:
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

  int guessCount_ = 0;
  std::optional<std::string> awardTitle_;
  std::optional<std::string> awardCount_;
  std::optional<std::string> errorInfo_;

  // Views, owned by the scene; forgotten in onDestroy.
  ui::View* root_ = nullptr;
  ui::View* container_ = nullptr;
  ui::Image* board_ = nullptr;
  ui::TextField* prizeField_ = nullptr;
  ui::TextField* numberField_ = nullptr;
  ui::TextField* editingField_ = nullptr;
  ui::View* editingLayer_ = nullptr;
  HintBubble hint_;

  CallbackGuard guard_;
};

}  // namespace tulva::overlay
