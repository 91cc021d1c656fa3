/*
 * Shows a short text that fades in, stays and fades out by itself. label_ is both the view and the
 * sign that a bubble is up: show() refuses while it is set, and the end of the second fade clears
 * it.
 */
#include "overlay/hint_bubble.h"

#include <cstdint>

#include "foundation/tulva_colors.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
constexpr std::int64_t kFadeMs = 100;
constexpr std::int64_t kStayMs = 1000;
constexpr ui::Color kBackground = ui::argb(0xB3000000);

ui::Animation fadeTo(double alpha, std::int64_t delayMs, std::function<void()> onEnd) {
  ui::Animation a;
  a.property = ui::Animation::Property::alpha;
  a.toX = alpha;
  a.durationMs = kFadeMs;
  a.delayMs = delayMs;
  a.onEnd = std::move(onEnd);
  return a;
}
}  // namespace

bool HintBubble::show(ui::View& parent, const std::string& text, double fontSize, ui::Rect frame,
                      const CallbackGuard& guard) {
  if (label_ != nullptr) return false;
  const ui::TextStyle style{fontSize, colors::TULVA_COLOR_ON_PICTURE, false, ui::TextAlign::center};
  label_ =
      ui::label(parent, text, style).background(kBackground).corner(frame.h / 2).at(frame).alpha(0);
  // Each step starts the next from its end: 100 ms in, 1000 ms wait, 100 ms out. After forget()
  // label_ is null, so a fade that still ends touches no view.
  label_->animate(fadeTo(1, 0, guard.wrap([this, &guard] {
    if (label_ == nullptr) return;
    label_->animate(fadeTo(0, kStayMs, guard.wrap([this] {
      if (label_ != nullptr) label_->removeFromParent();
      label_ = nullptr;
    })));
  })));
  return true;
}

}  // namespace tulva::overlay
