/*
 * Lays out the drawing card once and afterwards only changes the views it kept. The action given
 * to build decides whether the button shows a clock or takes a tap. From then on the bottom line
 * is the shared output: participants, waiting and refusal texts each replace what stood there.
 * Build must run before any other method, since they use the stored views directly.
 */
#include "overlay/lottery_draw_card.h"

#include <utility>

#include "overlay/lottery_card.h"
#include "overlay/lottery_eligibility.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
using ui::Rect;

constexpr const char* kCountdownCaption = "倒计时";
constexpr const char* kParticipantsSuffix = "人参与抽奖";
// Plain spaces set the two halves apart because the whole line is a single centred label made of
// spans.
constexpr int kBottomLineGap = 30;  // spaces between the two halves of the bottom line

constexpr ui::Color kDrawCardColor = ui::rgb(0xE8402F);
constexpr ui::TextStyle kTitleStyle{18, kLotteryOnCardText, true, ui::TextAlign::center};
constexpr ui::TextStyle kCaptionStyle{10, kLotteryOnCardText, false, ui::TextAlign::center};
constexpr ui::TextStyle kBottomStyle{12, kLotteryOnCardText, false, ui::TextAlign::center};
constexpr ui::TextStyle kPriceStyle{12, ui::rgb(0xFFE066), true};

// Design units. The places follow the card's picture: its light stage holds
// the animation, the action button sits between the stage and the thin line
// above the bottom line.
constexpr Rect kTitle{44, 22, 212, 30};
constexpr Rect kStageAnimation{80, 80, 140, 140};
// Centred on the 300-wide card (112 + 76 + 112). It starts 20 below the stage's foot at 220 and
// ends at 316, 8 above the bottom line.
constexpr Rect kActionButton{112, 240, 76, 76};
constexpr Rect kActionTime{0, 18, 76, 22};
constexpr Rect kActionCaption{0, 42, 76, 14};
constexpr Rect kBottomLine{10, 324, 280, 20};
}  // namespace

ui::View& LotteryDrawCard::build(const PageContext& ctx, ui::View& container,
                                 const nlohmann::json& description, Action action,
                                 std::function<void()> onAction, std::function<void()> onClose) {
  card_ = &buildLotteryCard(ctx, container, kDrawCardColor, "TULVA_DRAW_BACKGROUND",
                            "TULVA_DRAW_SHRINK", std::move(onClose));
  ui::label(*card_, shownValue(description, "title"), kTitleStyle).at(ctx.dp(kTitle));
  // Built hidden; showWaiting reveals it and refuse hides it again.
  animation_ = ui::image(*card_, ctx.asset("TULVA_DRAW_ANIMATE"))
                   .animated()
                   .fit()
                   .at(ctx.dp(kStageAnimation))
                   .hidden();

  // The button is a plain view holding the picture, so its children are placed from 0,0 and the
  // time and caption can lie over the picture.
  const Rect frame = ctx.dp(kActionButton);
  ui::View& button = *ui::view(*card_).at(frame);
  const auto picture = [&](const char* asset) {
    return ui::image(button, ctx.asset(asset)).at({0, 0, frame.w, frame.h}).fit().get();
  };
  if (action == Action::timeLeft) {
    // The draw comes from the countdown, not a tap.
    actionImage_ = picture("TULVA_DRAW_COUNT_DOWN");
    // Stays empty until the first showTimeLeft. Only this branch creates the label.
    timeLeft_ = ui::label(button, "", kTitleStyle).at(ctx.dp(kActionTime));
    ui::label(button, kCountdownCaption, kCaptionStyle).at(ctx.dp(kActionCaption));
  } else {
    actionImage_ = picture(action == Action::draw ? "TULVA_DRAW_LOTTERY" : "TULVA_DRAW_ENABLE");
    // The tap belongs to the button view, not the picture, which is why showWaiting disables the
    // picture's parent.
    button.onTap(std::move(onAction));
  }

  bottomLine_ = ui::label(*card_, "", kBottomStyle).at(ctx.dp(kBottomLine));
  showParticipants(description);
  return *card_;
}

void LotteryDrawCard::setHidden(bool hidden) {
  card_->setHidden(hidden);
}

void LotteryDrawCard::showParticipants(const nlohmann::json& d) {
  // A value that is missing or not printable comes back empty from shownValue, so the fixed words
  // still appear without it.
  bottomLine_->setSpans({kBottomStyle.span(shownValue(d, "payCurrency") + kParticipantsSuffix +
                                           std::string(kBottomLineGap, ' ')),
                         kPriceStyle.span(shownValue(d, "participatePrice")),
                         kBottomStyle.span(kLotteryPricePerTurn)});
}

void LotteryDrawCard::showWaiting(const PageContext& ctx, const std::string& line) {
  actionImage_->setSource(ctx.asset("TULVA_DRAW_DISABLE"));
  // Without this a second tap during the wait would call onAction again.
  actionImage_->parent()->setEnabled(false);
  animation_->setHidden(false);
  writeBottomLine(line);
}

void LotteryDrawCard::refuse(const std::string& reason) {
  // Touches only the animation and the line; the button keeps the picture and the enabled state it
  // had.
  animation_->setHidden(true);
  writeBottomLine(reason);
}

void LotteryDrawCard::showTimeLeft(std::int64_t seconds) {
  // The label is null for the enter and draw actions, so a tick is ignored there. 65 s shows as
  // "01:05".
  if (timeLeft_ != nullptr) timeLeft_->setText(lotteryClock(seconds, false));
}

void LotteryDrawCard::writeBottomLine(const std::string& text) {
  bottomLine_->setSpans({kBottomStyle.span(text)});
}

}  // namespace tulva::overlay
