#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "ui/view.h"

namespace tulva::ui {

// A vertical, sectioned list that materialises only the rows inside its
// viewport: a list of 100,000 rows costs what a list of 20 does. The page
// describes rows through the data source; cells are built on demand by kind.
class ListView : public View {
 public:
  struct Row {
    int section = 0;
    int row = 0;
    bool operator<(const Row& o) const {
      return std::pair(section, row) < std::pair(o.section, o.row);
    }
    bool operator==(const Row&) const = default;
  };
  struct DataSource {
    std::function<int()> sectionCount;
    std::function<int(int section)> rowCount;
    std::function<double(Row)> rowHeight;
    std::function<std::string(Row)> cellKind;
    // Fills a fresh cell (an empty view already framed to the row) for `row`.
    std::function<void(View& cell, Row row)> buildCell;
    // Above zero: every row is this tall and rowHeight is never asked, so a
    // reload costs the sections and the rows on screen, not the whole list.
    double uniformRowHeight = 0;
  };

  Kind kind() const override { return Kind::list; }

  void setDataSource(DataSource source);
  // Drops every cell and lays the rows out again from the data source.
  void reloadData();
  void setContentOffset(double offset);
  double contentOffset() const { return offset_; }
  double contentHeight() const { return contentHeight_; }
  void scrollToEnd();

  // Paging: called whenever the last row of the last section is laid out.
  void onLastRowLaidOut(std::function<void()> handler) { onLastRow_ = std::move(handler); }

  // Pull-to-refresh: `handler` runs when a person pulls down; the page calls
  // endRefreshing() when its request is answered.
  void setPullToRefresh(std::function<void()> handler);
  void pullDown();
  // Shows the refreshing state without running the handler: for a page that
  // starts its own load.
  void beginRefreshing();
  void endRefreshing();
  bool refreshing() const { return refreshing_; }
  bool pullsToRefresh() const { return pullEnabled_; }

  // The cell that shows `row`, when that row is inside the viewport.
  View* cellFor(Row row) const;
  int materialisedRows() const { return static_cast<int>(cells_.size()); }

  using View::writeProps;
  void writeProps(Json& out, PropMask props) const override;

 protected:
  void frameChanged() override { layoutRows(); }

 private:
  static constexpr PropMask kContentOffset = prop::own(0);
  static constexpr PropMask kContentHeight = prop::own(1);
  static constexpr PropMask kPullToRefresh = prop::own(2);
  static constexpr PropMask kRefreshing = prop::own(3);

  void layoutRows();
  void clearCells();
  bool uniform() const { return source_.uniformRowHeight > 0; }
  // Rows are numbered across sections in order, from 0 to rowCount_ - 1.
  Row rowAt(std::size_t index) const;
  double topOf(std::size_t index) const;
  // The last row that begins at or above `y`.
  std::size_t indexAt(double y) const;

  DataSource source_;
  std::vector<std::size_t> sectionStarts_;  // the index of each section's first row
  std::size_t rowCount_ = 0;
  std::vector<double> rowTops_;  // each row's top, when heights vary
  std::map<Row, View*> cells_;
  double offset_ = 0;
  double contentHeight_ = 0;
  bool refreshing_ = false;
  bool pullEnabled_ = false;
  std::function<void()> onPull_;
  std::function<void()> onLastRow_;
  bool inLayout_ = false;
};

}  // namespace tulva::ui
