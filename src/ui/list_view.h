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

  void writeProps(Json& out) const override;

 protected:
  void frameChanged() override { layoutRows(); }

 private:
  void layoutRows();
  void clearCells();

  DataSource source_;
  std::vector<std::pair<Row, double>> rowTops_;  // row and its top, in order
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
