/*
 * Lays out the part of the riddle card where a watcher types an answer, and fills it from the
 * riddle's content. Build creates the views with empty texts and must come first; fill can then
 * run for each new content, and leaves the typed answer alone. Help and guess taps go straight to
 * the caller's callbacks, and judging the answer is left to the caller, who asks for the short
 * wrong-answer animation.
 */
#include "overlay/riddle_guessing_area.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "overlay/riddle_shared.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
constexpr const char* kAnswerHint = "请输入您的答案";
constexpr const char* kWrongAnswer = "回答错误";
constexpr const char* kGuessButton = "我猜";
constexpr const char* kFreeGuess = "免费猜谜";
constexpr const char* kPricePrefix = "参与消耗";

// Native hosts look for this tag when they pan the window for the keyboard.
constexpr const char* kAnswerTag = "riddle_user_input";

constexpr std::int64_t kWrongAnswerMs = 300;

using ui::TextAlign;
const ui::TextStyle kTitleStyle{15, riddle::kBrown, true, TextAlign::center};
const ui::TextStyle kButtonStyle = kTitleStyle;
const ui::TextStyle kTipStyle{12, riddle::kSoftBrown, false, TextAlign::center};
const ui::TextStyle kAnswerStyle{14, riddle::kBrown, false, TextAlign::center};
const ui::TextStyle kWrongStyle{11, riddle::kRed, true, TextAlign::center};
const ui::TextStyle kPriceStyle{11, riddle::kSoftBrown, false, TextAlign::center};

// A price as the streamer set it: "5", or "0.5" for a fraction. The cast is
// kept in range so that a huge price from the network cannot overflow it.
std::string priceText(double price) {
  // Infinity equals its own floor, so without the finite test it would print as the clamp's limit.
  // NaN and infinity go to the %g branch instead.
  if (std::isfinite(price) && price == std::floor(price)) {
    // 5.0 gives "5". Beyond 1e15 the limit is printed, which long long holds with room to spare.
    return std::to_string(static_cast<long long>(std::clamp(price, -1e15, 1e15)));
  }
  char buffer[32];
  // %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", 1234.5678 gives
  // "1234.57".
  std::snprintf(buffer, sizeof buffer, "%g", price);
  return buffer;
}
}  // namespace

void RiddleGuessingArea::build(PageContext& ctx, ui::View& card, std::function<void()> onHelp,
                               std::function<void()> onGuess) {
  constexpr double w = riddle::kCardW;
  area_ = ui::view(card).at(ctx.dp({0, 0, w, riddle::kCardH}));
  ui::image(*area_, ctx.asset("TULVA_ICON_RIDDLE_HELP"))
      .at(ctx.dp({16, 34, 22, 22}))
      .fit()
      .onTap(std::move(onHelp));
  title_ = ui::label(*area_, "", kTitleStyle).at(ctx.dp({44, 34, w - 88, 22}));
  tip_ = ui::label(*area_, "", kTipStyle).at(ctx.dp({20, 58, w - 40, 16}));

  ui::image(*area_, ctx.asset("TULVA_ICON_RIDDLE_TEXT_ROUND"))
      .at(ctx.dp({40, 80, w - 80, 34}))
      .stretch();
  // Built after the rounded picture so that it lies over it, 12 units in from each end to keep the
  // text off the round caps.
  answer_ = ui::field(*area_, kAnswerStyle)
                .at(ctx.dp({52, 80, w - 104, 34}))
                .hint(kAnswerHint)
                .maxLength(15)
                .tag(kAnswerTag);
  // Fits between the field, which ends at 80 + 34 = 114, and the button at 131. Its text never
  // changes; it is only shown, animated and hidden.
  wrongAnswer_ = ui::label(*area_, kWrongAnswer, kWrongStyle)
                     .at(ctx.dp({(w - 100) / 2, 116, 100, 14}))
                     .hidden();

  button_ = ui::view(*area_).at(ctx.dp({(w - 110) / 2, 131, 110, 34})).onTap(std::move(onGuess));
  ui::image(*button_, ctx.asset("TULVA_ICON_RIDDLE_BUTTON_YELLOW"))
      .at(ctx.dp({0, 0, 110, 34}))
      .stretch();
  ui::label(*button_, kGuessButton, kButtonStyle).at(ctx.dp({0, 0, 110, 34}));

  price_ = ui::label(*area_, "", kPriceStyle).at(ctx.dp({20, 170, w - 40, 18}));
}

void RiddleGuessingArea::fill(const nlohmann::json& content) {
  title_->setText(rec::text(content, "title").value_or(""));
  const auto tip = rec::text(content, "riddleTips");
  tip_->setText(tip ? riddle::tipLine(*tip) : "");
  // Tips are optional, so the label is cleared and hidden without one, and shown again when later
  // content has one.
  tip_->setHidden(!tip);

  // A price that is missing or cannot be read as a number counts as 0 and shows as free.
  const double price = rec::numeric(content, "participatePrice").value_or(0);
  if (price == 0) {
    price_->setText(kFreeGuess);
  } else {
    price_->setSpans({kPriceStyle.span(kPricePrefix),
                      {priceText(price), 14, riddle::kOrange, true},
                      kPriceStyle.span(str::TULVA_CURRENCY)});
  }
}

void RiddleGuessingArea::playWrongAnswer(PageContext& ctx, const CallbackGuard& guard) {
  // A wrong answer during the 300 ms does not restart the animation; the flag is cleared only by
  // the callback below.
  if (wrongAnswerPlaying_) return;
  wrongAnswerPlaying_ = true;
  ui::Label& wrong = *wrongAnswer_;
  wrong.setHidden(false);
  wrong.setAlpha(1);
  wrong.setTranslation(0, 0);
  // Fades while the label rises 10 units. Both run equally long, so the callback on the second one
  // ends the pair.
  wrong.animate({ui::Animation::Property::alpha, 0, 0, kWrongAnswerMs, 0, {}});
  wrong.animate(
      {ui::Animation::Property::translation, 0, -ctx.dp(10), kWrongAnswerMs, 0, guard.wrap([this] {
         // Hidden before alpha and position are put back, so the label does not flash at its
         // starting place.
         wrongAnswer_->setHidden(true);
         wrongAnswer_->setAlpha(1);
         wrongAnswer_->setTranslation(0, 0);
         wrongAnswerPlaying_ = false;
       })});
}

}  // namespace tulva::overlay
