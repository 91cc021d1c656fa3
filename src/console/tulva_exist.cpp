/*
 * Lists the streamer's resources of the cached type in a panel over the console, from which a row
 * can be opened or deleted and a new resource started. show builds the panel and starts a load;
 * the reply is stored whole in state_.existData, and the rows, the limit and the taps read from
 * that. Handlers keep a row number and look the record up again through entry, since the list may
 * have changed after the row was drawn. A delete removes the row before the service answers, and
 * onDeleteReply puts it back if the service refuses. listVersion tells that reply whether the list
 * was loaded again meanwhile.
 */
#include "console/tulva_exist.h"

#include <algorithm>
#include <utility>

#include "console/console_pages.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "foundation/tulva_texts.h"
#include "ui/build.h"

namespace tulva::console {

namespace {
using Json = nlohmann::json;

constexpr const char* kRowCell = "ResourceType";
// Shown for a pending resource when the streamer's resources are not
// reviewed: it waits, but nobody reviews it yet.
constexpr const char* kAwaitingReviewText = "待审核";

// Values of a record's `remark`. Own resources count towards the limit; official ones do not,
// cannot be deleted and open through showOfficial.
constexpr double kRemarkOwn = 1;
constexpr double kRemarkOfficial = 2;

// Geometry in design units.
constexpr double kRowHeight = 50;
constexpr double kRowInset = 15;
constexpr double kOfficialTagGap = 25;  // from the row's left edge, plus the title
constexpr double kOfficialTagWidth = 30;
constexpr double kOfficialTagHeight = 16;
constexpr double kArrowSize = 16;
constexpr double kReviewWidth = 80;
constexpr double kDeleteButtonWidth = 70;
constexpr double kWindowButtonWidth = 120;
constexpr double kWindowButtonHeight = 44;
constexpr double kTitleFontSize = 14;  // design units: the title scales

constexpr ui::Color kDeleteColor = 0xFFF0453A;
constexpr ui::Color kDeleteDisabledColor = 0xFFCCCCCC;
constexpr ui::Color kWindowButtonColor = 0xE6222222;

const ui::TextStyle kOfficialStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_10,
                                   .color = colors::TULVA_COLOR_EXIST_OFFICIAL,
                                   .align = ui::TextAlign::center};
const ui::TextStyle kReviewStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_12,
                                 .align = ui::TextAlign::right};
const ui::TextStyle kButtonStyle{
    .size = dimens::TULVA_GANE_TEXT_SIZE_14, .color = 0xFFFFFFFF, .align = ui::TextAlign::center};

struct ReviewText {
  const char* text;
  ui::Color color;
};

// The list's own review rule: with review, every state reads as it is;
// without it, an approval is not worth a word and a pending resource only
// waits.
std::optional<ReviewText> reviewText(std::optional<double> auditStatus, bool reviewFlag) {
  if (auditStatus == 1) {
    return ReviewText{reviewFlag ? str::TULVA_EXIST_AUDIT_REVIEW_TEXT : kAwaitingReviewText,
                      colors::TULVA_COLOR_EXIST_AUDIT_REVIEW_TEXT};
  }
  if (auditStatus == 2 && reviewFlag) {
    return ReviewText{str::TULVA_EXIST_AUDIT_THROUGH_TEXT,
                      colors::TULVA_COLOR_EXIST_AUDIT_THROUGH_TEXT};
  }
  if (auditStatus == 3) {
    return ReviewText{str::TULVA_EXIST_AUDIT_REFUSED_TEXT,
                      colors::TULVA_COLOR_EXIST_AUDIT_REFUSED_TEXT};
  }
  // An approval without review, a missing status and any unlisted value end here, and the row gets
  // no review label. A refusal is shown with or without review.
  return std::nullopt;
}

// The title's drawn width for the official tag's place: the host's measure,
// else three bytes (one Chinese character) per 14 points.
double titleWidth(const PageContext& page, const std::string& title) {
  return page.host.measureTextWidth(title, kTitleFontSize * page.metrics.scale)
      .value_or(static_cast<double>(title.size()) / 3 * kTitleFontSize);
}
}  // namespace

Exist::Exist(ConsoleContext& ctx) : ctx_(ctx) {}

// --- open -----------------------------------------------------------------------

ui::View* Exist::show() {
  if (views_) return views_->panel;
  onCreate();
  if (!views_) return nullptr;  // no console to open over
  // Cleared first, because onPullDown returns at once while a load is marked as running. Should
  // the list report a pull of its own for beginRefreshing, the same flag keeps the two calls from
  // both sending.
  state_.isLoading = false;
  views_->collectionView->beginRefreshing();
  onPullDown();
  return views_->panel;
}

// Builds the views in a local and moves them to views_ at the end. Since the other methods take a
// set views_ to mean an open panel, the early return must leave it empty.
void Exist::onCreate() {
  PageContext& page = ctx_.page;
  if (ctx_.totalView == nullptr) return;  // the console is not open
  const ScreenMetrics& metrics = page.metrics;
  const ui::Rect frame = consolePanelFrame(metrics);

  Views views;
  // The panel takes the taps that land on it, so they never reach the type
  // list beneath.
  views.panel = ui::view(*ctx_.totalView)
                    .at(frame)
                    .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                    .tag("exist")
                    .onTap([] {});

  Head& head = ctx_.pages.head;
  views.headObj = head.show(*views.panel, frame.w, Head::kGuideAndNew);
  // The cached type picks the heading from the table below; with no type or an unlisted one, no
  // title is set here.
  state_.markName = page.host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE).value_or("");
  const std::pair<const char*, const char*> titles[] = {{"1", str::TULVA_EXIST_VOTE_TEXT},
                                                        {"2", str::TULVA_EXIST_DRAW_TEXT},
                                                        {"3", str::TULVA_EXIST_RADDLE_TEXT},
                                                        {"4", str::TULVA_EXIST_LIKE_TEXT}};
  for (const auto& [type, title] : titles) {
    if (state_.markName == type) head.textCenter(title, views.headObj);
  }
  // Read once per opening, so a change to the review setting shows in the rows the next time the
  // panel is opened.
  state_.isNeedAudit = page.host.cacheRead(keys::TULVA_CONFIG_ISNEETAUDIT) == "2";

  views.collectionView =
      ui::list(*views.panel).at(ctx_.pages.head.listFrame(frame)).tag("exist_list");

  head.backView(views.headObj).onTap(guard_.wrap([this] { onDestroy(); }));
  head.guideView(views.headObj).onTap(guard_.wrap([this] { ctx_.pages.guide.show(); }));
  head.newView(views.headObj).onTap(guard_.wrap([this] { onNewTapped(); }));
  views_ = std::move(views);

  views_->collectionView->setDataSource(dataSource());
  views_->collectionView->setPullToRefresh(guard_.wrap([this] { onPullDown(); }));
}

// Moves the existing views into the frame the current metrics give, so the loaded list survives a
// change of window size.
void Exist::layoutPanel() {
  if (!views_) return;
  const ui::Rect frame = consolePanelFrame(ctx_.page.metrics);
  views_->panel->setFrame(frame);
  ctx_.pages.head.layout(views_->headObj, frame.w);
  placeList(*views_->collectionView, ctx_.pages.head.listFrame(frame));
  // An open delete window is placed over the panel: it opens again there.
  if (views_->deleteWindow != nullptr) showWindow(views_->deleteWindowRow);
}

// --- loading ----------------------------------------------------------------------

void Exist::onPullDown() {
  if (state_.isLoading || !views_) return;
  state_.isLoading = true;
  state_.existData = nullptr;
  platform::Host& host = ctx_.page.host;
  auto token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  auto type = host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE);
  // No request goes out, so no reply will end the refresh; the flag and the spinner have to be
  // reset here or the next pull would be ignored.
  if (!token || !type) {
    state_.isLoading = false;
    views_->collectionView->endRefreshing();
    return;
  }
  requestList(std::move(token), std::move(type));
}

// Reloads an open panel without asking isLoading, so a load already running does not hold it back.
// Unlike a pull, it also sends when the token or type is missing, with that field left out.
void Exist::updateExist() {
  if (!views_) return;
  state_.existData = nullptr;
  views_->collectionView->beginRefreshing();
  platform::Host& host = ctx_.page.host;
  requestList(host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN),
              host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE));
}

void Exist::requestList(std::optional<std::string> token, std::optional<std::string> type) {
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_GET_RESOURCE_LIST;
  if (token) request.form["streamer_token"] = *token;
  if (type) request.form["t"] = *type;
  ctx_.page.host.send(std::move(request),
                      guard_.wrap([this](const Json& reply, const Json& /*error*/) {
                        onListReply(toTable(reply));
                      }));
}

// Loading ends before success is judged, so the streamer can pull again after a failure.
void Exist::onListReply(const Json& reply) {
  if (!views_) return;
  state_.isLoading = false;
  views_->collectionView->endRefreshing();
  state_.existData = reply;
  // Counts failed replies too, since they replace existData just the same. A delete still waiting
  // for its answer then knows that the list it was taken from is gone.
  ++state_.listVersion;
  if (!rec::isSuccess(reply)) return;
  views_->collectionView->reloadData();
}

// --- rows ---------------------------------------------------------------------------

const Json* Exist::results() const {
  if (!rec::isSuccess(state_.existData)) return nullptr;
  const Json* data = rec::object(state_.existData, "data");
  return data != nullptr ? rec::list(*data, "results") : nullptr;
}

// The one bounds check for rows. Callers may pass a row number that has gone stale, or the row
// after the last, and get null.
const Json* Exist::entry(int row) const {
  const Json* list = results();
  if (list == nullptr || row < 0 || static_cast<std::size_t>(row) >= list->size()) return nullptr;
  return &(*list)[static_cast<std::size_t>(row)];
}

int Exist::rowCount() const {
  const Json* list = results();
  return list != nullptr ? static_cast<int>(list->size()) : 0;
}

// Trusts the service's count when it reaches the limit; otherwise the streamer's own entries in
// the loaded list are counted. Either one is enough. deleteRow lowers both, so room for a new
// resource appears before the service has answered.
bool Exist::limitReached() const {
  const Json* data = rec::object(state_.existData, "data");
  if (data != nullptr) {
    if (const auto count = rec::number(*data, "streamerResourceCount")) {
      if (*count >= kResourceLimit) return true;
    }
  }
  const Json* list = results();
  if (list == nullptr) return false;
  // Official entries share the list but are not the streamer's, so they are left out of the count.
  const auto own = std::count_if(list->begin(), list->end(), [](const Json& e) {
    return rec::number(e, "remark") == kRemarkOwn;
  });
  return own >= kResourceLimit;
}

ui::ListView::DataSource Exist::dataSource() {
  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return 1;
  };
  source.rowCount = [this](int) {
    return rowCount();
  };
  source.rowHeight = [this](ui::ListView::Row) {
    return ctx_.page.dp(kRowHeight);
  };
  source.cellKind = [](ui::ListView::Row) {
    return kRowCell;
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    buildRow(cell, row.row);
  };
  return source;
}

// Builds a row in one of two ways: on iOS inside a sideways scroller that uncovers a delete
// button, elsewhere with a long press. Both lead to showWindow, and both keep official rows from
// being deleted.
void Exist::buildRow(ui::View& cell, int row) {
  const Json* record = entry(row);
  if (record == nullptr) return;
  const PageContext& page = ctx_.page;
  const double w = cell.frame().w;
  const double h = cell.frame().h;
  const bool official = rec::number(*record, "remark") == kRemarkOfficial;
  const bool ios = page.host.os() == platform::Os::ios;

  // On iOS the row sits on a horizontal strip with its delete button beyond
  // the right edge; a new strip starts at its beginning, button hidden.
  ui::View* holder = &cell;
  if (ios) {
    ui::Scroller* strip = ui::scroller(cell).at({0, 0, w, h}).tag("exist_row_strip");
    // The content is wider than the row by exactly the button, so a full swipe brings the button
    // in and no more.
    strip->setContentWidth(w + page.dp(kDeleteButtonWidth));
    ui::View* button = ui::view(*strip)
                           .at({w, 0, page.dp(kDeleteButtonWidth), h})
                           .background(official ? kDeleteDisabledColor : kDeleteColor)
                           .enabled(!official)
                           .tag("exist_delete")
                           .onTap(guard_.wrap([this, row] { showWindow(row); }));
    ui::label(*button, str::TULVA_EXIST_DELETE_TEXT, kButtonStyle)
        .at({0, 0, page.dp(kDeleteButtonWidth), h});
    holder = strip;
  }

  auto content = ui::view(*holder)
                     .at({0, 0, w, h})
                     .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                     .tag("exist_row")
                     .onTap(guard_.wrap([this, row] { onRowTapped(row); }));
  if (!ios) {
    // Consumed in every case, so a long press never also counts as a tap.
    content.onLongPress(guard_.wrap([this, row] {
      // The record is looked up at the time of the press; a row that has gone from the list
      // meanwhile opens no window.
      const Json* held = entry(row);
      if (held == nullptr || rec::number(*held, "remark") == kRemarkOfficial) return;
      showWindow(row);
    }));
  }

  const std::string title = rec::asText(*record, "title").value_or("");
  const double inset = page.dp(kRowInset);
  ui::label(*content, title,
            ui::TextStyle{.size = kTitleFontSize * page.metrics.scale,
                          .color = colors::TULVA_COLOR_GAME_TITLE})
      .at({inset, 0, w - 2 * inset - page.dp(kReviewWidth), h});
  if (official) {
    const double tagHeight = page.dp(kOfficialTagHeight);
    ui::label(*content, str::TULVA_EXIST_OFFICIAL_TEXT, kOfficialStyle)
        .at({page.dp(kOfficialTagGap) + titleWidth(page, title), (h - tagHeight) / 2,
             page.dp(kOfficialTagWidth), tagHeight})
        .border(1, colors::TULVA_COLOR_EXIST_OFFICIAL)
        .corner(tagHeight / 2)
        .tag("exist_official");
  }

  const double arrow = page.dp(kArrowSize);
  if (const auto review = reviewText(rec::number(*record, "auditStatus"), state_.isNeedAudit)) {
    // Placed from the right edge inwards: inset, arrow, 5 units of space, then the label with its
    // text aligned right, so it ends next to the arrow.
    ui::label(*content, review->text, kReviewStyle.withColor(review->color))
        .at({w - inset - arrow - page.dp(kReviewWidth) - page.dp(5), 0, page.dp(kReviewWidth), h});
  }
  const bool fullScreen = consoleLayout(page.metrics) == ConsoleLayout::portraitFullScreen;
  ui::image(*content,
            page.asset(fullScreen ? "TULVA_ICON_BLACK_RIGHT_ARROW" : "TULVA_ICON_GREY_RIGHT_ARROW"))
      .at({w - inset - arrow, (h - arrow) / 2, arrow, arrow})
      .fit();
  // The divider takes the last point of the row's own height, so rows need no spacing between
  // them.
  ui::view(*content).at({0, h - 1, w, 1}).background(colors::TULVA_COLOR_INTERACTION_DIVIDER);
}

// --- opening --------------------------------------------------------------------------

void Exist::onNewTapped() {
  if (limitReached()) {
    ctx_.page.host.toast(str::TULVA_EXIST_DELETE_HINT_TEXT);
    return;
  }
  // Saved before the editor opens, so the value is in place if the editor reads it while opening.
  // The two empty arguments stand for a resource that has neither an id nor a review status yet.
  ctx_.page.host.cacheSave(keys::TULVA_AGAIN_EDIT, "false");
  ctx_.pages.config.show(std::nullopt, std::nullopt);
}

void Exist::onRowTapped(int row) {
  const Json* record = entry(row);
  if (record == nullptr) return;
  const auto id = rec::asText(*record, "_id");
  // A record without an id cannot be opened, so the tap does nothing.
  if (!id) return;
  if (rec::number(*record, "remark") == kRemarkOfficial) {
    ctx_.pages.config.showOfficial(Json(*id));
    return;
  }
  // Stays empty when the record has no numeric status, which keeps "unknown" apart from 0.
  std::optional<int> auditStatus;
  if (const auto status = rec::number(*record, "auditStatus")) {
    auditStatus = static_cast<int>(*status);
  }
  ctx_.pages.config.show(*id, auditStatus);
}

// --- delete -----------------------------------------------------------------------------

void Exist::showWindow(int row) {
  if (!views_ || ctx_.totalView == nullptr) return;
  closeWindow();
  const PageContext& page = ctx_.page;
  const ScreenMetrics& metrics = page.metrics;
  // Kept so that layoutPanel can open the window for the same row after a resize.
  views_->deleteWindowRow = row;
  // A tap anywhere outside the button closes the window.
  views_->deleteWindow = ui::view(*ctx_.totalView)
                             .at({0, 0, metrics.screenWidth, metrics.screenHeight})
                             .tag("exist_delete_window")
                             .onTap(guard_.wrap([this] { closeWindow(); }));
  // Centred on the screen in portrait, over the console's panel at the
  // right in landscape.
  const ui::Rect over = metrics.isPortrait
                            ? ui::Rect{0, 0, metrics.screenWidth, metrics.screenHeight}
                            : consolePanelFrame(metrics);
  const double bw = page.dp(kWindowButtonWidth);
  const double bh = page.dp(kWindowButtonHeight);
  ui::View* button = ui::view(*views_->deleteWindow)
                         .at({over.x + (over.w - bw) / 2, over.y + (over.h - bh) / 2, bw, bh})
                         .background(kWindowButtonColor)
                         .corner(bh / 2)
                         .tag("exist_delete_confirm")
                         .onTap(guard_.wrap([this, row] {
                           closeWindow();
                           deleteRow(row);
                         }));
  ui::label(*button, str::TULVA_EXIST_DELETE_TEXT, kButtonStyle).at({0, 0, bw, bh});
}

// The pointer is cleared after the removal, because layoutPanel takes a set deleteWindow to mean
// an open one. Calling this with no window open does nothing.
void Exist::closeWindow() {
  if (!views_ || views_->deleteWindow == nullptr) return;
  views_->deleteWindow->removeFromParent();
  views_->deleteWindow = nullptr;
}

// Sends the delete and takes the row out without waiting. Without a record, a token or an id
// nothing is sent and the list stays as it is.
void Exist::deleteRow(int row) {
  const Json* record = entry(row);
  if (record == nullptr) return;
  platform::Host& host = ctx_.page.host;
  const auto token = host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
  const auto id = rec::asText(*record, "_id");
  if (!token || !id) return;

  // The record is copied because `record` points into the list that the erase below changes. The
  // row, the follower's id and the list version are what onDeleteReply needs to undo the removal.
  DeletedRow deleted{*record, row, std::nullopt, state_.listVersion};
  // Read before the erase, while row + 1 is still the next entry. The last row has no follower and
  // is put back by position.
  if (const Json* next = entry(row + 1)) deleted.followerId = rec::asText(*next, "_id");

  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_DELETE_RESOURCE;
  request.form["streamer_token"] = *token;
  request.form["_id"] = *id;
  host.send(std::move(request),
            guard_.wrap([this, deleted = std::move(deleted)](const Json& reply, const Json&) {
              onDeleteReply(toTable(reply), deleted);
            }));

  // The row goes at once, without waiting for the service.
  Json& data = state_.existData["data"];
  data["results"].erase(static_cast<std::size_t>(row));
  const double count = rec::number(data, "streamerResourceCount").value_or(0);
  data["streamerResourceCount"] = count - 1;
  views_->collectionView->reloadData();
}

// Success needs nothing more, as the row is already gone. After a failure the service's own
// message is shown if it sent one, otherwise the general network text.
void Exist::onDeleteReply(const Json& reply, const DeletedRow& deleted) {
  if (rec::isSuccess(reply)) return;
  // The service kept the resource: saying so, and showing it again, keeps
  // the streamer from believing it gone and the limit from counting it out.
  const std::optional<std::string> msg = rec::text(reply, "msg");
  ctx_.page.host.toast(msg && !msg->empty() ? *msg : texts::TULVA_NETWORK_FAILED_TEXT);
  // A list loaded since then already shows the service's state.
  if (state_.listVersion != deleted.listVersion) return;
  // A reload under way has already cleared existData while the version is still the same. Going on
  // would build a new `data` object out of nothing with this one record in it.
  if (results() == nullptr) return;
  Json& data = state_.existData["data"];
  Json& list = data["results"];
  // Back before the row that followed it, wherever that row is now.
  std::size_t at = std::min(static_cast<std::size_t>(deleted.row), list.size());
  if (deleted.followerId) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // With rows A, B, C, let B and then A be deleted, leaving C. If B's delete fails, its old
      // position 1 would put it after C; C is found at 0, so the list becomes B, C.
      if (rec::asText(list[i], "_id") == deleted.followerId) at = i;
    }
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), deleted.record);
  // Gives back the one that deleteRow took off, so limitReached counts the resource again.
  data["streamerResourceCount"] = rec::number(data, "streamerResourceCount").value_or(0) + 1;
  views_->collectionView->reloadData();
}

// --- close ---------------------------------------------------------------------------------

void Exist::onDestroy() {
  if (!views_) return;
  ctx_.pages.head.onDestroy(views_->headObj);
  // The delete window hangs on the console's total view, not on the panel, so removing the panel
  // would leave it on screen. It has to go while views_ still holds its pointer.
  closeWindow();
  views_->panel->removeFromParent();
  views_.reset();
  state_ = {};
  // List and delete replies that arrive after this do nothing, as their callbacks are wrapped in
  // this guard.
  guard_.close();
}

}  // namespace tulva::console
