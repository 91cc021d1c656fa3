#pragma once

// The lottery's winner card: a line over the list of winners, each row an
// avatar and the name. The line says the draw is under way until the
// winners are the draw's, then congratulates a watcher among them or
// apologises to everyone else.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/page_context.h"
#include "ui/view.h"

namespace tulva::overlay {

// Winners as the card lists them ({image, name, uid}), from a description's
// list or from the service's persons ({avatar, nickname, uid}).
nlohmann::json pageWinners(const nlohmann::json& list);

class LotteryWinnerCard {
 public:
  // The card on `container` with `winners` (as pageWinners gives them);
  // `viewerUid` is the logged-in watcher, empty for none. A tap on the
  // corner calls `onClose`.
  void build(const PageContext& ctx, ui::View& container, const nlohmann::json& winners,
             bool resultKnown, const std::string& viewerUid, std::function<void()> onClose);
  void setHidden(bool hidden);
  // Takes the card off its container, so a new build can show other winners.
  void remove();

 private:
  ui::View* card_ = nullptr;
};

}  // namespace tulva::overlay
