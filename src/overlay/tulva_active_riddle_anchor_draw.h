#pragma once

// PLACEHOLDER: the interface the overlay page calls; the widget itself is
// being written. Replace this whole file.

#include <string>

#include "overlay/overlay_context.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleAnchorDraw {
 public:
  explicit ActiveRiddleAnchorDraw(OverlayContext& overlay) : overlay_(overlay) {}
  void show(int _guessCount, const Json& _awardTitle = nullptr, const Json& _awardCount = nullptr, const Json& _errorInfo = nullptr) {}
  void onDestroy() {}
  void updateLayout(bool fullScreen, bool portrait, double width, double height) {}

 private:
  [[maybe_unused]] OverlayContext& overlay_;
};

}  // namespace tulva::overlay
