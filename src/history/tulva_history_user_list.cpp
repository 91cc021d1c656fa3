#include "history/tulva_history_user_list.h"

#include <cmath>

#include "foundation/interaction_type.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "history/history_record_frame.h"
#include "ui/build.h"

namespace tulva::history {

namespace {

constexpr const char* kNoMoreText = "没有更多内容了";

// Geometry in design units.
constexpr double kRowHeight = 40;
constexpr double kNumberColumn = 75;
constexpr double kAvatarSide = 24;
constexpr double kNameGap = 10;

const ui::TextStyle kNumberStyle{dimens::TULVA_GANE_TEXT_SIZE_12, colors::TULVA_COLOR_GAME_TITLE,
                                 false, ui::TextAlign::center};
const ui::TextStyle kNameStyle{dimens::TULVA_GANE_TEXT_SIZE_12, colors::TULVA_COLOR_GAME_TITLE};
const ui::TextStyle kFooterStyle{dimens::TULVA_GANE_TEXT_SIZE_10, colors::TULVA_COLOR_GAME_SUBTITLE,
                                 false, ui::TextAlign::center};

// Positions beyond any list the service keeps count as none.
constexpr double kMaxPosition = 1e9;

// The values are the list's section indexes; the footer must come last, as sectionCount drops it
// by answering 1.
enum Section { kPersons = 0, kFooter = 1 };

// Where a reply keeps its persons: by the tag's type, and under
// `participants` in the lucky watchers' reply, which carries no type.
const Json* personsOf(const Json& data) {
  // A type that is present but unreadable or not listed below gives null, not `participants`; the
  // caller then sees an empty page.
  if (!rec::has(data, "t")) return rec::list(data, "participants");
  const auto t = rec::numeric(data, "t");
  const auto type = t ? interactionType(*t) : std::nullopt;
  if (type == InteractionType::vote) return rec::list(data, "participant");
  if (type == InteractionType::lottery) return rec::list(data, "winner");
  if (type == InteractionType::riddle) return rec::list(data, "guessUserList");
  return nullptr;
}

}  // namespace

HistoryUserList::~HistoryUserList() = default;

void HistoryUserList::show() {
  // A second show replaces the page; the opener's keys stay as it wrote them.
  views_.reset();
  state_ = {};
  guard_.close();
  platform::Host& host = ctx_.page.host;
  state_.tagId = host.cacheRead(keys::TULVA_HISTORY_SELECTED_ID).value_or("");
  // The opener stored a position counted from 1; the service counts from 0.
  // A lottery's winners come with no position of their own (the list then
  // sends the one stored last), and with none ever stored the first option.
  const Json position = host.cacheRead(keys::TULVA_HISTORY_VOTE_SELECTED_ID).value_or("");
  const auto stored = rec::numeric(Json{{"p", position}}, "p");
  // Stored "3" gives 2 and "2.7" gives 1; text that is no number, or a number below 1 or above the
  // limit, gives 0.
  state_.optionIdx =
      stored && *stored >= 1 && *stored <= kMaxPosition ? std::floor(*stored) - 1 : 0;
  const std::string title = host.cacheRead(keys::TULVA_HISTORY_USER_LIST_TITLE).value_or("");

  views_.emplace(ctx_, "history_user_list", title, guard_.wrap([this] { onDestroy(); }));
  Views& v = *views_;
  const double scale = ctx_.page.metrics.scale;
  const double gap = ctx_.page.dp(kRowGap);
  // Set before the data source, because footerShown() reads the list's height through views_.
  v.list = ui::list(v.panel.panel())
               .at(v.panel.contentFrame())
               .tag("history_user_list_persons")
               .background(colors::TULVA_COLOR_INTERACTION_DIVIDER);
  // The list asks these while it lays rows out: from calls this page makes
  // and from scrolls of its own list, which is removed with the page.
  v.list->setDataSource({
      .sectionCount = [this] { return footerShown() ? 2 : 1; },
      .rowCount =
          [this](int s) { return s == kPersons ? static_cast<int>(state_.listData.size()) : 1; },
      .rowHeight = [scale, gap](ui::ListView::Row) { return kRowHeight * scale + gap; },
      .cellKind =
          [](ui::ListView::Row r) {
            return std::string(r.section == kPersons ? "Value" : "Footer");
          },
      .buildCell =
          [this, gap](ui::View& cell, ui::ListView::Row r) {
            const ui::Rect frame = cell.frame();
            // The body ends one gap short of the cell, so the list's divider colour shows as a
            // line under the row.
            auto* body = ui::view(cell)
                             .at({0, 0, frame.w, std::max(0.0, frame.h - gap)})
                             .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                             .get();
            if (r.section == kPersons) {
              buildPerson(*body, r.row);
            } else {
              buildFooter(*body);
            }
          },
  });
  v.list->onLastRowLaidOut(guard_.wrap([this] { onLastRowLaidOut(); }));
  loadListData();
}

void HistoryUserList::layoutPanel() {
  if (!views_) return;
  views_->panel.layout();
  console::placeList(*views_->list, views_->panel.contentFrame());
}

void HistoryUserList::onDestroy() {
  if (!views_) return;
  views_.reset();
  state_ = {};
  guard_.close();
  ctx_.page.host.cacheSave(keys::TULVA_HISTORY_USER_LIST_DRAW, "false");
}

void HistoryUserList::loadListData() {
  platform::Host& host = ctx_.page.host;
  // A missing key compares unequal to "true", so it selects the participants.
  const bool lucky = host.cacheRead(keys::TULVA_HISTORY_USER_LIST_DRAW) == "true";
  platform::HttpRequest request;
  request.url = lucky ? ctx_.page.http.TULVA_HTTP_GET_PARTICIPATE_REWARD_HISTORY
                      : ctx_.page.http.TULVA_HTTP_GET_PARTICIPATE_HISTORY;
  if (auto token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN)) {
    request.form["streamer_token"] = *token;
  }
  request.form["_id"] = state_.tagId;
  request.form["option_idx"] = static_cast<std::int64_t>(state_.optionIdx);
  if (const auto& cursor = state_.paging.finalID(); cursor && !cursor->empty()) {
    request.form["final_id"] = *cursor;
  }
  const std::uint64_t asked = state_.paging.start();
  host.send(std::move(request), guard_.wrap([this, asked](const Json& reply, const Json& error) {
    // Checked before onPage(), whose answered() would otherwise count for the newer request.
    if (!state_.paging.isLatest(asked)) return;
    onPage(reply, error);
  }));
}

void HistoryUserList::onPage(const Json& reply, const Json& error) {
  state_.paging.answered();
  const Json decoded = toTable(reply);
  const Json* data = rec::object(decoded, "data");
  // A failed or malformed reply changes neither rows nor cursor, so a later request asks from the
  // same place again.
  if (error.is_null() && rec::isSuccess(decoded) && data != nullptr && data->is_object()) {
    std::vector<Json> page;
    if (const Json* persons = personsOf(*data)) page.assign(persons->begin(), persons->end());
    if (state_.paging.isFirstPage()) state_.listData.clear();
    for (const Json& person : page) state_.listData.append(person);
    // The id is read after the append, so the cursor names the last person now held. An empty
    // page, also one where personsOf() found no list, is reported as the end.
    state_.paging.moveTo(page.empty(), state_.listData.lastId());
    views_->list->reloadData();
  }
  // Comes last, so that a further request carries the cursor just moved; it runs after a failed
  // reply too.
  if (state_.paging.takeNeedLoadMore()) loadListData();
}

void HistoryUserList::onLastRowLaidOut() {
  if (state_.paging.lastRowLaidOut()) loadListData();
}

bool HistoryUserList::footerShown() const {
  // Row heights are counted with their gaps; rows that exactly fill the list still get no footer.
  const double rows = static_cast<double>(state_.listData.size()) *
                      (ctx_.page.dp(kRowHeight) + ctx_.page.dp(kRowGap));
  return rows > views_->list->frame().h;
}

void HistoryUserList::buildPerson(ui::View& cell, int row) const {
  const Json& person = state_.listData[static_cast<std::size_t>(row)];
  const PageContext& page = ctx_.page;
  const double h = cell.frame().h;
  // Numbers run on across pages, since row indexes the whole kept list: index 0 shows 1.
  ui::label(cell, std::to_string(row + 1), kNumberStyle).at({0, 0, page.dp(kNumberColumn), h});
  const double side = page.dp(kAvatarSide);
  ui::image(cell, ui::Asset{"", rec::text(person, "avatar").value_or("")})
      .at({page.dp(kNumberColumn), (h - side) / 2, side, side})
      .corner(side / 2)
      .clips()
      .fill();
  // 75 + 24 + 10 puts the name 109 design units from the left; its width below stops at 0 in a
  // narrow cell.
  const double nameLeft = page.dp(kNumberColumn + kAvatarSide + kNameGap);
  ui::label(cell, rec::text(person, "nickname").value_or(""), kNameStyle)
      .at({nameLeft, 0, std::max(0.0, cell.frame().w - nameLeft), h});
}

void HistoryUserList::buildFooter(ui::View& cell) const {
  const ui::Rect frame = cell.frame();
  // The spinner stays for as long as the end is not reached, between requests as well.
  if (state_.paging.atEnd()) {
    ui::label(cell, kNoMoreText, kFooterStyle).at({0, 0, frame.w, frame.h});
    return;
  }
  const double side = ctx_.page.dp(20);
  ui::spinner(cell).at({(frame.w - side) / 2, (frame.h - side) / 2, side, side})->setSpinning(true);
}

}  // namespace tulva::history
