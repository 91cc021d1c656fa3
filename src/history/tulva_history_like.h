#pragma once

// The like record, page object `history_like`: a finished like drive's title,
// start time and number of likes. It links to no list of people.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console_context.h"
#include "foundation/callback_guard.h"
#include "history/history_record_frame.h"

namespace tulva::history {

class HistoryLike {
 public:
  explicit HistoryLike(console::ConsoleContext& ctx) : ctx_(ctx) {}
  ~HistoryLike();
  HistoryLike(const HistoryLike&) = delete;
  HistoryLike& operator=(const HistoryLike&) = delete;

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
  void loadLikeData();
  std::vector<RecordSection> sections();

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
