#pragma once

// A text field's editing and the keyboard. On iOS the keyboard stays up
// until something ends the editing, so while a field is edited a layer over
// the whole screen takes the next tap off the field, ends the editing and
// puts the keyboard away; and the view that holds the field rides up out of
// the keyboard's way and back. Android pans the window itself once it knows
// which field has focus: it is told the field's tag.
//
// A value held in a widget's struct of views, wired once its views are
// built (the field keeps handlers on this object, so it is not moved after).

#include <functional>

#include "foundation/callback_guard.h"
#include "foundation/page_context.h"
#include "ui/text_field.h"
#include "ui/view.h"

namespace tulva::overlay {

class KeyboardLift {
 public:
  // While `field` is edited the layer lies on `cover` and `moved` stands
  // `lift()` design units higher (asked each time, as the place may have
  // changed with the layout). Every handler runs through `guard`.
  void attach(PageContext& ctx, const CallbackGuard& guard, ui::TextField& field, ui::View& cover,
              ui::View& moved, std::function<double()> lift);
  // Ends the editing if it runs: the field is about to be hidden, moved or
  // closed.
  void endEditing();

 private:
  void onBegin();
  void onEnd();

  PageContext* ctx_ = nullptr;
  ui::TextField* field_ = nullptr;
  ui::View* cover_ = nullptr;
  ui::View* moved_ = nullptr;
  std::function<double()> lift_;
  std::function<void()> onLayerTapped_;
  ui::View* layer_ = nullptr;  // there while the field is edited (iOS)
};

}  // namespace tulva::overlay
