#pragma once

// Screen metrics of one loaded page: read once when the page loads, then
// kept current by the page's updateLayout. `scale` turns the 375-wide design
// units of every layout into layout units and never changes after load.

#include "platform/host.h"

namespace tulva {

struct ScreenMetrics {
  double screenWidth = 0;
  double screenHeight = 0;
  double scale = 1;
  bool isFullScreen = false;
  bool isPortrait = true;
  bool isPortraitFullScreen = false;
  bool is_iPhoneX = false;

  // Page start-up: home indicator (iOS, when the bridge can tell), raw screen
  // size, scale, full-screen and portrait state, normalised sides.
  static ScreenMetrics load(const platform::Host& host);

  // The layout-update convention shared by the pages: new orientation and
  // full-screen state, sides normalised from the given size, scale kept.
  void updateLayout(bool fullScreen, bool portrait, double width, double height);

  // Design units to layout units.
  double dp(double designUnits) const { return designUnits * scale; }
  double shorterSide() const { return screenWidth < screenHeight ? screenWidth : screenHeight; }
  double longerSide() const { return screenWidth < screenHeight ? screenHeight : screenWidth; }

 private:
  void normalise(double width, double height);
};

}  // namespace tulva
