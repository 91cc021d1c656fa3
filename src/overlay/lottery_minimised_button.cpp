/*
 * Keeps one tappable view holding the icon and, when asked for, a countdown badge. Build creates
 * it at the page's origin, so place has to follow to move it to its side; both place and setHidden
 * need a built button. Remove returns the object to its unbuilt state, ready for another build.
 */
#include "overlay/lottery_minimised_button.h"

#include <utility>

#include "foundation/tulva_colors.h"
#include "overlay/lottery_card.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
// Stands on the badge until the first showTimeLeft replaces it.
constexpr const char* kBadgeInitialText = "00:05:00";
constexpr ui::TextStyle kBadgeStyle{11, kLotteryOnCardText, false, ui::TextAlign::center};

// Design units.
constexpr double kButtonSide = 64;  // the icon
constexpr double kBadgeHeight = 18;
constexpr double kLeftPlaceTop = 88;    // full-screen player: left, near the top
constexpr double kRightPlaceTop = 180;  // other players: right, lower down
}  // namespace

void LotteryMinimisedButton::build(const PageContext& ctx, ui::View& root, bool withCountdown,
                                   std::function<void()> onTap) {
  const double side = ctx.dp(kButtonSide);
  const double badge = ctx.dp(kBadgeHeight);
  // With a countdown the view is 64 + 18 = 82 units high, so the badge lies inside the button's
  // own frame.
  button_ =
      ui::view(root).at({0, 0, side, withCountdown ? side + badge : side}).onTap(std::move(onTap));
  ui::image(*button_, ctx.asset("TULVA_DRAW_HOT_POINT_ICON")).at({0, 0, side, side}).fit();
  if (withCountdown) {
    badge_ = ui::label(*button_, kBadgeInitialText, kBadgeStyle)
                 .at({0, side, side, badge})
                 .background(colors::TULVA_COLOR_PICTURE_VEIL)
                 .corner(badge / 2);
  }
}

void LotteryMinimisedButton::place(const PageContext& ctx, Place place, double pageWidth) {
  // Only the position changes; the size is read back so that a button with a badge keeps its extra
  // height.
  const ui::Rect f = button_->frame();
  const double margin = ctx.dp(kLotteryEdgeMargin);
  // pageWidth must be in the same scaled units as the margin. At scale 1 a page 375 wide puts the
  // left edge at 375 - 12 - 64 = 299.
  button_->setFrame(place == Place::left
                        ? ui::Rect{margin, ctx.dp(kLeftPlaceTop), f.w, f.h}
                        : ui::Rect{pageWidth - margin - f.w, ctx.dp(kRightPlaceTop), f.w, f.h});
}

void LotteryMinimisedButton::setHidden(bool hidden) {
  button_->setHidden(hidden);
}

void LotteryMinimisedButton::showTimeLeft(std::int64_t seconds) {
  if (badge_ != nullptr) badge_->setText(lotteryClock(seconds, true));
}

void LotteryMinimisedButton::remove() {
  // The reset below also clears the badge pointer, so built() turns false and a later showTimeLeft
  // does nothing.
  if (button_ != nullptr) button_->removeFromParent();
  *this = {};
}

}  // namespace tulva::overlay
