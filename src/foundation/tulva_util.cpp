/*
 * Derives a page's metrics from the host at load and refreshes all but the scale and
 * home-indicator flag on layout updates.
 */
#include "foundation/tulva_util.h"

#include <algorithm>

namespace tulva {

ScreenMetrics ScreenMetrics::load(const platform::Host& host) {
  ScreenMetrics m;
  if (host.os() == platform::Os::ios) {
    m.is_iPhoneX = host.hasHomeIndicator().value_or(false);
  }
  const platform::ScreenSize raw = host.screenSize();
  // The shorter side makes the scale independent of rotation: 750 x 1624 gives 2 either way round.
  m.scale = std::min(raw.width, raw.height) / 375.0;
  m.isFullScreen = host.isFullScreen();
  m.isPortrait = host.isPortrait();
  m.isPortraitFullScreen = m.isFullScreen && m.isPortrait;
  m.normalise(raw.width, raw.height);
  return m;
}

void ScreenMetrics::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  isPortrait = portrait;
  isFullScreen = fullScreen;
  isPortraitFullScreen = fullScreen && portrait;
  normalise(width, height);
}

void ScreenMetrics::normalise(double width, double height) {
  // Reads `isPortrait`, so callers set it first; 812 x 375 in portrait becomes 375 x 812.
  const double shorter = std::min(width, height);
  const double longer = std::max(width, height);
  screenWidth = isPortrait ? shorter : longer;
  screenHeight = isPortrait ? longer : shorter;
}

}  // namespace tulva
