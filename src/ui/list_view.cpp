#include "ui/list_view.h"

#include <algorithm>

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
  rowTops_.clear();
  double top = 0;
  const int sections = source_.sectionCount ? std::max(0, source_.sectionCount()) : 0;
  for (int s = 0; s < sections; ++s) {
    const int rows = source_.rowCount ? std::max(0, source_.rowCount(s)) : 0;
    for (int r = 0; r < rows; ++r) {
      const Row row{s, r};
      rowTops_.emplace_back(row, top);
      top += source_.rowHeight ? std::max(0.0, source_.rowHeight(row)) : 0;
    }
  }
  contentHeight_ = top;
  offset_ = std::clamp(offset_, 0.0, std::max(0.0, contentHeight_ - frame().h));
  changed();
  layoutRows();
}

void ListView::setContentOffset(double offset) {
  offset = std::clamp(offset, 0.0, std::max(0.0, contentHeight_ - frame().h));
  if (offset == offset_) return;
  offset_ = offset;
  changed();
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
  // Rows are sorted by their top: start at the last row that begins at or
  // above the viewport, so a scroll costs the rows on screen, not the list.
  auto first = std::upper_bound(rowTops_.begin(), rowTops_.end(), viewTop,
                                [](double y, const auto& entry) { return y < entry.second; });
  if (first != rowTops_.begin()) --first;
  for (size_t i = static_cast<size_t>(first - rowTops_.begin()); i < rowTops_.size(); ++i) {
    const auto& [row, top] = rowTops_[i];
    if (top >= viewBottom) break;
    const double height = (i + 1 < rowTops_.size() ? rowTops_[i + 1].second : contentHeight_) - top;
    if (top + height <= viewTop) continue;
    auto existing = cells_.find(row);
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
    if (i + 1 == rowTops_.size()) lastRowAppeared = true;
  }
  for (auto& [row, cell] : cells_) cell->removeFromParent();
  cells_ = std::move(keep);
  inLayout_ = false;
  if (lastRowAppeared && onLastRow_) {
    auto handler = onLastRow_;
    handler();
  }
}

void ListView::setPullToRefresh(std::function<void()> handler) {
  pullEnabled_ = static_cast<bool>(handler);
  onPull_ = std::move(handler);
  changed();
}

void ListView::pullDown() {
  if (!pullEnabled_ || refreshing_) return;
  refreshing_ = true;
  changed();
  auto handler = onPull_;
  handler();
}

void ListView::beginRefreshing() {
  if (refreshing_) return;
  refreshing_ = true;
  changed();
}

void ListView::endRefreshing() {
  if (!refreshing_) return;
  refreshing_ = false;
  changed();
}

View* ListView::cellFor(Row row) const {
  auto it = cells_.find(row);
  return it == cells_.end() ? nullptr : it->second;
}

void ListView::writeProps(Json& out) const {
  View::writeProps(out);
  out["contentOffset"] = offset_;
  out["contentHeight"] = contentHeight_;
  out["pullToRefresh"] = pullEnabled_;
  out["refreshing"] = refreshing_;
}

}  // namespace tulva::ui
