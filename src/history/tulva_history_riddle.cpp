/*
 * Shows a riddle record as info rows above links to its participant lists. The record comes from
 * the caller or is loaded by the saved id, and `hasLottery` then decides how many rows and links
 * there are. A tapped link passes its choice to the participant list through the host's cache, not
 * through arguments.
 */
#include "history/tulva_history_riddle.h"

#include "console/console_pages.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"

namespace tulva::history {

namespace {

constexpr const char* TULVA_HISTORY_RIDDLE_TITLE_TEXT = "猜谜记录";
constexpr const char* kRiddleHint = "猜谜";
constexpr const char* kPrizeHint = "抽奖名称";
constexpr const char* kGuessersLink = "查看猜中观众";
constexpr const char* kLuckyLink = "查看幸运观众";

}  // namespace

HistoryRiddle::~HistoryRiddle() = default;

void HistoryRiddle::show(const Json& record) {
  views_.reset();
  state_ = {};
  guard_.close();
  if (record.is_object()) state_.record = record;
  views_.emplace(ctx_, "history_riddle", TULVA_HISTORY_RIDDLE_TITLE_TEXT,
                 guard_.wrap([this] { onDestroy(); }), [this] { return sections(); });
  if (state_.record.is_null()) {
    state_.selectedId = ctx_.page.host.cacheRead(keys::TULVA_HISTORY_SELECTED_ID).value_or("");
    loadRiddleData();
  }
}

void HistoryRiddle::layoutPanel() {
  if (views_) views_->frame.layout();
}

void HistoryRiddle::onDestroy() {
  if (!views_) return;
  views_.reset();
  state_ = {};
  guard_.close();
}

void HistoryRiddle::loadRiddleData() {
  loadRecord(ctx_.page, ctx_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY, state_.selectedId,
             guard_.wrap([this](const Json& record) {
               state_.record = record;
               views_->frame.reload();
             }));
}

// A riddle had a post-riddle lottery when it names a prize. Before the record
// is there the page lays out as if it had one.
bool HistoryRiddle::hasLottery() const {
  if (state_.record.is_null()) return true;
  // A missing prize title and an empty one count the same: no lottery.
  return !rec::text(state_.record, "rewardsTitle").value_or("").empty();
}

std::vector<RecordSection> HistoryRiddle::sections() {
  // Read once per layout, so the prize row and the lucky link come and go together: 3 rows and 2
  // links with a lottery, 2 and 1 without. A page opened without a record can therefore shrink
  // once it loads.
  const bool lottery = hasLottery();
  return {
      {"Title", lottery ? 3 : 2, kInfoRowHeight,
       [this](ui::View& cell, int row) {
         const Json& record = state_.record;
         if (row == 0) infoRow(ctx_.page, cell, kRiddleHint, adsTitle(record));
         if (row == 1) infoRow(ctx_.page, cell, kStartTimeHint, startTime(record));
         if (row == 2) {
           infoRow(ctx_.page, cell, kPrizeHint, rec::text(record, "rewardsTitle").value_or(""));
         }
       }},
      {"Space", 1, kSpacerHeight,
       [](ui::View& cell, int) {
         spacer(cell);
       }},
      {"RiddleDetail", lottery ? 2 : 1, kLinkRowHeight,
       [this](ui::View& cell, int row) {
         linkRow(cell, row == 0 ? kGuessersLink : kLuckyLink,
                 guard_.wrap([this, row] { onListTapped(row + 1); }));
       }},
  };
}

// Row 1 lists the right guessers, row 2 the lucky watchers; the participant
// list learns which from the flag and the position stored here.
void HistoryRiddle::onListTapped(int row) {
  platform::Host& host = ctx_.page.host;
  // All three values are saved before the list is shown. The second link stores "true" and "2",
  // the first "false" and "1"; writing both each time replaces what an earlier tap left.
  host.cacheSave(keys::TULVA_HISTORY_USER_LIST_DRAW, row == 2 ? "true" : "false");
  host.cacheSave(keys::TULVA_HISTORY_VOTE_SELECTED_ID, std::to_string(row));
  host.cacheSave(keys::TULVA_HISTORY_USER_LIST_TITLE, adsTitle(state_.record));
  ctx_.pages.history_user_list.show();
}

}  // namespace tulva::history
