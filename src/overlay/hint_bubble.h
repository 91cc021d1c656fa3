#pragma once

// The riddle's hint bubble, shared by the watcher's board and the lottery
// settings panel: one at a time (a hint that comes while one shows is
// dropped), in over 0.1 s, 1 s on screen, out over 0.1 s, then gone.

#include <string>

#include "foundation/callback_guard.h"
#include "ui/label.h"

namespace tulva::overlay {

class HintBubble {
 public:
  // Shows `text` in `frame` on `parent`; false (and nothing shown) while a
  // bubble is still on screen. The fades run through `guard`, so they die
  // with the page object that owns this bubble.
  bool show(ui::View& parent, const std::string& text, double fontSize, ui::Rect frame,
            const CallbackGuard& guard);
  bool showing() const { return label_ != nullptr; }
  ui::Label* view() const { return label_; }
  // Forgets the bubble; its view goes with the parent the owner removes.
  void forget() { label_ = nullptr; }

 private:
  ui::Label* label_ = nullptr;
};

}  // namespace tulva::overlay
