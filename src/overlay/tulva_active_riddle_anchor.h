#pragma once

// PLACEHOLDER: the interface the overlay page calls; the widget itself is
// being written. Replace this whole file.

#include <string>

#include "overlay/overlay_context.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleAnchor {
 public:
  explicit ActiveRiddleAnchor(OverlayContext& overlay) : overlay_(overlay) {}
  void show(const Json& /*record*/) {}
  void startDraw(const std::string& awardTitle, int awardCount) {}
  void onDestroy() {}
  void updateLayout(bool fullScreen, bool portrait, double width, double height) {}

 private:
  [[maybe_unused]] OverlayContext& overlay_;
};

}  // namespace tulva::overlay
