#pragma once

// What a like tap plays around the like button: a halo that grows out from
// behind the button and fades, and a heart burst rising over it from one of
// nine burst views taken in turn. The views belong to the widget's panel;
// this keeps the ones it plays on.

#include <array>
#include <cstddef>

#include "foundation/callback_guard.h"
#include "foundation/page_context.h"
#include "ui/misc_views.h"
#include "ui/view.h"

namespace tulva::overlay {

class LikeTapEffects {
 public:
  // The halo lies exactly behind the button: build it before the button.
  void buildHalo(ui::View& panel, ui::Rect button);
  // The bursts lie over the button and ignore touches: build them after it.
  void buildBursts(PageContext& ctx, ui::View& panel);

  // One tap. The halo does not start again while it grows; a tap that finds
  // four busy burst views in a row plays no burst.
  void play(const CallbackGuard& guard);

 private:
  static constexpr std::size_t kBurstViews = 9;

  void playHalo(const CallbackGuard& guard);
  void playBurst(const CallbackGuard& guard);

  ui::View* halo_ = nullptr;
  std::array<ui::SvgaPlayer*, kBurstViews> bursts_{};
  bool haloRunning_ = false;
  std::size_t burstPosition_ = 0;  // the last burst view used, 1 to 9 (0 before the first)
};

}  // namespace tulva::overlay
