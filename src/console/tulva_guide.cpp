/*
 * Shows the numbered rules of the interaction type held in the host cache, as a header and a list
 * laid over `totalView`. `show` copies one of four fixed sets of lines into `state_.lines` and
 * passes on to `onCreate`, which builds the views and gives the list callbacks that read those
 * lines when called. A filled `views_` means the page is open: it turns a second opening away, and
 * while it is empty `layoutPanel` and `onDestroy` do nothing.
 */
#include "console/tulva_guide.h"

#include <utility>

#include "console/console_pages.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {
constexpr const char* TULVA_GUIDE_TEXT = "玩法说明";
constexpr const char* kLineCell = "Type";

// Geometry in design units; a line's width is estimated at 4.3 points per
// UTF-8 byte against the label's 345.
constexpr double kLineInset = 15;
constexpr double kLineWidth = 345;
constexpr double kPointsPerByte = 4.3;
constexpr double kOneLineRow = 23.5;
constexpr double kTwoLineRow = 42;

const ui::TextStyle kLineStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_13,
                               .color = colors::TULVA_COLOR_GAME_TITLE};

const std::vector<std::string> kVoteLines{
    "1.主播完成配置后即可开启投票互动",
    "2.开启互动后主播房间观众即可以看到该投票互动",
    "3.房间观众按主播配置的互动规则参与投票互动",
    "4.主播结束投票后，观众不可再进行投票，即互动结束",
    "5.同时只能进行一个互动，若要进行其他互动需先结束当前互动",
    "6.若主播配置的互动违规，官方有权结束互动，并取消主播的投票互动权",
};
const std::vector<std::string> kLotteryLines{
    "1.主播完成配置后即可开启抽奖互动",
    "2.开启互动后主播房间观众即可以看到该抽奖互动",
    "3.房间观众按主播配置的互动规则参与抽奖互动",
    "4.主播结束投票或倒计时结束后，观众不可再参与抽奖，即互动结束",
    "5.中奖用户可即时看到，主播也可在历史纪录中查看，主播需自主发放奖品",
    "6.同时只能进行一个互动，若要进行其他互动需先结束当前互动",
    "7.若主播的抽奖互动违规，官方有权结束互动，并取消主播的抽奖互动权",
};
const std::vector<std::string> kRiddleLines{
    "1.主播完成配置后即可开启猜字谜互动",
    "2.开启互动后，观众即可在直播间猜字谜弹框中进行猜谜，同时猜谜观众会在弹幕中特殊标识",
    "3.猜字谜过程中，主播需根据谜底进行口播或者表演",
    "4.主播结束互动或猜中人数到达50人时，结束猜字谜互动",
    "5.猜字谜结束后主播可自主开启抽奖，在猜中的观众中进行开奖",
    "6.中奖用户可即时看到，主播也可在历史记录中查看，主播需自主发放奖品",
    "7.若主播的猜字谜互动违规，官方有权结束互动，并取消主播的猜字谜互动权限",
};
const std::vector<std::string> kLikeLines{
    "1.主播完成配置之后即可开启点赞互动",
    "2.开启互动后，观众即可在直播间看到点赞互动进行点赞",
    "3.主播点击结束互动按钮后，观众端不可再进行点赞",
    "4.若主播的点赞互动违规，官方有权结束互动，并取消主播的点赞互动权",
};
}  // namespace

Guide::Guide(ConsoleContext& ctx) : ctx_(ctx) {}

void Guide::show() {
  if (views_) return;
  const std::string type = ctx_.page.host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE).value_or("");
  const std::pair<const char*, const std::vector<std::string>*> byType[] = {
      {"1", &kVoteLines}, {"2", &kLotteryLines}, {"3", &kRiddleLines}, {"4", &kLikeLines}};
  // At most one key can match. The set is copied, so clearing `state_` at close leaves the
  // constants intact.
  for (const auto& [text, lines] : byType) {
    if (type == text) state_.lines = *lines;
  }
  onCreate();
}

void Guide::onCreate() {
  // Without `totalView` there is no parent to build on. The lines chosen by `show` stay in
  // `state_` and `views_` stays empty, so a later `show` can try again.
  if (views_ || ctx_.totalView == nullptr) return;
  PageContext& page = ctx_.page;
  const ScreenMetrics& metrics = page.metrics;
  const ui::Rect frame = consolePanelFrame(metrics);

  Views views;
  // The panel takes the taps that land on it, so they never reach the
  // resource list beneath.
  views.panel = ui::view(*ctx_.totalView)
                    .at(frame)
                    .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                    .tag("guide")
                    .onTap([] {});
  Head& head = ctx_.pages.head;
  views.headObj = head.show(*views.panel, frame.w, Head::kRightLabel);
  head.textCenter(TULVA_GUIDE_TEXT, views.headObj);
  head.backView(views.headObj).onTap(guard_.wrap([this] { onDestroy(); }));

  views.list = ui::list(*views.panel).at(ctx_.pages.head.listFrame(frame)).tag("guide_list");
  // `HeadObj` holds unique pointers, so these views can only be moved, not copied; past this point
  // go through `views_`.
  views_ = std::move(views);

  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return 1;
  };
  source.rowCount = [this](int) {
    return static_cast<int>(state_.lines.size());
  };
  // Uses the same test as the label in `buildCell`, so the row's height and the label's line count
  // agree.
  source.rowHeight = [this](ui::ListView::Row row) {
    const bool two = needsTwoLines(state_.lines[static_cast<std::size_t>(row.row)]);
    return ctx_.page.dp(two ? kTwoLineRow : kOneLineRow);
  };
  source.cellKind = [](ui::ListView::Row) {
    return kLineCell;
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    // The index is unchecked and relies on the list asking only for rows below `rowCount`.
    const std::string& line = state_.lines[static_cast<std::size_t>(row.row)];
    ui::label(cell, line, kLineStyle.withLines(needsTwoLines(line) ? 2 : 1))
        .at({ctx_.page.dp(kLineInset), 0, ctx_.page.dp(kLineWidth), cell.frame().h});
  };
  views_->list->setDataSource(std::move(source));
  views_->list->reloadData();
}

// Panel, header and list are all placed from one freshly computed frame, so their widths stay in
// step.
void Guide::layoutPanel() {
  if (!views_) return;
  const ui::Rect frame = consolePanelFrame(ctx_.page.metrics);
  views_->panel->setFrame(frame);
  ctx_.pages.head.layout(views_->headObj, frame.w);
  placeList(*views_->list, ctx_.pages.head.listFrame(frame));
}

// An estimate from bytes, not a text measurement. At scale 1 the limit is 345, so 80 bytes (344)
// fit and 81 (348.3) do not. The first vote line has 47 bytes, giving 202.1 and one line; the
// sixth has 95, giving 408.5 and two. Only the width is scaled, so a larger scale lets longer
// lines stay on one row.
bool Guide::needsTwoLines(const std::string& line) const {
  return static_cast<double>(line.size()) * kPointsPerByte > kLineWidth * ctx_.page.metrics.scale;
}

void Guide::onDestroy() {
  if (!views_) return;
  // The header goes first, while the panel that holds its bar is still in place; the lines are
  // dropped only after the panel has left its parent.
  ctx_.pages.head.onDestroy(views_->headObj);
  views_->panel->removeFromParent();
  views_.reset();
  state_ = {};
  guard_.close();
}

}  // namespace tulva::console
