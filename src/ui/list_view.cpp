/*
 * Shows a scrolling list while keeping cells only for the rows in view. reloadData asks the data
 * source for its counts and heights, derives the row positions and content height, then calls
 * layoutRows; setContentOffset calls it too when the offset changes. layoutRows moves the cells
 * that stay, builds those that enter and removes those that leave. A change in the data therefore
 * needs reloadData, because a cell that stays is not built again.
 */
#include "ui/list_view.h"

#include <algorithm>
#include <cmath>

namespace tulva::ui {

void ListView::setDataSource(DataSource source) {
  source_ = std::move(source);
  reloadData();
}

void ListView::clearCells() {
  for (auto& [row, cell] : cells_) cell->removeFromParent();
  cells_.clear();
}

void ListView::reloadData() {
  clearCells();
  sectionStarts_.clear();
  rowTops_.clear();
  rowCount_ = 0;
  const int sections = source_.sectionCount ? std::max(0, source_.sectionCount()) : 0;
  for (int s = 0; s < sections; ++s) {
    sectionStarts_.push_back(rowCount_);
    rowCount_ += static_cast<std::size_t>(source_.rowCount ? std::max(0, source_.rowCount(s)) : 0);
  }
  double height = 0;
  if (uniform()) {
    height = static_cast<double>(rowCount_) * source_.uniformRowHeight;
  } else {
    rowTops_.reserve(rowCount_);
    for (std::size_t i = 0; i < rowCount_; ++i) {
      rowTops_.push_back(height);
      height += source_.rowHeight ? std::max(0.0, source_.rowHeight(rowAt(i))) : 0;
    }
  }
  // A shorter list pulls the offset back: at height 500 in a frame of 200, an offset of 400
  // becomes 300.
  const double offset = std::clamp(offset_, 0.0, std::max(0.0, height - frame().h));
  if (height != contentHeight_) changed(kContentHeight);
  if (offset != offset_) changed(kContentOffset);
  contentHeight_ = height;
  offset_ = offset;
  layoutRows();
}

ListView::Row ListView::rowAt(std::size_t index) const {
  // The last section that starts at or before the row (empty sections
  // share their start with the next one and are passed over).
  const auto next = std::upper_bound(sectionStarts_.begin(), sectionStarts_.end(), index);
  // With section starts 0, 2 and 2 (sections of 2, 0 and 3 rows), index 2 finds the end, position
  // 3, so it is row 0 of section 2.
  const auto section = static_cast<std::size_t>(next - sectionStarts_.begin()) - 1;
  return {static_cast<int>(section), static_cast<int>(index - sectionStarts_[section])};
}

double ListView::topOf(std::size_t index) const {
  // The index after the last row gives the content height, so layoutRows can take a row's height
  // as the distance to the next top.
  if (index >= rowCount_) return contentHeight_;
  return uniform() ? static_cast<double>(index) * source_.uniformRowHeight : rowTops_[index];
}

std::size_t ListView::indexAt(double y) const {
  if (rowCount_ == 0) return 0;
  if (uniform()) {
    const double index = std::floor(std::max(0.0, y) / source_.uniformRowHeight);
    return std::min(rowCount_ - 1, static_cast<std::size_t>(index));
  }
  auto first = std::upper_bound(rowTops_.begin(), rowTops_.end(), y);
  if (first != rowTops_.begin()) --first;
  return static_cast<std::size_t>(first - rowTops_.begin());
}

void ListView::setContentOffset(double offset) {
  offset = std::clamp(offset, 0.0, std::max(0.0, contentHeight_ - frame().h));
  if (offset == offset_) return;
  offset_ = offset;
  changed(kContentOffset);
  layoutRows();
}

void ListView::scrollToEnd() {
  setContentOffset(contentHeight_);
}

void ListView::layoutRows() {
  // A paging handler may append rows and reload while we lay out; the outer
  // layout then simply ends.
  if (inLayout_) return;
  inLayout_ = true;
  const double viewTop = offset_;
  const double viewBottom = offset_ + frame().h;
  bool lastRowAppeared = false;
  std::map<Row, View*> keep;
  // Start at the last row that begins at or above the viewport, so a scroll
  // costs the rows on screen, not the list.
  for (std::size_t i = indexAt(viewTop); i < rowCount_; ++i) {
    const double top = topOf(i);
    if (top >= viewBottom) break;
    const double height = topOf(i + 1) - top;
    if (top + height <= viewTop) continue;
    const Row row = rowAt(i);
    auto existing = cells_.find(row);
    // Cells are placed relative to the viewport: with offset 100, a row whose top is 80 gets y =
    // -20.
    const Rect cellFrame{0, top - offset_, frame().w, height};
    if (existing != cells_.end()) {
      existing->second->setFrame(cellFrame);
      keep[row] = existing->second;
      cells_.erase(existing);
      continue;
    }
    auto cell = std::make_unique<View>();
    cell->setFrame(cellFrame);
    cell->setTag(source_.cellKind ? source_.cellKind(row) : std::string());
    View* raw = add(std::move(cell));
    if (source_.buildCell) source_.buildCell(*raw, row);
    keep[row] = raw;
    // Set only when the last row's cell is built, so scrolling while it stays visible does not
    // call the handler again.
    if (i + 1 == rowCount_) lastRowAppeared = true;
  }
  // Rows still on screen were erased from cells_ above, so what is left has scrolled out.
  for (auto& [row, cell] : cells_) cell->removeFromParent();
  cells_ = std::move(keep);
  inLayout_ = false;
  if (lastRowAppeared && onLastRow_) {
    // inLayout_ is already false, so a reload from the handler lays out fully. The copy keeps the
    // function alive if the handler replaces onLastRow_.
    auto handler = onLastRow_;
    handler();
  }
}

void ListView::setPullToRefresh(std::function<void()> handler) {
  if (pullEnabled_ != static_cast<bool>(handler)) changed(kPullToRefresh);
  pullEnabled_ = static_cast<bool>(handler);
  onPull_ = std::move(handler);
}

void ListView::pullDown() {
  if (!pullEnabled_ || refreshing_) return;
  // Set before the handler runs, so a handler that calls endRefreshing at once leaves the list
  // idle.
  refreshing_ = true;
  changed(kRefreshing);
  auto handler = onPull_;
  handler();
}

void ListView::beginRefreshing() {
  if (refreshing_) return;
  refreshing_ = true;
  changed(kRefreshing);
}

void ListView::endRefreshing() {
  if (!refreshing_) return;
  refreshing_ = false;
  changed(kRefreshing);
}

View* ListView::cellFor(Row row) const {
  auto it = cells_.find(row);
  return it == cells_.end() ? nullptr : it->second;
}

void ListView::writeProps(Json& out, PropMask props) const {
  View::writeProps(out, props);
  if (props & kContentOffset) out["contentOffset"] = offset_;
  if (props & kContentHeight) out["contentHeight"] = contentHeight_;
  if (props & kPullToRefresh) out["pullToRefresh"] = pullEnabled_;
  if (props & kRefreshing) out["refreshing"] = refreshing_;
}

}  // namespace tulva::ui
