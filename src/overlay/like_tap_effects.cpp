/*
 * Builds the halo and a pool of heart bursts as hidden views, then shows them for a tap and hides
 * them again when they end. Both build calls must come before play, which dereferences the views
 * they store. The halo is one view with a running flag that the end of its animation clears, while
 * the bursts are taken in turn, so quick taps can overlap.
 */
#include "overlay/like_tap_effects.h"

#include <cstdint>
#include <string>

#include "ui/build.h"

namespace tulva::overlay {

namespace {
// The halo's growth. The heart bursts are drawn to this length in their
// files; the widget needs it to know when a burst view is free again.
constexpr std::int64_t kHaloMs = 300;
constexpr double kHaloGrowth = 1.5;
constexpr double kHaloAlpha = 0.25;
constexpr std::int64_t kHeartBurstMs = 1600;
constexpr int kMaxBurstRetries = 3;  // at most four burst views tried for one tap

constexpr ui::Color kHaloColour = ui::rgb(0xFF2D55);
constexpr std::array<const char*, 3> kBurstColours{
    "TULVA_LIKE_YELLOW_LOVE_SVGA", "TULVA_LIKE_BLUE_LOVE_SVGA", "TULVA_LIKE_RED_LOVE_SVGA"};
}  // namespace

void LikeTapEffects::buildHalo(ui::View& panel, ui::Rect button) {
  halo_ = ui::view(panel)
              .at(button)
              .corner(button.h / 2)
              .background(kHaloColour)
              .alpha(kHaloAlpha)
              .hidden()
              .passThrough()
              .tag("like_flash");
}

void LikeTapEffects::buildBursts(PageContext& ctx, ui::View& panel) {
  for (std::size_t i = 0; i < kBurstViews; ++i) {
    // The remainder picks both column and colour, and each view sits 4 higher than the one before:
    // i = 4 gives column 1, left -4 + 6 = 2 and top 40 - 16 = 24.
    const double column = static_cast<double>(i % 3);
    bursts_[i] = ui::svga(panel, ctx.asset(kBurstColours[i % 3]), kHeartBurstMs)
                     .at(ctx.dp({-4.0 + column * 6, 40.0 - static_cast<double>(i) * 4, 30,
                                 60}))  // rising from the button
                     .passThrough()
                     .hidden()
                     .tag("like_burst_" + std::to_string(i + 1));
  }
}

void LikeTapEffects::play(const CallbackGuard& guard) {
  playHalo(guard);
  playBurst(guard);
}

void LikeTapEffects::playHalo(const CallbackGuard& guard) {
  if (haloRunning_) return;
  haloRunning_ = true;
  halo_->setHidden(false);
  // Both animations last kHaloMs, so one callback, on the second, is enough to restore scale and
  // alpha for the next tap.
  halo_->animate({ui::Animation::Property::alpha, 0, 0, kHaloMs, 0, {}});
  halo_->animate(
      {ui::Animation::Property::scale, kHaloGrowth, kHaloGrowth, kHaloMs, 0, guard.wrap([this] {
         haloRunning_ = false;
         halo_->setHidden(true);
         halo_->setScale(1);
         halo_->setAlpha(kHaloAlpha);
       })});
}

void LikeTapEffects::playBurst(const CallbackGuard& guard) {
  for (int tries = 0; tries <= kMaxBurstRetries; ++tries) {
    // Runs 1 to 9 and wraps (9 % 9 + 1 = 1); busy views move it on too.
    burstPosition_ = burstPosition_ % kBurstViews + 1;
    ui::SvgaPlayer* burst = bursts_[burstPosition_ - 1];
    if (burst->playing()) continue;
    burst->setHidden(false);
    burst->play(1, guard.wrap([burst] { burst->setHidden(true); }));
    return;
  }
}

}  // namespace tulva::overlay
