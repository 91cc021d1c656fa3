#include "overlay/vote_status_line.h"

#include <array>
#include <cstddef>
#include <utility>

#include "foundation/tulva_colors.h"
#include "ui/build.h"

namespace tulva::overlay {

namespace {
// The looks, in the order of VoteStatusLine::Look.
struct StatusLook {
  ui::TextStyle style;
  ui::Color background = ui::kClear;
  bool endsVote = false;  // a tap sends the end request
  bool enabled = true;
};
constexpr ui::TextStyle kButtonTextStyle{13, colors::TULVA_COLOR_ON_PICTURE, true,
                                         ui::TextAlign::center};
constexpr std::array<StatusLook, 3> kStatusLooks{{
    {.style = {13, colors::TULVA_COLOR_INTERACTION_RECORD, false, ui::TextAlign::center}},
    {.style = kButtonTextStyle, .background = colors::TULVA_COLOR_VOTE_ACCENT, .endsVote = true},
    {.style = kButtonTextStyle, .background = ui::rgb(0xC8C8C8), .enabled = false},
}};

// Design units: the bar on the panel, the end button and the ended badge.
constexpr double kBarTop = 160;
constexpr double kBarHeight = 40;
constexpr double kButtonWidth = 100;
constexpr double kButtonHeight = 30;

const StatusLook& lookOf(VoteStatusLine::Look look) {
  return kStatusLooks[static_cast<std::size_t>(look)];
}
}  // namespace

void VoteStatusLine::build(ui::View& panel) {
  bar_ = ui::view(panel);
  line_ = ui::label(*bar_, "", lookOf(Look::plain).style).tag("vote_status");
}

void VoteStatusLine::set(Look look, const std::string& text, bool waiting,
                         std::function<void()> onEnd) {
  const StatusLook& l = lookOf(look);
  look_ = look;
  line_->setText(text);
  ui::applyStyle(*line_, l.style);
  line_->setBackgroundColor(l.background);
  // A disabled view takes the tap and does nothing, so a second tap while
  // the end request is on the way cannot send a second one.
  line_->setAlpha(waiting ? 0.6 : 1);
  line_->setEnabled(l.enabled && !waiting);
  line_->onTap(l.endsVote ? std::move(onEnd) : nullptr);
}

void VoteStatusLine::layout(const PageContext& ctx, double panelWidth) {
  const double bar = ctx.dp(kBarHeight);
  bar_->setFrame({0, ctx.dp(kBarTop), panelWidth, bar});
  if (look_ == Look::plain) {
    line_->setFrame({ctx.dp(12), 0, panelWidth - ctx.dp(24), bar});
    line_->setCornerRadius(0);
  } else {
    const ui::Rect button{0, 0, ctx.dp(kButtonWidth), ctx.dp(kButtonHeight)};
    line_->setFrame({(panelWidth - button.w) / 2, (bar - button.h) / 2, button.w, button.h});
    line_->setCornerRadius(button.h / 2);
  }
}

}  // namespace tulva::overlay
