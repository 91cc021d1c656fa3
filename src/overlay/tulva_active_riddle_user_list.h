#pragma once

// PLACEHOLDER: the interface the overlay page calls; the widget itself is
// being written. Replace this whole file.

#include <string>

#include "overlay/overlay_context.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace tulva::overlay {

using Json = nlohmann::json;

class ActiveRiddleUserList {
 public:
  explicit ActiveRiddleUserList(OverlayContext& overlay) : overlay_(overlay) {}
  void show(bool _isAnchor, bool _hasDrawn, bool _needBackground, const Json& guessUserList, const Json& rewardUserList = nullptr, const Json& _rewardTitle = nullptr) {}
  void reload(const Json& guessUserList) {}
  void onDestroy() {}
  void updateLayout(bool fullScreen, bool portrait, double width, double height) {}

 private:
  [[maybe_unused]] OverlayContext& overlay_;
};

}  // namespace tulva::overlay
