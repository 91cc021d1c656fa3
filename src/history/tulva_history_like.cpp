/*
 * Shows a like record as three info rows, from the record handed to `show` or, without one, from a
 * record loaded by the saved id. Both ways end in `state_.record`, which the row builders read
 * each time the frame lays out.
 */
#include "history/tulva_history_like.h"

#include "foundation/tulva_string.h"

namespace tulva::history {

namespace {

constexpr const char* TULVA_HISTORY_LIKE_TITLE_TEXT = "点赞记录";

}  // namespace

HistoryLike::~HistoryLike() = default;

void HistoryLike::show(const Json& record) {
  views_.reset();
  state_ = {};
  guard_.close();
  // Anything but an object leaves the record null, and that null is what starts the load below.
  if (record.is_object()) state_.record = record;
  views_.emplace(ctx_, "history_like", TULVA_HISTORY_LIKE_TITLE_TEXT,
                 guard_.wrap([this] { onDestroy(); }), [this] { return sections(); });
  if (state_.record.is_null()) {
    state_.selectedId = ctx_.page.host.cacheRead(keys::TULVA_HISTORY_SELECTED_ID).value_or("");
    loadLikeData();
  }
}

void HistoryLike::layoutPanel() {
  if (views_) views_->frame.layout();
}

void HistoryLike::onDestroy() {
  if (!views_) return;
  views_.reset();
  state_ = {};
  guard_.close();
}

void HistoryLike::loadLikeData() {
  loadRecord(ctx_.page, ctx_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY, state_.selectedId,
             guard_.wrap([this](const Json& record) {
               state_.record = record;
               // The rows were first laid out from a null record, so they have to be built again
               // to show the loaded values.
               views_->frame.reload();
             }));
}

std::vector<RecordSection> HistoryLike::sections() {
  return {
      {"Item", 3, kInfoRowHeight,
       [this](ui::View& cell, int row) {
         const Json& record = state_.record;
         if (row == 0) infoRow(ctx_.page, cell, str::TULVA_EXIST_LIKE_TEXT, adsTitle(record));
         if (row == 1) infoRow(ctx_.page, cell, kStartTimeHint, startTime(record));
         if (row == 2) infoRow(ctx_.page, cell, "点赞次数", wholeNumberText(record, "count"));
       }},
  };
}

}  // namespace tulva::history
