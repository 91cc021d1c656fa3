#pragma once

// PLACEHOLDER: the interface the overlay page calls; the widget itself is
// being written. Replace this whole file.

#include <string>

#include "overlay/overlay_context.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveLike {
 public:
  explicit ActiveLike(OverlayContext& overlay) : overlay_(overlay) {}
  void show(const Json& /*record*/) {}
  void showAnchor(const Json& record) {}
  void updateMqttData(const Json& msg) {}
  void updateLikeEnd(const Json& msg) {}
  void onDestroy() {}
  void updateLayout(bool fullScreen, bool portrait, double width, double height) {}

 private:
  [[maybe_unused]] OverlayContext& overlay_;
};

}  // namespace tulva::overlay
