#include "history/tulva_history_draw.h"

#include "console/console_pages.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"

namespace tulva::history {

namespace {

constexpr const char* TULVA_HISTORY_DRAW_TITLE_TEXT = "抽奖记录";
constexpr const char* TULVA_DRAW_LIST_TEXT = "中奖名单";
constexpr const char* kWinnersLink = "查看中奖名单";

// How many won: the drawn winners when the record lists them (fewer than
// the prizes when fewer took part), the prizes before the draw.
std::string winnerCount(const Json& record, const Json* ads) {
  if (const Json* winners = rec::list(record, "winner");
      winners != nullptr && rec::isTrue(record, "isDeleted")) {
    return std::to_string(winners->size());
  }
  return ads != nullptr ? wholeNumberText(*ads, "winnerAmount") : "";
}

}  // namespace

HistoryDraw::~HistoryDraw() = default;

void HistoryDraw::show(const Json& record) {
  views_.reset();
  state_ = {};
  guard_.close();
  if (record.is_object()) state_.record = record;
  views_.emplace(ctx_, "history_draw", TULVA_HISTORY_DRAW_TITLE_TEXT,
                 guard_.wrap([this] { onDestroy(); }), [this] { return sections(); });
  if (state_.record.is_null()) {
    state_.selectedId = ctx_.page.host.cacheRead(keys::TULVA_HISTORY_SELECTED_ID).value_or("");
    loadDrawData();
  }
}

void HistoryDraw::layoutPanel() {
  if (views_) views_->frame.layout();
}

void HistoryDraw::onDestroy() {
  if (!views_) return;
  views_.reset();
  state_ = {};
  guard_.close();
}

// Lotteries are kept by the lottery service, which the host reaches under
// its own base address per environment level.
std::string HistoryDraw::recordAddress() const {
  const platform::Host& host = ctx_.page.host;
  return host.settings().lotteryHost(host.environmentLevel()) + "api/streamer/hy_tag/get_specific";
}

void HistoryDraw::loadDrawData() {
  loadRecord(ctx_.page, recordAddress(), state_.selectedId, guard_.wrap([this](const Json& record) {
    state_.record = record;
    views_->frame.reload();
  }));
}

std::vector<RecordSection> HistoryDraw::sections() {
  return {
      {"DrawDetail", 4, kInfoRowHeight,
       [this](ui::View& cell, int row) {
         const Json& record = state_.record;
         const Json* ads = rec::object(record, "ads");
         switch (row) {
           case 0:
             return infoRow(ctx_.page, cell, str::TULVA_EXIST_DRAW_TEXT, adsTitle(record));
           case 1:
             return infoRow(ctx_.page, cell, kStartTimeHint, startTime(record));
           case 2:
             return infoRow(ctx_.page, cell, "参与人数", wholeNumberText(record, "count"));
           default:
             return infoRow(ctx_.page, cell, "中奖人数", winnerCount(record, ads));
         }
       }},
      {"Space", 1, kSpacerHeight,
       [](ui::View& cell, int) {
         spacer(cell);
       }},
      {"Button", 1, kLinkRowHeight,
       [this](ui::View& cell, int) {
         linkRow(cell, kWinnersLink, guard_.wrap([this] { onWinnersTapped(); }));
       }},
  };
}

// The winners' list asks for the tag's participants and reads them under
// `winner`. A lottery has one list, its winners, which is position 1
// (`option_idx` 0); saving it keeps a vote's position, chosen earlier, from
// going out with the lottery's request.
void HistoryDraw::onWinnersTapped() {
  ctx_.page.host.cacheSave(keys::TULVA_HISTORY_USER_LIST_TITLE, TULVA_DRAW_LIST_TEXT);
  ctx_.page.host.cacheSave(keys::TULVA_HISTORY_VOTE_SELECTED_ID, "1");
  ctx_.pages.history_user_list.show();
}

}  // namespace tulva::history
