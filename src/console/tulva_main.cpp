#include "console/tulva_main.h"

#include <utility>

#include "console/console_modules.h"
#include "console/console_pages.h"
#include "foundation/interaction_type.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {
// Names of the two row layouts. The data source picks one by section, using the same test that
// decides which builder fills the cell, so the two choices must stay in step.
constexpr const char* kOnLineCell = "OnLineType";
constexpr const char* kTypeCell = "ResourceType";
constexpr const char* kRunningText = "互动正在进行中";

// The configuration reply's status when the streamer may not run
// interactions at all.
constexpr double kNoPermission = 500;

// Geometry in design units.
constexpr double kRowHeight = 50;
constexpr double kRowGap = 1;  // plain points between rows
constexpr double kRowInset = 15;
constexpr double kArrowSize = 16;

constexpr ui::Color kRunningStripColor = 0xFFFFF1E6;
constexpr ui::Color kRunningTextColor = 0xFFFF7A1A;

const ui::TextStyle kRowTitleStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_16,
                                   .color = colors::TULVA_COLOR_GAME_TITLE};
const ui::TextStyle kRunningStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                                  .color = kRunningTextColor,
                                  .align = ui::TextAlign::center};
const ui::TextStyle kEmptyStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                                .color = colors::TULVA_COLOR_GAME_SUBTITLE,
                                .align = ui::TextAlign::center};

// The watcher-level keys of the entry whose `mark` is 1 (users) or 2 (fans),
// by the entry's field.
struct WatcherLevelKeys {
  double mark;
  std::pair<const char*, const char*> fields[4];
};
const WatcherLevelKeys kWatcherLevelKeys[] = {
    {1,
     {{"mark", keys::TULVA_CONFIG_WATCHERLEVEL_USER_MARK},
      {"comment", keys::TULVA_CONFIG_WATCHERLEVEL_USER_COMMENT},
      {"rate", keys::TULVA_CONFIG_WATCHERLEVEL_USER_ROTE},
      {"levelMax", keys::TULVA_CONFIG_WATCHERLEVEL_USER_LEVELMAX}}},
    {2,
     {{"mark", keys::TULVA_CONFIG_WATCHERLEVEL_FANS_MARK},
      {"comment", keys::TULVA_CONFIG_WATCHERLEVEL_FANS_COMMENT},
      {"rate", keys::TULVA_CONFIG_WATCHERLEVEL_FANS_ROTE},
      {"levelMax", keys::TULVA_CONFIG_WATCHERLEVEL_FANS_LEVELMAX}}},
};

// Null for a reply that did not succeed as well as for one without the list, so callers need a
// single test. The result points into `interactionData` and dangles once that value is reassigned,
// which each load does; use it at once and keep an index instead.
const Json* resourceTypes(const Json& interactionData) {
  if (!rec::isSuccess(interactionData)) return nullptr;
  const Json* data = rec::object(interactionData, "data");
  return data != nullptr ? rec::list(*data, "resourceType") : nullptr;
}

// The entry at `index` of a list, or null.
const Json* entryAt(const Json* list, int index) {
  // The negative test comes before the cast, because -1 as `size_t` would become a huge number.
  // With two entries, indexes 0 and 1 give a pointer, while -1 and 2 give null.
  if (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->size()) {
    return nullptr;
  }
  return &(*list)[static_cast<std::size_t>(index)];
}
}  // namespace

Interaction::Interaction(ConsoleContext& ctx) : ctx_(ctx) {}

// --- show -------------------------------------------------------------------

void Interaction::show(const Json& /*args*/) {
  // Cleared before the load starts, so that the values `storeConfig` saves from the new reply are
  // not wiped afterwards.
  clearKeys(ctx_.page.host, keys::consoleKeys());
  onCreate();
  state_.isLoading = false;
  views_->collectionView->beginRefreshing();
  load();
}

void Interaction::onCreate() {
  if (views_) return;  // shown already: one type list per console
  PageContext& page = ctx_.page;
  const ScreenMetrics& metrics = page.metrics;
  const bool android = page.host.os() == platform::Os::android;

  if (ctx_.totalView == nullptr) {
    auto root = ui::view(page.scene.root())
                    .at({0, 0, metrics.screenWidth, metrics.screenHeight})
                    .tag("console");
    // iOS lets touches outside the console's panels reach the host's views;
    // on Android the root is a plain view whose touch puts the keyboard away.
    // The root can outlive this page's views (a page still open on it), so
    // its handler holds only the host, which outlives every view.
    if (android) {
      root.onTap([&host = page.host] { host.hideKeyboard(); });
    } else {
      root.passThrough();
    }
    ctx_.totalView = root;
  }

  Views views;
  const ui::Rect frame = consolePanelFrame(metrics);
  // The panel takes the taps that land on it, so they never reach the views
  // beneath the console.
  views.panel = ui::view(*ctx_.totalView)
                    .at(frame)
                    .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                    .tag("interaction")
                    .onTap([] {});

  Head& head = ctx_.pages.head;
  views.headObj = head.show(*views.panel, frame.w, Head::kRightLabel);
  head.textCenter(str::TULVA_INTERACTION_CENTER_TEXT, views.headObj);
  head.textRight(str::TULVA_INTERACTION_RECORD_TEXT, views.headObj);
  head.rightLabel(views.headObj).onTap(guard_.wrap([this] { ctx_.pages.history.show(); }));
  head.backView(views.headObj).onTap(guard_.wrap([this] { onBackTapped(); }));

  const ui::Rect content = ctx_.pages.head.listFrame(frame);
  views.noGameLabel = ui::label(*views.panel, str::TULVA_INTERACTION_NO_GAME_TEXT, kEmptyStyle)
                          .at(content)
                          .hidden();
  views.collectionView = ui::list(*views.panel).at(content).tag("interaction_list");
  views_ = std::move(views);

  views_->collectionView->setDataSource(dataSource());
  views_->collectionView->setPullToRefresh(guard_.wrap([this] {
    if (!state_.isLoading) load();
  }));
}

void Interaction::layoutPanel() {
  if (!views_) return;
  const ui::Rect frame = consolePanelFrame(ctx_.page.metrics);
  views_->panel->setFrame(frame);
  ctx_.pages.head.layout(views_->headObj, frame.w);
  const ui::Rect content = ctx_.pages.head.listFrame(frame);
  views_->noGameLabel->setFrame(content);
  placeList(*views_->collectionView, content);
}

// --- load ---------------------------------------------------------------------

void Interaction::load() {
  // Both replies are dropped before the request goes out. Rows already on screen stay until the
  // next reload, but a tap on one finds no entry meanwhile and does nothing.
  state_.interactionData = nullptr;
  state_.onLineData = nullptr;
  state_.isLoading = true;

  platform::Host& host = ctx_.page.host;
  const Json user = toTable(host.loggedInUser());
  const auto uid = rec::asText(user, "uid");
  const auto platformId = host.platformId();
  const auto roomId = host.roomId();
  // The request needs all three identifiers. Without one the load ends here, so the spinner stops
  // and a later pull can try again.
  if (!uid || !platformId || !roomId) {
    endLoad();
    return;
  }

  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_CONFIG;
  request.form["platformId"] = *platformId;
  request.form["uid"] = *uid;
  request.form["roomId"] = *roomId;
  host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& /*error*/) {
    onConfigReply(toTable(reply));
  }));
}

// Runs the first reply through in a fixed order: keep it, switch between list and notice, then
// save the configuration. The token test further down reads the cache, so it must come after
// `storeConfig`.
void Interaction::onConfigReply(const Json& reply) {
  state_.interactionData = reply;
  applyPermission(reply);
  if (!rec::isSuccess(reply)) {
    endLoad();
    return;
  }
  if (const Json* data = rec::object(reply, "data")) storeConfig(*data);

  if (consoleLayout(ctx_.page.metrics) == ConsoleLayout::portraitFullScreen) {
    // Full screen configures only; nothing can be started from here, so the
    // running tag is not asked for.
    endLoad();
    views_->collectionView->reloadData();
    return;
  }
  // The online request is identified by this token, so without one the types are listed with no
  // running row.
  if (!ctx_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN)) {
    endLoad();
    views_->collectionView->reloadData();
    return;
  }
  requestOnline();
}

void Interaction::applyPermission(const Json& reply) {
  const auto status = rec::status(reply);
  if (!status) return;  // no answer says nothing about the permission
  const Json* types = resourceTypes(reply);
  // A status other than 500 is not enough: the reply must also have succeeded and list at least
  // one type. A failed reply with a status, or a success with an empty list, therefore shows the
  // notice.
  const bool allowed = *status != kNoPermission && types != nullptr && !types->empty();
  views_->noGameLabel->setHidden(allowed);
  views_->collectionView->setHidden(!allowed);
}

void Interaction::storeConfig(const Json& data) {
  platform::Host& host = ctx_.page.host;
  // A field the reply lacks leaves its key untouched instead of storing an empty text.
  const auto save = [&host](const char* key, std::optional<std::string> value) {
    if (value) host.cacheSave(key, *value);
  };
  save(keys::TULVA_CONFIG_STREAMER_TOKEN, rec::asText(data, "streamerToken"));
  save(keys::TULVA_CONFIG_ISNEETAUDIT, rec::asText(data, "isNeedAudit"));
  if (const Json* currency = rec::object(data, "payCurrency")) {
    save(keys::TULVA_CONFIG_PAYCURRENCY_MARK, rec::asText(*currency, "mark"));
  }
  if (const Json* levels = rec::list(data, "watcherLevel")) {
    for (const Json& entry : *levels) {
      const auto mark = rec::number(entry, "mark");
      for (const WatcherLevelKeys& group : kWatcherLevelKeys) {
        // An entry without a `mark` gives an empty optional, which differs from every number, so
        // it matches neither group and is skipped. An entry marked 2 fills the four fans keys and
        // leaves the users keys alone.
        if (mark != group.mark) continue;
        for (const auto& [field, key] : group.fields) save(key, rec::asText(entry, field));
      }
    }
  }
}

void Interaction::requestOnline() {
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_GET_LIST_ONLINE;
  request.form["streamer_token"] =
      ctx_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN).value_or("");
  ctx_.page.host.send(std::move(request),
                      guard_.wrap([this](const Json& reply, const Json& /*error*/) {
                        onOnlineReply(toTable(reply));
                      }));
}

void Interaction::onOnlineReply(const Json& reply) {
  endLoad();
  // A failed reply is stored as null, which `hasRunningTag` treats as nothing running. The types
  // are listed either way, so a failure here costs only the running row.
  state_.onLineData = rec::isSuccess(reply) ? reply : Json(nullptr);
  views_->collectionView->reloadData();
}

// Needs `views_` to be set. That holds because `load` runs after `onCreate`, and replies still
// pending when the page closes are silenced by the guard.
void Interaction::endLoad() {
  state_.isLoading = false;
  views_->collectionView->endRefreshing();
}

// --- the list -------------------------------------------------------------------

bool Interaction::hasRunningTag() const {
  if (!rec::isSuccess(state_.onLineData)) return false;
  const Json* running = rec::list(state_.onLineData, "data");
  return running != nullptr && !running->empty();
}

int Interaction::typeRowCount() const {
  const Json* types = resourceTypes(state_.interactionData);
  return types != nullptr ? static_cast<int>(types->size()) : 0;
}

ui::ListView::DataSource Interaction::dataSource() {
  // Rows are described from the state at each reload; handlers read the
  // state again when tapped.
  ui::ListView::DataSource source;
  // With something running and four types, section 0 has one row and section 1 has four; with
  // nothing running, section 0 holds the four types. The row number within its section is the
  // type's index in both cases.
  source.sectionCount = [this] {
    return hasRunningTag() ? 2 : 1;
  };
  source.rowCount = [this](int section) {
    if (hasRunningTag() && section == 0) return 1;
    return typeRowCount();
  };
  source.rowHeight = [this](ui::ListView::Row) {
    // The gap is part of the row's height, and the row builders take it off again. If 50 design
    // units come to 50 points, a row is 51 high, its coloured strip 50 and the divider the last
    // point.
    return ctx_.page.dp(kRowHeight) + kRowGap;
  };
  source.cellKind = [this](ui::ListView::Row row) {
    return hasRunningTag() && row.section == 0 ? kOnLineCell : kTypeCell;
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    if (hasRunningTag() && row.section == 0) {
      buildRunningRow(cell);
    } else {
      buildTypeRow(cell, row.row);
    }
  };
  return source;
}

void Interaction::buildRunningRow(ui::View& cell) {
  const ui::Rect strip{0, 0, cell.frame().w, cell.frame().h - kRowGap};
  ui::View* row = ui::view(cell)
                      .at(strip)
                      .background(kRunningStripColor)
                      .tag("interaction_running")
                      .onTap(guard_.wrap([this] { onRunningRowTapped(); }));
  ui::label(*row, kRunningText, kRunningStyle).at({0, 0, strip.w, strip.h});
}

void Interaction::buildTypeRow(ui::View& cell, int index) {
  const PageContext& page = ctx_.page;
  // May be null if the index no longer fits the list; the row is then built with an empty title.
  const Json* entry = entryAt(resourceTypes(state_.interactionData), index);
  const ui::Rect strip{0, 0, cell.frame().w, cell.frame().h - kRowGap};
  ui::View* row = ui::view(cell)
                      .at(strip)
                      .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                      .tag("interaction_type")
                      .onTap(guard_.wrap([this, index] { onTypeRowTapped(index); }));
  const std::string title = entry != nullptr ? rec::asText(*entry, "comment").value_or("") : "";
  ui::label(*row, title, kRowTitleStyle)
      .at({page.dp(kRowInset), 0, strip.w - 3 * page.dp(kRowInset), strip.h});
  const bool fullScreen = consoleLayout(page.metrics) == ConsoleLayout::portraitFullScreen;
  const char* arrow = fullScreen ? "TULVA_ICON_BLACK_RIGHT_ARROW" : "TULVA_ICON_GREY_RIGHT_ARROW";
  const double size = page.dp(kArrowSize);
  ui::image(*row, page.asset(arrow))
      .at({strip.w - page.dp(kRowInset) - size, (strip.h - size) / 2, size, size})
      .fit();
  ui::view(cell)
      .at({0, strip.h, strip.w, kRowGap})
      .background(colors::TULVA_COLOR_INTERACTION_DIVIDER);
}

void Interaction::onRunningRowTapped() {
  // This test also makes the next line valid: it proves that the list exists and has a first
  // element. It fails while a reload is under way, since `load` clears the data.
  if (!hasRunningTag()) return;
  // A copy, so the record does not depend on `onLineData`, which a later load overwrites. Only the
  // first running entry is opened, however many the reply holds.
  const Json record = (*rec::list(state_.onLineData, "data"))[0];
  if (const auto type = rec::number(record, "t")) {
    ctx_.page.host.cacheSave(keys::TULVA_CONFIG_RESOURCE_TYPE, rec::scalarText(Json(*type)));
  }
  ctx_.pages.config.showOfficial(record);
}

void Interaction::onTypeRowTapped(int index) {
  if (!views_) return;
  const Json* entry = entryAt(resourceTypes(state_.interactionData), index);
  // Covers a row that outlived its data, such as a tap on index 3 after a load that returned two
  // types.
  if (entry == nullptr) return;
  if (const auto mark = rec::number(*entry, "mark")) {
    // Later pages read the type from the cache, never from the row.
    ctx_.page.host.cacheSave(keys::TULVA_CONFIG_RESOURCE_TYPE, rec::scalarText(Json(*mark)));
  }
  ctx_.pages.exist.show();
}

// --- back, close and layout ---------------------------------------------------------

void Interaction::onBackTapped() {
  platform::Host& host = ctx_.page.host;
  // On Android the page takes down its own views before asking the host to close; elsewhere only
  // the host is asked.
  if (host.os() == platform::Os::android) onDestroy();
  host.closePage();
}

// The header is closed while the panel that contains it still exists, and the two pages opened
// from here are closed before the root is checked for children. Resetting `views_` is what makes a
// second call return at once.
void Interaction::onDestroy() {
  if (!views_) return;
  ctx_.pages.head.onDestroy(views_->headObj);
  ctx_.pages.exist.onDestroy();
  ctx_.pages.history.onDestroy();
  views_->panel->removeFromParent();
  views_.reset();
  state_ = {};
  // The root goes when nothing else is on it; a page still open over the
  // type list keeps it, and the next show builds on it again.
  if (ctx_.totalView != nullptr && ctx_.totalView->children().empty()) {
    ctx_.totalView->removeFromParent();
    ctx_.totalView = nullptr;
  }
  // Silences replies still on their way, which would otherwise reach `views_` after it was
  // emptied. Callbacks wrapped by the next `onCreate` and `load` are live again.
  guard_.close();
}

void Interaction::updateLayout(bool fullScreen, bool portrait, double width, double height) {
  if (!views_) return;
  ScreenMetrics& metrics = ctx_.page.metrics;
  metrics.updateLayout(fullScreen, portrait, width, height);
  ctx_.page.scene.setSize(metrics.screenWidth, metrics.screenHeight);
  // The metrics and the scene have taken the new size by now, whatever the layout. Only the
  // half-screen panel is moved, since it hangs from the bottom edge.
  if (consoleLayout(metrics) != ConsoleLayout::portraitHalfScreen) return;
  ui::Rect frame = views_->panel->frame();
  // Keeps the panel's height and moves its top. On a screen 812 high, a panel of 400 goes to y
  // 412.
  frame.y = metrics.screenHeight - frame.h;
  views_->panel->setFrame(frame);
}

void Interaction::onWindowLaidOut() {
  ScreenMetrics& metrics = ctx_.page.metrics;
  const double height = ctx_.page.host.windowHeight();
  if (height == metrics.screenHeight || height <= 0 || height < metrics.screenHeight) return;
  metrics.screenHeight = height;
  ctx_.page.scene.setSize(metrics.screenWidth, metrics.screenHeight);
  ConsolePages& pages = ctx_.pages;
  // In half screen the panels keep their place; only the editors' selection
  // sheets cover the whole window.
  if (consoleLayout(metrics) == ConsoleLayout::portraitHalfScreen) {
    pages.config_vote.layoutDialogs();
    pages.config_draw.layoutDialogs();
    return;
  }
  // Every open page takes its layout's place for the taller window (in
  // landscape the square of the new short side at the right edge, as every
  // page opened from now on is built) and lays its content out again.
  if (ctx_.totalView != nullptr) {
    ctx_.totalView->setFrame({0, 0, metrics.screenWidth, metrics.screenHeight});
  }
  layoutPanel();
  pages.exist.layoutPanel();
  pages.guide.layoutPanel();
  pages.config.layoutPanel();
  pages.history.layoutPanel();
  pages.history_vote.layoutPanel();
  pages.history_draw.layoutPanel();
  pages.history_like.layoutPanel();
  pages.history_riddle.layoutPanel();
  pages.history_user_list.layoutPanel();
}

// --- the page ---------------------------------------------------------------------------

// The console's context and page objects refer to one another; they are
// built together so that each reference is bound before any page runs.
struct ConsolePage::Parts {
  // `console` takes a reference to `pages` before `pages` is constructed. Binding is allowed as
  // long as nothing uses it yet, so page constructors must not reach for one another through the
  // context. The member order also means the pages are destroyed first, while the context they
  // refer to still exists.
  explicit Parts(PageContext& page) : console{page, pages}, pages(console) {}
  ConsoleContext console;
  ConsolePages pages;
};

ConsolePage::ConsolePage(platform::Host& host)
    : page_(host), parts_(std::make_unique<Parts>(page_)) {
  // Android devices whose navigation keys hide make the window taller after
  // the console is built; the panels grow with it.
  if (host.os() == platform::Os::android) {
    platform::WindowCallbacks callbacks;
    // The host may keep this callback longer than the console page lives. `windowGuard_` is the
    // last member and so dies first, turning the callback into a no-op before `parts_` goes.
    callbacks.laidOut = windowGuard_.wrap([this] { parts_->pages.interaction.onWindowLaidOut(); });
    host.setWindowCallbacks(std::move(callbacks));
  }
}

// Defined here because destroying the `unique_ptr` needs the full definition of `Parts`, which the
// header only declares.
ConsolePage::~ConsolePage() = default;

ConsolePages& ConsolePage::pages() {
  return parts_->pages;
}

bool ConsolePage::callEntry(const std::string& name, const nlohmann::json& args) {
  // The page's own entries are the type list's, but for onDestroy;
  // "module:entry" reaches any page object of the console.
  if (name == "show" || name == "updateLayout") {
    return callModuleEntry(parts_->pages, "interaction", name, args);
  }
  if (name == "onDestroy") {
    // Every console page closes, as when the console hands over to the
    // overlay; the host closes the window.
    ConsolePages& pages = parts_->pages;
    pages.config.onDestroy();
    pages.exist.onDestroy();
    pages.guide.onDestroy();
    pages.interaction.onDestroy();
    return true;
  }
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  return callModuleEntry(parts_->pages, std::string_view(name).substr(0, colon),
                         std::string_view(name).substr(colon + 1), args);
}

}  // namespace tulva::console
