#include "history/tulva_history_vote.h"

#include "console/console_pages.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::history {

namespace {

constexpr const char* TULVA_HISTORY_VOTE_TITLE_TEXT = "投票记录";
constexpr const char* kVoteHint = "投票";
constexpr const char* kVotesSuffix = "票";

// Geometry of an option row, in design units.
constexpr double kSideMargin = 16;
constexpr double kArrowSide = 12;
constexpr double kCountWidth = 120;

const ui::TextStyle kOptionStyle{dimens::TULVA_GANE_TEXT_SIZE_14, colors::TULVA_COLOR_GAME_TITLE};
const ui::TextStyle kCountStyle{dimens::TULVA_GANE_TEXT_SIZE_14,
                                colors::TULVA_COLOR_INTERACTION_RECORD, false,
                                ui::TextAlign::right};

// The configured title of the option at `at` (from 0), or "".
std::string optionTitle(const Json& record, std::size_t at) {
  const Json* ads = rec::object(record, "ads");
  const Json* options = ads != nullptr ? rec::list(*ads, "options") : nullptr;
  // The two lists may differ in length, so a result past the last configured option gets an empty
  // title.
  return options != nullptr && at < options->size()
             ? rec::text((*options)[at], "title").value_or("")
             : "";
}

}  // namespace

HistoryVote::~HistoryVote() = default;

void HistoryVote::show(const Json& record) {
  views_.reset();
  state_ = {};
  // Must come before the wraps below: it cuts off callbacks made for the earlier page.
  guard_.close();
  if (record.is_object()) state_.record = record;
  views_.emplace(ctx_, "history_vote", TULVA_HISTORY_VOTE_TITLE_TEXT,
                 guard_.wrap([this] { onDestroy(); }), [this] { return sections(); });
  if (state_.record.is_null()) {
    state_.selectedId = ctx_.page.host.cacheRead(keys::TULVA_HISTORY_SELECTED_ID).value_or("");
    loadVoteData();
  }
}

void HistoryVote::layoutPanel() {
  if (views_) views_->frame.layout();
}

void HistoryVote::onDestroy() {
  if (!views_) return;
  views_.reset();
  state_ = {};
  guard_.close();
}

void HistoryVote::loadVoteData() {
  loadRecord(ctx_.page, ctx_.page.http.TULVA_HTTP_GET_SPECIFIC_HISTORY, state_.selectedId,
             guard_.wrap([this](const Json& record) {
               state_.record = record;
               views_->frame.reload();
             }));
}

std::vector<RecordSection> HistoryVote::sections() {
  const Json& record = state_.record;
  const Json* counted = rec::list(record, "options");
  // No record yet, or one without the list, gives no option rows.
  const int options = counted != nullptr ? static_cast<int>(counted->size()) : 0;
  return {
      {"Title", 2, kInfoRowHeight,
       [this](ui::View& cell, int row) {
         if (row == 0) infoRow(ctx_.page, cell, kVoteHint, adsTitle(state_.record));
         if (row == 1) infoRow(ctx_.page, cell, kStartTimeHint, startTime(state_.record));
       }},
      {"Space", 1, kSpacerHeight,
       [](ui::View& cell, int) {
         spacer(cell);
       }},
      {"VoteDetail", options, kInfoRowHeight,
       [this](ui::View& cell, int row) {
         const PageContext& page = ctx_.page;
         const ui::Rect f = cell.frame();
         const Json* results = rec::list(state_.record, "options");
         const auto at = static_cast<std::size_t>(row);
         const std::string title = optionTitle(state_.record, at);
         const Json result = results && at < results->size() ? (*results)[at] : Json();
         const std::string count = wholeNumberText(result, "count");
         const double side = page.dp(kArrowSide);
         const double arrowLeft = f.w - page.dp(kSideMargin) - side;
         // On a row 360 wide at scale 1 the arrow starts at 332, the count runs from 206 to 326, 6
         // short of the arrow, and the title gets 190.
         const double countLeft = arrowLeft - page.dp(kCountWidth + 6);
         cell.onTap(guard_.wrap([this, row] { onOptionTapped(row + 1); }));
         ui::label(cell, title, kOptionStyle)
             .at({page.dp(kSideMargin), 0, std::max(0.0, countLeft - page.dp(kSideMargin)), f.h});
         // An empty count shows nothing, so the suffix does not stand alone.
         ui::label(cell, count.empty() ? "" : count + kVotesSuffix, kCountStyle)
             .at({countLeft, 0, page.dp(kCountWidth), f.h});
         ui::image(cell, page.asset("BTN_GO_RIGHT_GREY"))
             .at({arrowLeft, (f.h - side) / 2, side, side})
             .fit();
       }},
  };
}

void HistoryVote::onOptionTapped(int position) {
  // Positions count from 1 and titles from 0: the first row arrives as 1, reads title 0 and is
  // saved as "1", which the participant list turns back into index 0.
  const std::string title = optionTitle(state_.record, static_cast<std::size_t>(position - 1));
  platform::Host& host = ctx_.page.host;
  // TULVA_HISTORY_USER_LIST_DRAW is not written here; the list asks for voters as long as that key
  // does not hold "true".
  host.cacheSave(keys::TULVA_HISTORY_VOTE_SELECTED_ID, std::to_string(position));
  host.cacheSave(keys::TULVA_HISTORY_USER_LIST_TITLE, title);
  ctx_.pages.history_user_list.show();
}

}  // namespace tulva::history
