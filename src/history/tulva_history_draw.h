#pragma once

// The lottery record, page object `history_draw`: a finished lottery's title,
// start time, participants and winners, with a link to the winners' list.
// Its record comes from the lottery host of the environment level, not the
// service base the other record pages use.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console_context.h"
#include "foundation/callback_guard.h"
#include "history/history_record_frame.h"

namespace tulva::history {

class HistoryDraw {
 public:
  explicit HistoryDraw(console::ConsoleContext& ctx) : ctx_(ctx) {}
  ~HistoryDraw();
  HistoryDraw(const HistoryDraw&) = delete;
  HistoryDraw& operator=(const HistoryDraw&) = delete;

  // --- open ---
  // Builds the page over the history list. With a record (an object) shows
  // it at once; without one loads the record whose id the history list saved
  // under TULVA_HISTORY_SELECTED_ID.
  void show(const Json& record = nullptr);

  // --- layout: the page in its place for the current screen ---
  void layoutPanel();

  // --- close ---
  // Removes the page; nothing when it is not shown. The header's back button
  // calls it.
  void onDestroy();

  bool isShown() const { return views_.has_value(); }

 private:
  void loadDrawData();
  std::string recordAddress() const;
  std::vector<RecordSection> sections();
  void onWinnersTapped();

  struct Views {
    template <class... Args>
    explicit Views(Args&&... args) : frame(std::forward<Args>(args)...) {}
    RecordFrame frame;
  };
  struct State {
    Json record;  // null until a record is there
    std::string selectedId;
  };

  console::ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::history
