#include "overlay/hint_bubble.h"

#include <cstdint>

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
  label_ = parent.add(std::make_unique<ui::Label>(text, fontSize, ui::rgb(0xFFFFFF)));
  label_->setAlign(ui::TextAlign::center);
  label_->setBackgroundColor(kBackground);
  label_->setCornerRadius(frame.h / 2);
  label_->setFrame(frame);
  label_->setAlpha(0);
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
