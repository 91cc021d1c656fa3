/*
 * Lifts a view and covers the screen while a text field is edited, and undoes both when the
 * editing ends. attach() must run first, as the handlers use the pointers it stores. A tap on the
 * layer ends the editing, and the field's end handler then has onEnd() remove the layer and bring
 * the view back.
 */
#include "overlay/keyboard_lift.h"

#include <cstdint>
#include <string>
#include <utility>

#include "ui/build.h"

namespace tulva::overlay {

namespace {
constexpr std::int64_t kMoveMs = 200;

// A move of the view by `dy` (0 brings it back).
ui::Animation translation(double dy) {
  return {ui::Animation::Property::translation, 0, dy, kMoveMs, 0, {}};
}
}  // namespace

void KeyboardLift::attach(PageContext& ctx, const CallbackGuard& guard, ui::TextField& field,
                          ui::View& cover, ui::View& moved, std::function<double()> lift) {
  ctx_ = &ctx;
  field_ = &field;
  cover_ = &cover;
  moved_ = &moved;
  lift_ = std::move(lift);
  onLayerTapped_ = guard.wrap([this] {
    endEditing();
    ctx_->host.hideKeyboard();
  });
  field.onBeginEditing(guard.wrap([this] { onBegin(); }));
  field.onEndEditing(guard.wrap([this](const std::string&) { onEnd(); }));
}

void KeyboardLift::endEditing() {
  if (field_ != nullptr && field_->editing()) field_->endEditing();
}

void KeyboardLift::onBegin() {
  if (ctx_->host.os() == platform::Os::android) {
    ctx_->host.focusNotice(field_->tag());
    return;
  }
  if (layer_ != nullptr) return;
  const ScreenMetrics& m = ctx_->metrics;
  layer_ = ui::view(*cover_).at({0, 0, m.screenWidth, m.screenHeight}).onTap(onLayerTapped_);
  // The minus sign makes a positive lift() move the view up.
  moved_->animate(translation(-ctx_->dp(lift_())));
}

void KeyboardLift::onEnd() {
  // Without a layer nothing was lifted: on Android onBegin() returns before making one.
  if (layer_ == nullptr) return;
  layer_->removeFromParent();
  layer_ = nullptr;
  moved_->animate(translation(0));
}

}  // namespace tulva::overlay
