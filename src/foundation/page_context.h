#pragma once

// What one loaded page owns and lends to its page objects: the host, the
// screen metrics and endpoint table read at load, and the view scene. A page
// object keeps a reference to its page's context; several pages (one per
// simulated phone) can live in one process.

#include <string>

#include "foundation/tulva_string.h"
#include "foundation/tulva_util.h"
#include "platform/host.h"
#include "platform/text_codecs.h"
#include "ui/image.h"
#include "ui/scene.h"

namespace tulva {

class PageContext {
 public:
  explicit PageContext(platform::Host& pageHost)
      : host(pageHost),
        metrics(ScreenMetrics::load(pageHost)),
        http(Endpoints::forLevel(pageHost.settings(), pageHost.environmentLevel())),
        scene(pageHost, metrics.screenWidth, metrics.screenHeight) {}
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  // The picture or animation a constant names, at the address the host's
  // settings give it.
  ui::Asset asset(const std::string& constantName) const {
    return {constantName, host.settings().asset(constantName)};
  }
  double dp(double designUnits) const { return metrics.dp(designUnits); }
  // A frame given in design units, in layout units.
  ui::Rect dp(ui::Rect design) const {
    return {dp(design.x), dp(design.y), dp(design.w), dp(design.h)};
  }
  // Drawn width of `text`: the host's measure when it has one, else the
  // estimate every host without a text engine shares.
  double textWidth(const std::string& text, double fontSize) const {
    return host.measureTextWidth(text, fontSize)
        .value_or(platform::estimateTextWidth(text, fontSize));
  }

  platform::Host& host;
  ScreenMetrics metrics;
  Endpoints http;
  ui::Scene scene;
};

}  // namespace tulva
