#pragma once

// The participant list, page object `history_user_list`: the people of one
// finished interaction, page by page: the voters of one option, a lottery's
// winners, a riddle's right guessers or its lucky watchers. The record page
// that opens it says what to list through the cache (the tag under
// TULVA_HISTORY_SELECTED_ID, the position under
// TULVA_HISTORY_VOTE_SELECTED_ID, the header under
// TULVA_HISTORY_USER_LIST_TITLE, "true" under TULVA_HISTORY_USER_LIST_DRAW
// for the lucky watchers); the list itself takes no argument.

#include <cstdint>
#include <optional>
#include <string>

#include "console/console_context.h"
#include "foundation/callback_guard.h"
#include "history/history_paging.h"
#include "history/history_panel.h"
#include "ui/list_view.h"

namespace tulva::history {

class HistoryUserList {
 public:
  explicit HistoryUserList(console::ConsoleContext& ctx) : ctx_(ctx) {}
  ~HistoryUserList();
  HistoryUserList(const HistoryUserList&) = delete;
  HistoryUserList& operator=(const HistoryUserList&) = delete;

  // --- open ---
  // Reads the tag, the position and the title from the cache, builds the
  // page over the record page and asks for the first page.
  void show();

  // --- layout: the page in its place for the current screen ---
  void layoutPanel();

  // --- close ---
  // Removes the page, forgets the persons and the cursor and saves "false"
  // under TULVA_HISTORY_USER_LIST_DRAW, so that a list opened later asks for
  // participants unless its opener says otherwise. Nothing when not shown.
  void onDestroy();

  bool isShown() const { return views_.has_value(); }

 private:
  void loadListData();
  void onPage(const Json& reply, const Json& error);
  void onLastRowLaidOut();
  bool footerShown() const;
  void buildPerson(ui::View& cell, int row) const;
  void buildFooter(ui::View& cell) const;

  struct Views {
    template <class... Args>
    explicit Views(Args&&... args) : panel(std::forward<Args>(args)...) {}
    HistoryPanel panel;
    ui::ListView* list = nullptr;
  };
  struct State {
    std::string tagId;
    double optionIdx = 0;
    KeptRows listData;
    PagingState paging;
  };

  console::ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::history
