#pragma once

// The riddle's rules as the watcher reads them over the card, in place of
// what the card shows: a back button, then "互动说明" and the five rules,
// each wrapped within the panel. Made the first time it is asked for.

#include <functional>

#include "foundation/page_context.h"
#include "ui/view.h"

namespace tulva::overlay {

class RiddleRulesSheet {
 public:
  // Shows the sheet over `card`, building it the first time; its back
  // button calls `onBack`.
  void show(PageContext& ctx, ui::View& card, std::function<void()> onBack);
  void hide();
  bool showing() const;

 private:
  void build(PageContext& ctx, ui::View& card, std::function<void()> onBack);

  ui::View* sheet_ = nullptr;
};

}  // namespace tulva::overlay
