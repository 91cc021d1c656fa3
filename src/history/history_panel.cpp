/*
 * Puts a tagged, clipping panel on the console's total view, or on the scene root when there is
 * none, and shows a shared header on it. The header object returned by that call is the handle for
 * the title, back button, right label, layout and teardown. The content area is worked out from
 * the panel's current frame, so after a screen change layout() must run before contentFrame() is
 * read.
 */
#include "history/history_panel.h"

#include "console/console_pages.h"
#include "foundation/tulva_colors.h"
#include "ui/build.h"

namespace tulva::history {

HistoryPanel::HistoryPanel(console::ConsoleContext& ctx, const std::string& name,
                           const std::string& title, std::function<void()> onBack)
    : ctx_(ctx) {
  PageContext& page = ctx.page;
  ui::View& parent = ctx.totalView != nullptr ? *ctx.totalView : page.scene.root();
  const ui::Rect frame = console::consolePanelFrame(page.metrics);
  // The panel takes every tap that no control of its own takes, so nothing
  // reaches the page beneath it.
  panel_ = ui::view(parent)
               .at(frame)
               .tag(name)
               .background(colors::TULVA_COLOR_GAME_BACKGROUND)
               .clips()
               .onTap([] {});
  console::Head& head = ctx.pages.head;
  headObj_ = head.show(*panel_, frame.w, console::Head::kRightLabel);
  if (!title.empty()) head.textCenter(title, headObj_);
  head.backView(headObj_).onTap(std::move(onBack));
}

HistoryPanel::~HistoryPanel() {
  ctx_.pages.head.onDestroy(headObj_);
  panel_->removeFromParent();
}

void HistoryPanel::layout() {
  const ui::Rect frame = console::consolePanelFrame(ctx_.page.metrics);
  panel_->setFrame(frame);
  ctx_.pages.head.layout(headObj_, frame.w);
}

ui::Rect HistoryPanel::contentFrame() const {
  const ui::Rect frame = panel_->frame();
  const double top = ctx_.pages.head.headContentHeight();
  // The height stops at zero when the header is taller than the panel, so pages never get a
  // negative size.
  return {0, top, frame.w, std::max(0.0, frame.h - top)};
}

ui::Label& HistoryPanel::rightLabel() {
  return ctx_.pages.head.rightLabel(headObj_);
}

}  // namespace tulva::history
