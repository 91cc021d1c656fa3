#include "history/history_panel.h"

#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "ui/build.h"

namespace tulva::history {

namespace {

constexpr double kHeaderHeight = 44;  // design units
constexpr double kBackSide = 44;
constexpr double kRightLabelWidth = 90;

const ui::TextStyle kTitleStyle{dimens::TULVA_GANE_TEXT_SIZE_16, colors::TULVA_COLOR_GAME_TITLE,
                                false, ui::TextAlign::center};
const ui::TextStyle kRightStyle{dimens::TULVA_GANE_TEXT_SIZE_14, colors::TULVA_COLOR_GAME_TITLE,
                                false, ui::TextAlign::right};

}  // namespace

HistoryPanel::HistoryPanel(console::ConsoleContext& ctx, const std::string& title,
                           std::function<void()> onBack)
    : ctx_(ctx) {
  PageContext& page = ctx.page;
  ui::View& parent = ctx.totalView != nullptr ? *ctx.totalView : page.scene.root();
  const ui::Rect frame = console::consolePanelFrame(page.metrics);
  // The panel takes every tap that no control of its own takes, so nothing
  // reaches the page beneath it.
  panel_ =
      ui::view(parent).at(frame).background(colors::TULVA_COLOR_GAME_BACKGROUND).clips().onTap([] {
      });
  headerHeight_ = page.dp(kHeaderHeight);
  header_ = ui::view(*panel_)
                .at({0, 0, frame.w, headerHeight_})
                .background(colors::TULVA_COLOR_GAME_BACKGROUND);
  title_ = ui::label(*header_, title, kTitleStyle).at({0, 0, frame.w, headerHeight_});
  rightLabel_ = ui::label(*header_, "", kRightStyle)
                    .at({frame.w - page.dp(kRightLabelWidth + 16), 0, page.dp(kRightLabelWidth),
                         headerHeight_});
  ui::image(*header_, page.asset("TULVA_ICON_BLACK_LEFT_ARROW"))
      .at(page.dp({0, 0, kBackSide, kBackSide}))
      .fit()
      .onTap(std::move(onBack));
}

HistoryPanel::~HistoryPanel() {
  panel_->removeFromParent();
}

ui::Rect HistoryPanel::contentFrame() const {
  const ui::Rect frame = panel_->frame();
  return {0, headerHeight_, frame.w, std::max(0.0, frame.h - headerHeight_)};
}

ui::Label& HistoryPanel::rightLabel() {
  return *rightLabel_;
}

void HistoryPanel::setTitle(const std::string& title) {
  title_->setText(title);
}

}  // namespace tulva::history
