#pragma once

// The lottery's drawing card: the title, the animation on the light stage,
// the action button and the bottom line, which shows the participants and
// the price, the wait, or why the watcher was turned away.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/page_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

class LotteryDrawCard {
 public:
  // What the action button is for: the watcher's entry, the streamer's
  // draw, or the time left of the streamer's countdown, which takes no tap.
  enum class Action { enter, draw, timeLeft };

  // The card on `container`, its bottom line showing the participants; a
  // tap on the action button calls `onAction`, one on the corner `onClose`.
  ui::View& build(const PageContext& ctx, ui::View& container, const nlohmann::json& description,
                  Action action, std::function<void()> onAction, std::function<void()> onClose);
  void setHidden(bool hidden);
  // "N人参与抽奖", a gap, then the price, highlighted, per turn.
  void showParticipants(const nlohmann::json& description);
  // The button is used up and the animation runs over `line`.
  void showWaiting(const PageContext& ctx, const std::string& line);
  // The animation stops and the bottom line gives the reason.
  void refuse(const std::string& reason);
  // The countdown's clock on the button; nothing for another action.
  void showTimeLeft(std::int64_t seconds);

 private:
  void writeBottomLine(const std::string& text);

  ui::View* card_ = nullptr;
  ui::Image* actionImage_ = nullptr;
  ui::Label* timeLeft_ = nullptr;
  ui::Image* animation_ = nullptr;
  ui::Label* bottomLine_ = nullptr;
};

}  // namespace tulva::overlay
