/*
 * Shows one interaction type's records as a paged list, with the rows loaded for each type kept in
 * `state_` until the page closes. Opening, pulling down, choosing a type with no kept rows and
 * reaching the last row all lead to `loadHistoryData`, whose reply goes to `onPage`; that stores
 * the rows, moves the cursor and reloads the list. The list holds no rows itself: it asks the data
 * source callbacks, which read the current type's kept rows. `state_.paging` decides which reply
 * still counts, so a switch or refresh abandons the pending request before it changes the cursor.
 */
#include "history/tulva_history.h"

#include <array>

#include "console/console_pages.h"
#include "foundation/interaction_type.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "history/history_record_frame.h"
#include "ui/build.h"

namespace tulva::history {

namespace {

constexpr const char* TULVA_HISTORY_TITLE_TEXT = "互动记录";
constexpr const char* kEmptyHint = "当前互动类型记录为空";
constexpr const char* kNoMoreText = "没有更多内容了";

// The type names by interaction type (1 to 4).
const std::map<int, std::string> typeStrings = {{1, "投票"}, {2, "抽奖"}, {3, "猜谜"}, {4, "点赞"}};

// Geometry in design units.
constexpr double kColumnHeaderHeight = 40;
constexpr double kRowHeight = 40;
constexpr double kSelectorRowHeight = 30;
constexpr double kArrowSide = 10;
constexpr double kSpinnerSide = 20;

const ui::TextStyle kColumnStyle{dimens::TULVA_GANE_TEXT_SIZE_13, colors::TULVA_COLOR_GAME_TITLE,
                                 false, ui::TextAlign::center};
const ui::TextStyle kCellStyle{dimens::TULVA_GANE_TEXT_SIZE_12, colors::TULVA_COLOR_GAME_TITLE,
                               false, ui::TextAlign::center};
const ui::TextStyle kHintStyle{dimens::TULVA_GANE_TEXT_SIZE_12, colors::TULVA_COLOR_GAME_SUBTITLE,
                               false, ui::TextAlign::center};
const ui::TextStyle kFooterStyle = kHintStyle.withSize(dimens::TULVA_GANE_TEXT_SIZE_10);

// The values are the list's section indices. The footer comes last, so a section count of 1 drops
// it without renumbering the rows.
enum Section { kRows = 0, kFooter = 1 };

// The interaction type a record carries in `t`, if it names one.
std::optional<InteractionType> typeOf(const Json& record) {
  const auto t = rec::numeric(record, "t");
  return t ? interactionType(*t) : std::nullopt;
}

std::string typeName(const Json& record) {
  // An unknown or missing type gives an empty cell. `at` throws for a key the map lacks, so every
  // type that `interactionType` can return needs an entry in `typeStrings`.
  const auto type = typeOf(record);
  return type ? typeStrings.at(number(*type)) : "";
}

}  // namespace

History::~History() = default;

const KeptRows& History::currentData() const {
  // A const lookup cannot insert into the map, so a type with nothing loaded yet reads as this
  // shared empty list.
  static const KeptRows none;
  const auto it = state_.typeData.find(state_.currentType);
  return it != state_.typeData.end() ? it->second : none;
}

void History::show(const Json&) {
  // The old views go first, because their data source reads `state_`. The guard is closed before
  // `buildPage` wraps new callbacks with it, so the closing concerns those of the previous
  // opening.
  views_.reset();
  state_ = {};
  guard_.close();
  buildPage();
  // Pulling down is how the page asks for a first page: one request, with
  // the refresh indicator running until it is answered.
  views_->list->pullDown();
}

void History::buildPage() {
  views_.emplace(ctx_, "history", TULVA_HISTORY_TITLE_TEXT, guard_.wrap([this] { onDestroy(); }));
  Views& v = *views_;
  PageContext& page = ctx_.page;
  buildColumns();
  const ui::Rect listFrame = this->listFrame();
  const double scale = page.metrics.scale;
  const double gap = page.dp(kRowGap);
  v.list =
      ui::list(v.panel.panel()).at(listFrame).background(colors::TULVA_COLOR_INTERACTION_DIVIDER);
  // The list asks these while it lays rows out: from calls this page makes
  // and from scrolls of its own list, which is removed with the page.
  v.list->setDataSource({
      .sectionCount = [this] { return footerShown() ? 2 : 1; },
      .rowCount = [this](int s) { return s == kRows ? static_cast<int>(currentData().size()) : 1; },
      .rowHeight = [scale, gap](ui::ListView::Row) { return kRowHeight * scale + gap; },
      .cellKind =
          [](ui::ListView::Row r) { return std::string(r.section == kRows ? "Value" : "Footer"); },
      .buildCell =
          [this, gap](ui::View& cell, ui::ListView::Row r) {
            // The cell is one gap taller than its body, and the list's divider-coloured background
            // shows through that strip as the line between rows. At scale 1 a cell is 41 high and
            // its body 40.
            const ui::Rect frame = cell.frame();
            auto* body = ui::view(cell)
                             .at({0, 0, frame.w, std::max(0.0, frame.h - gap)})
                             .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                             .get();
            if (r.section == kRows) {
              buildRow(*body, r.row);
            } else {
              buildFooter(*body);
            }
          },
  });
  v.list->onLastRowLaidOut(guard_.wrap([this] { onLastRowLaidOut(); }));
  v.list->setPullToRefresh(guard_.wrap([this] { onPullDown(); }));

  v.emptyHint = ui::label(v.panel.panel(), kEmptyHint, kHintStyle).at(listFrame).hidden();
  buildTypeSwitch();
}

// The column header row under the header, as wide as the page.
void History::buildColumns() {
  // Runs on the first build and again on each layout. The container is kept and its children are
  // replaced, so repeated layouts do not pile up labels.
  Views& v = *views_;
  const ui::Rect content = v.panel.contentFrame();
  const double columnHeight = ctx_.page.dp(kColumnHeaderHeight);
  // Laid out again in its place among the page's views.
  if (v.columns == nullptr) v.columns = ui::view(v.panel.panel());
  while (!v.columns->children().empty()) v.columns->children().back()->removeFromParent();
  v.columns->setFrame({0, content.y, content.w, columnHeight});
  const std::array<const char*, 3> names = {"名称", "类型", "开始时间"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each title takes a third of the width: at 300 wide they start at 0, 100 and 200. `buildRow`
    // divides its cells the same way, which keeps values under their titles.
    ui::label(*v.columns, names[i], kColumnStyle)
        .at({content.w / 3 * static_cast<double>(i), 0, content.w / 3, columnHeight})
        .alpha(0.5);
  }
  ui::view(*v.columns)
      .at({0, columnHeight - 0.5, content.w, 0.5})
      .background(colors::TULVA_COLOR_INTERACTION_DIVIDER);
}

// The list (and the empty hint) fill the page under the column header row.
ui::Rect History::listFrame() const {
  const ui::Rect content = views_->panel.contentFrame();
  const double columnHeight = ctx_.page.dp(kColumnHeaderHeight);
  // The height is clamped at zero, for a content area lower than the column header.
  return {0, content.y + columnHeight, content.w, std::max(0.0, content.h - columnHeight)};
}

void History::layoutPanel() {
  if (!views_) return;
  Views& v = *views_;
  // The panel must be laid out first: the columns, the list, the arrow and the selector all take
  // their frames from its content area or right label.
  v.panel.layout();
  buildColumns();
  console::placeList(*v.list, listFrame());
  v.emptyHint->setFrame(listFrame());
  placeTypeArrow();
  // The selector hangs under the header's right label: it is built again
  // there, open if it was.
  if (v.expandView != nullptr) {
    v.expandView->removeFromParent();
    v.expandView = nullptr;
    if (state_.isExpand) {
      // The flag is cleared before the call, since `onTypeSwitchTapped` would otherwise take its
      // closing branch and leave the selector unbuilt.
      state_.isExpand = false;
      onTypeSwitchTapped();
    }
  }
}

// The header's right label names the selected type, with a small arrow
// beside it; either opens and closes the selector.
void History::buildTypeSwitch() {
  Views& v = *views_;
  PageContext& page = ctx_.page;
  ui::Label& label = v.panel.rightLabel();
  label.setText(typeStrings.at(state_.currentType));
  label.setAlign(ui::TextAlign::right);
  label.setTag("history_type_switch");
  label.onTap(guard_.wrap([this] { onTypeSwitchTapped(); }));
  const bool light =
      console::consoleLayout(page.metrics) == console::ConsoleLayout::portraitFullScreen;
  // The arrow is added to the label's parent, so it shares the coordinates of the label's frame,
  // which `placeTypeArrow` relies on.
  v.typeArrow =
      ui::image(*label.parent(), page.asset(light ? "BTN_GO_DOWN_WHITE" : "BTN_GO_DOWN_BLACK"))
          .fit()
          .onTap(guard_.wrap([this] { onTypeSwitchTapped(); }));
  placeTypeArrow();
}

// Just right of the header's right label.
void History::placeTypeArrow() {
  const ui::Rect at = views_->panel.rightLabel().frame();
  const double side = ctx_.page.dp(kArrowSide);
  // Centred on the label's height. For a label at x 200, 60 wide and 20 high, with a side of 10
  // and a gap of 2, the arrow lands at x 262, 5 below the label's top.
  views_->typeArrow->setFrame(
      {at.x + at.w + ctx_.page.dp(2), at.y + (at.h - side) / 2, side, side});
}

void History::onTypeSwitchTapped() {
  if (state_.isExpand) return hideExpandView();
  // Built on the first opening and reused after that, until `layoutPanel` discards it because its
  // frame is out of date.
  if (views_->expandView == nullptr) createExpandView();
  views_->expandView->setHidden(false);
  views_->panel.panel().bringToFront(views_->expandView);
  state_.isExpand = true;
}

void History::createExpandView() {
  Views& v = *views_;
  PageContext& page = ctx_.page;
  const ui::Rect content = v.panel.contentFrame();
  const double width = v.panel.rightLabel().frame().w;
  const double rowHeight = page.dp(kSelectorRowHeight);
  // Flush with the right edge of the content and as wide as the header label, with one row per
  // type: four rows of 30 make it 120 high at scale 1. It starts hidden and the caller reveals it.
  v.expandView = ui::view(v.panel.panel())
                     .at({content.w - width, content.y, width,
                          rowHeight * static_cast<double>(typeStrings.size())})
                     .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                     .border(1, colors::TULVA_COLOR_INTERACTION_DIVIDER)
                     .tag("history_type_selector")
                     .hidden();
  double y = 0;
  // The map iterates by key, so the choices appear in the order of the type numbers.
  for (const auto& [type, name] : typeStrings) {
    ui::label(*v.expandView, name, kCellStyle)
        .at({0, y, width, rowHeight})
        .onTap(guard_.wrap([this, type = type] { onTypeChosen(type); }));
    y += rowHeight;
  }
}

void History::hideExpandView() {
  if (!views_ || views_->expandView == nullptr) return;
  views_->expandView->setHidden(true);
  state_.isExpand = false;
}

// Choosing the type already shown just closes the selector. A type whose rows are kept is shown
// without a request, while one with none, even if it was answered empty before, is asked for
// again.
void History::onTypeChosen(int type) {
  hideExpandView();
  if (type == state_.currentType) return;
  Views& v = *views_;
  state_.currentType = type;
  v.panel.rightLabel().setText(typeStrings.at(type));
  // Whatever was asked for the previous type no longer belongs on screen.
  state_.paging.abandon();
  // The abandoned reply returns early in `loadHistoryData` and never reaches `onPage`, so the
  // refresh indicator has to be stopped here.
  v.list->endRefreshing();
  if (currentData().empty()) {
    state_.paging.restart();
    v.list->reloadData();
    v.list->setContentOffset(0);
    loadHistoryData();
    return;
  }
  v.emptyHint->setHidden(true);
  // The cursor is set before the reload, because laying out the last row can ask for the next page
  // at once, and that page must follow this type's last kept record.
  state_.paging.continueAfter(currentData().lastId());
  v.list->reloadData();
  v.list->setContentOffset(0);
}

void History::loadHistoryData() {
  platform::Host& host = ctx_.page.host;
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_GET_LIST_HISTORY;
  if (auto token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN)) {
    request.form["streamer_token"] = *token;
  }
  request.form["t"] = state_.currentType;
  // A first page has no cursor, so `final_id` is left out of the form.
  if (const auto& cursor = state_.paging.finalID(); cursor && !cursor->empty()) {
    request.form["final_id"] = *cursor;
  }
  // The reply is compared with this number, so one that was overtaken by a type switch or a
  // refresh changes nothing. The type is captured too, which files the rows under the type they
  // were asked for.
  const std::uint64_t asked = state_.paging.start();
  host.send(std::move(request), guard_.wrap([this, asked, type = state_.currentType](
                                                const Json& reply, const Json& error) {
    if (!state_.paging.isLatest(asked)) return;
    onPage(type, reply, error);
  }));
}

void History::onPage(int type, const Json& reply, const Json& error) {
  Views& v = *views_;
  // The request is marked answered and the indicator stopped before the reply is checked, so a
  // failure ends the wait as well. After a failure the rows, the cursor and the hint stay as they
  // were.
  state_.paging.answered();
  v.list->endRefreshing();
  const Json decoded = toTable(reply);
  const Json* data = rec::list(decoded, "data");
  if (!error.is_null() || !rec::isSuccess(decoded) || data == nullptr || !data->is_array()) return;

  KeptRows& kept = state_.typeData[type];
  const std::vector<Json> page(data->begin(), data->end());
  // Old rows are cleared here rather than when the refresh starts, so they stay visible until a
  // good first page replaces them. Later pages are added to what is there.
  if (state_.paging.isFirstPage()) {
    kept.clear();
    for (const Json& entry : page) kept.append(entry);
    hideExpandView();
  } else {
    for (const Json& entry : page) {
      if (rec::has(entry, "t")) kept.append(entry);
    }
  }
  // The cursor moves past the whole page, dropped entries included.
  state_.paging.moveTo(page.empty(), KeptRows::lastIdOf(page));
  // Reloaded after the cursor has moved, since the footer reads from the paging state whether the
  // end was reached.
  v.list->reloadData();
  showEmptyHintIfNoRows();
  // Comes last, so that a follow-up request starts from the new cursor.
  if (state_.paging.takeNeedLoadMore()) loadHistoryData();
}

void History::showEmptyHintIfNoRows() {
  views_->emptyHint->setHidden(!currentData().empty());
}

void History::onLastRowLaidOut() {
  if (state_.paging.lastRowLaidOut()) loadHistoryData();
}

void History::onPullDown() {
  // The pending request is dropped first, so its late reply cannot be taken for the fresh first
  // page.
  state_.paging.abandon();
  state_.paging.restart();
  loadHistoryData();
}

bool History::footerShown() const {
  const std::size_t rows = currentData().size();
  const double slot = ctx_.page.dp(kRowHeight) + ctx_.page.dp(kRowGap);
  // The extra one counts the footer itself, which appears once rows and footer together overflow
  // the list. With slots of 41 and a list 400 high, 8 rows need 369 and show none, while 9 need
  // 410 and show it. An empty list has no footer.
  return rows > 0 && static_cast<double>(rows + 1) * slot > views_->list->frame().h;
}

void History::buildRow(ui::View& cell, int row) {
  const KeptRows& rows = currentData();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  const Json& record = rows[static_cast<std::size_t>(row)];
  const ui::Rect frame = cell.frame();
  const double column = frame.w / 3;
  ui::label(cell, adsTitle(record), kCellStyle).at({0, 0, column, frame.h}).lines(1);
  ui::label(cell, typeName(record), kCellStyle).at({column, 0, column, frame.h});
  ui::label(cell, startTime(record), kCellStyle).at({2 * column, 0, column, frame.h});
  // The tap carries the row's index, not its record, so `onRowTapped` looks the record up again
  // and checks the range.
  cell.onTap(guard_.wrap([this, row] { onRowTapped(row); }));
}

void History::buildFooter(ui::View& cell) const {
  const ui::Rect frame = cell.frame();
  if (state_.paging.atEnd()) {
    ui::label(cell, kNoMoreText, kFooterStyle).at({0, 0, frame.w, frame.h});
    return;
  }
  const double side = ctx_.page.dp(kSpinnerSide);
  // The spinner stands for "more may follow": it shows whenever the end has not been reached,
  // whether or not a request is running.
  ui::spinner(cell).at({(frame.w - side) / 2, (frame.h - side) / 2, side, side})->setSpinning(true);
}

void History::onRowTapped(int row) {
  const KeptRows& rows = currentData();
  if (static_cast<std::size_t>(row) >= rows.size()) return;
  // A copy: the record page keeps it while this list may reload.
  const Json record = rows[static_cast<std::size_t>(row)];
  // Saved before the type is checked, so the id is stored even for a record that opens no page.
  // The record pages read it when they are shown without a record.
  ctx_.page.host.cacheSave(keys::TULVA_HISTORY_SELECTED_ID,
                           rec::asText(record, "_id").value_or(""));
  console::ConsolePages& pages = ctx_.pages;
  const auto type = typeOf(record);
  if (!type) return;
  switch (*type) {
    case InteractionType::vote:
      return pages.history_vote.show(record);
    case InteractionType::lottery:
      return pages.history_draw.show(record);
    case InteractionType::riddle:
      return pages.history_riddle.show(record);
    case InteractionType::like:
      return pages.history_like.show(record);
  }
}

void History::onDestroy() {
  if (!views_) return;
  console::ConsolePages& pages = ctx_.pages;
  // The pages opened from this one are closed before its own views and rows go.
  pages.history_user_list.onDestroy();
  pages.history_vote.onDestroy();
  pages.history_draw.onDestroy();
  pages.history_like.onDestroy();
  pages.history_riddle.onDestroy();
  views_.reset();
  state_ = {};
  guard_.close();
}

}  // namespace tulva::history
