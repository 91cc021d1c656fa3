#pragma once

// The history list, page object `history`: the streamer's finished
// interactions of one type at a time, page by page, newest first as the
// service orders them. A drop-down selector in the header switches the type;
// the rows loaded for each type are kept while the page is open, so coming
// back to a type shows its rows at once. A row opens the record page of its
// interaction's type.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "console/console_context.h"
#include "foundation/callback_guard.h"
#include "history/history_paging.h"
#include "history/history_panel.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/list_view.h"

namespace tulva::history {

class History {
 public:
  explicit History(console::ConsoleContext& ctx) : ctx_(ctx) {}
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // --- open ---
  // Builds the page over the console's type list, selects "投票" and asks for
  // its first page. `data` is not used.
  void show(const Json& data = nullptr);

  // --- the type selector ---
  void hideExpandView();

  // --- layout: the page in its place for the current screen, its content
  // laid out again ---
  void layoutPanel();

  // --- close ---
  // Removes the page and forgets every kept row; also closes the record
  // page and the participant list opened from it, which lie over it. The
  // back button and the console's own close call it; nothing when not shown.
  void onDestroy();

  bool isShown() const { return views_.has_value(); }

 private:
  void buildPage();
  void buildColumns();
  ui::Rect listFrame() const;
  void buildTypeSwitch();
  void placeTypeArrow();
  void createExpandView();
  void onTypeSwitchTapped();
  void onTypeChosen(int type);

  void loadHistoryData();
  void onPage(int type, const Json& reply, const Json& error);
  void onLastRowLaidOut();
  void onPullDown();
  void showEmptyHintIfNoRows();

  KeptRows& currentData() { return state_.typeData[state_.currentType]; }
  const KeptRows& currentData() const;
  bool footerShown() const;
  void buildRow(ui::View& cell, int row);
  void buildFooter(ui::View& cell) const;
  void onRowTapped(int row);

  struct Views {
    template <class... Args>
    explicit Views(Args&&... args) : panel(std::forward<Args>(args)...) {}
    HistoryPanel panel;
    ui::View* columns = nullptr;  // the column header row
    ui::Image* typeArrow = nullptr;
    ui::ListView* list = nullptr;
    ui::Label* emptyHint = nullptr;
    ui::View* expandView = nullptr;  // the type selector, built when first opened
  };
  struct State {
    int currentType = 1;
    std::map<int, KeptRows> typeData;
    PagingState paging;
    bool isExpand = false;
  };

  console::ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::history
