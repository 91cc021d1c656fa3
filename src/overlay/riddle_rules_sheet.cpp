/*
 * Lays the rules over the riddle card once, then switches between showing and hiding that same
 * view. A null `sheet_` means nothing has been built, and both `hide` and `showing` accept that
 * state. Tapping back only runs the callback given at the first `show`; this code does not hide
 * the sheet itself.
 */
#include "overlay/riddle_rules_sheet.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "overlay/riddle_shared.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
constexpr const char* kRulesTitle = "互动说明";
constexpr const char* kRules[] = {
    "1.主播开启猜字谜互动后观众即可按配置规则参与互动游戏",
    "2.观众根据主播口播或表演进行猜谜，猜谜观众会在弹幕中特殊标识",
    "3.主播结束互动或猜中人数到达50人时，结束猜字谜互动",
    "4.猜字谜结束后主播可选择开启抽奖，若开启抽奖，将在猜中观众中抽取幸运观众",
    "5.抽奖奖品由主播自行发放",
};

const ui::TextStyle kHeadingStyle{13, riddle::kBrown, true, ui::TextAlign::center};
const ui::TextStyle kRuleStyle{10, riddle::kSoftBrown, false, ui::TextAlign::left, 0};
}  // namespace

void RiddleRulesSheet::show(PageContext& ctx, ui::View& card, std::function<void()> onBack) {
  // Later calls ignore `card` and `onBack`: the sheet stays on the first card with the first
  // callback.
  if (sheet_ == nullptr) build(ctx, card, std::move(onBack));
  sheet_->setHidden(false);
}

void RiddleRulesSheet::hide() {
  if (sheet_ != nullptr) sheet_->setHidden(true);
}

bool RiddleRulesSheet::showing() const {
  return sheet_ != nullptr && !sheet_->hidden();
}

void RiddleRulesSheet::build(PageContext& ctx, ui::View& card, std::function<void()> onBack) {
  constexpr double w = riddle::kCardW;
  sheet_ = ui::view(card).at(ctx.dp({0, 0, w, riddle::kCardH}));
  ui::image(*sheet_, ctx.asset("TULVA_ICON_RIDDLE_BACK"))
      .at(ctx.dp({12, 4, 22, 22}))
      .fit()
      .onTap(std::move(onBack));

  // The 44 is the 34 above the panel plus 10 left free below it.
  const ui::Rect panelFrame = ctx.dp({18, 34, w - 36, riddle::kCardH - 44});
  auto panel = ui::view(*sheet_)
                   .at(panelFrame)
                   .background(riddle::kRulesPanel)
                   .corner(ctx.dp(8))
                   .border(1, riddle::kRulesFrame);
  ui::label(*panel, kRulesTitle, kHeadingStyle).at({0, ctx.dp(6), panelFrame.w, ctx.dp(18)});

  // Each rule wraps within the panel; its height follows its drawn width,
  // with a little slack because renderers break lines a glyph early.
  constexpr double kSlack = 1.08;
  constexpr double kLineHeight = 14;
  const double textWidth = panelFrame.w - ctx.dp(16);
  double top = ctx.dp(28);
  for (const char* rule : kRules) {
    const double drawn = ctx.textWidth(rule, kRuleStyle.size);
    // With a `textWidth` of 268, a rule measuring 260 gives 280.8 / 268, so two lines: 28 high,
    // and the next rule starts 30 lower. The minimum keeps one line even for a zero width.
    const double lines = std::max(1.0, std::ceil(drawn * kSlack / textWidth));
    ui::label(*panel, rule, kRuleStyle).at({ctx.dp(8), top, textWidth, lines * kLineHeight});
    top += lines * kLineHeight + 2;
  }
}

}  // namespace tulva::overlay
