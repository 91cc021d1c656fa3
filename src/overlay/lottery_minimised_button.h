#pragma once

// The lottery's minimised button: its icon, and under it, for a lottery
// drawn by a countdown, a badge with the time left. It stands at the left
// near the top over a full-screen player and at the right, lower down, over
// the others.

#include <cstdint>
#include <functional>

#include "foundation/page_context.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

class LotteryMinimisedButton {
 public:
  enum class Place { left, right };

  // The button on `root`; a tap calls `onTap`.
  void build(const PageContext& ctx, ui::View& root, bool withCountdown,
             std::function<void()> onTap);
  bool built() const { return button_ != nullptr; }
  void place(const PageContext& ctx, Place place, double pageWidth);
  void setHidden(bool hidden);
  // The badge's clock; nothing without a countdown.
  void showTimeLeft(std::int64_t seconds);
  void remove();

 private:
  ui::View* button_ = nullptr;
  ui::Label* badge_ = nullptr;
};

}  // namespace tulva::overlay
