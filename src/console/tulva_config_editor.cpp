#include "console/tulva_config_editor.h"

#include <functional>
#include <vector>

#include "console/console_pages.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {
// The overlay page that the start sequence opens in streamer mode.
constexpr const char* kOverlayPageFile = "tulva_active_main";

// Design units of the editor panel.
constexpr double kBannerHeight = 27;
constexpr double kStartButtonHeight = 50;
constexpr double kFullScreenListInset = 10;

constexpr ui::Color kBannerReviewColor = ui::rgb(0xA0A0A0);
constexpr ui::Color kBannerApprovedColor = ui::rgb(0x7FB8FF);
constexpr ui::Color kBannerRefusedColor = ui::rgb(0xF0453A);
constexpr ui::Color kListBackground = ui::rgb(0xF5F5F5);

const ui::TextStyle kBannerStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_12,
                                 .color = ui::rgb(0xFFFFFF),
                                 .align = ui::TextAlign::center};
const ui::TextStyle kStartStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_16,
                                .color = colors::TULVA_COLOR_START_AD_TEXT,
                                .bold = true,
                                .align = ui::TextAlign::center};

constexpr const char* TULVA_CONFIG_AUDIT_REVIEW_TEXT = "审核大约需要15分钟,过程中无法编辑";
constexpr const char* TULVA_CONFIG_AUDIT_THROUGH_TEXT = "审核通过，“重新编辑”则需要重新审核";
constexpr const char* TULVA_CONFIG_AUDIT_REFUSED_TEXT = "审核拒绝";

// The review state a resource carries: a whole number, else none.
std::optional<int> auditStatusOf(const Json& data) {
  // Compares the number with its whole part: 2 passes as 2, while 2.5 differs from 2 and counts as
  // no status.
  const std::optional<double> status = rec::number(data, "auditStatus");
  if (!status || *status != static_cast<int>(*status)) return std::nullopt;
  return static_cast<int>(*status);
}

// The toast of a failed save or start: the error record's status first,
// then the reply's, 500 before 501 in each.
std::optional<std::string> failureToast(const Json& reply, const Json& error, const char* on500,
                                        const char* on501) {
  // An error with status 501 beside a reply with 500 gives the 501 text. An absent status equals
  // neither number, so the search moves on to the reply.
  for (const Json* source : {&error, &reply}) {
    const std::optional<double> status = rec::status(*source);
    if (status == 500.0) return on500;
    if (status == 501.0) return on501;
  }
  return std::nullopt;
}
}  // namespace

bool reviewFlag(const platform::Host& host) {
  const std::optional<std::string> value = host.cacheRead(keys::TULVA_CONFIG_ISNEETAUDIT);
  return value && !value->empty() && *value != "1";
}

ResourceEditor::ResourceEditor(ConsoleContext& ctx, InteractionType type)
    : ctx_(ctx), type_(type) {}

// Removes the views of an editor deleted while still open. closeDialogs isn't called, because a
// virtual call from here would reach this class's empty version, the derived part being gone
// already.
ResourceEditor::~ResourceEditor() {
  if (!views_) return;
  if (views_->keyboardShield != nullptr) views_->keyboardShield->removeFromParent();
  views_->panel->removeFromParent();
}

// --- the editor contract ----------------------------------------------------------

ui::View* ResourceEditor::show(const std::optional<std::string>& resourceId) {
  if (!buildPanel()) return nullptr;
  // A new resource needs no request, so the panel comes back with its data in place. An own
  // resource starts with an empty list that onResourceLoaded fills when the reply arrives.
  if (!resourceId) {
    state_.data = emptyResource();
    state_.isNeedAudit = false;
    dataReplaced(DataChange::created);
    reloadList();
    return views_->panel;
  }
  loadResource(*resourceId, Opening::own);
  return views_->panel;
}

ui::View* ResourceEditor::showOfficial(const Json& args) {
  if (!buildPanel()) return nullptr;
  // A text is an official resource's id and goes through the loader. A record is the running tag,
  // whose `ads` object is the resource to show; without that object the panel stays up with an
  // empty list.
  if (args.is_string()) {
    loadResource(args.get<std::string>(), Opening::official);
    return views_->panel;
  }
  const Json* ads = rec::object(args, "ads");
  if (ads == nullptr) return views_->panel;
  state_.data = *ads;
  // Set before addStartButton, which picks the continue text when this record is present.
  state_.continueData = args;
  dataReplaced(DataChange::loaded);
  addStartButton();
  layoutList();
  reloadList();
  return views_->panel;
}

void ResourceEditor::onEditClick() {
  if (state_.data.is_null() || !showsOwnOrNew()) return;
  // Edits go straight into state_.data, so this copy is what back returns to. The next edit
  // overwrites it.
  state_.copy = deepcopy(state_.data);
  setDecorationsShown(false);
  reloadList();
}

void ResourceEditor::onBackClick() {
  Config& frame = ctx_.pages.config;
  if (frame.configType() != Config::ConfigType::ownResource || locked()) return;
  if (state_.copy) {
    state_.data = *state_.copy;
    dataReplaced(DataChange::restored);
  }
  // Locked before the reload, because cells take their look from locked() as they are built.
  frame.setConfigEditType(Config::ConfigEditType::locked);
  setDecorationsShown(true);
  reloadList();
}

void ResourceEditor::onSaveClick() {
  if (state_.data.is_null()) return;
  // Runs before addFormFields because it may fill in defaults that the form then reads. A failed
  // check sends nothing and leaves the edit open.
  if (std::optional<std::string> failed = saveCheck()) {
    ctx_.page.host.toast(*failed);
    return;
  }
  const std::optional<std::string> token = streamerToken();
  if (!token) return;
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_POST_SPECIFIC;
  if (rec::has(state_.data, "_id")) request.form["_id"] = state_.data["_id"];
  request.form["streamer_token"] = *token;
  addFormFields(request.form);
  ctx_.page.host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& error) {
    onSaveReply(toTable(reply), error);
  }));
}

// Returns the editor to its unopened state, ready for another show. The keyboard shield hangs off
// the console root, not the panel, so it needs its own removal. Closing guard_ is for replies
// still under way: handlers such as onResourceLoaded use views_ without checking it.
void ResourceEditor::onDestroy() {
  if (!views_) return;
  closeDialogs();
  if (views_->keyboardShield != nullptr) views_->keyboardShield->removeFromParent();
  views_->panel->removeFromParent();
  views_.reset();
  state_ = {};
  guard_.close();
}

// --- start --------------------------------------------------------------------

void ResourceEditor::onStartClick() {
  const std::optional<std::string> token = streamerToken();
  if (state_.data.is_null() || !token || !rec::has(state_.data, "_id")) return;
  if (!state_.continueData.is_null()) {
    // "继续互动": the overlay takes the running tag exactly as the console
    // received it; the service already runs it.
    handOverToOverlay(state_.continueData);
    return;
  }
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_POST_SPECIFIC_TAG;
  request.form["streamer_token"] = *token;
  request.form["ads"] = state_.data["_id"];
  ctx_.page.host.send(std::move(request), guard_.wrap([this](const Json& reply, const Json& error) {
    onPublishReply(toTable(reply), error);
  }));
}

void ResourceEditor::onPublishReply(const Json& reply, const Json& error) {
  // The overlay needs the published tag record, so a success reply without a `data` object isn't
  // handed over. A failure leaves the editor open, with a toast for status 500 or 501 only.
  const Json* tag = rec::object(reply, "data");
  if (rec::isSuccess(reply) && error.is_null() && tag != nullptr) {
    handOverToOverlay(*tag);
    return;
  }
  if (auto toast = failureToast(reply, error, str::TULVA_NET_POST_SPECIFIC_TAG_500,
                                str::TULVA_NET_POST_SPECIFIC_TAG_501)) {
    ctx_.page.host.toast(*toast);
  }
}

// `payload` may refer to state_.continueData, which onDestroy resets, so it has to be copied
// before anything closes.
void ResourceEditor::handOverToOverlay(const Json& payload) {
  // Everything below closes this editor; work from copies and the console's
  // context only.
  const Json tag = payload;
  ConsoleContext& console = ctx_;
  platform::Host& host = console.page.host;
  const std::string page = host.base64(kOverlayPageFile);
  // Both calls name the same page, so the order matters: a turn-off sent second would hit the page
  // just opened.
  host.turnOff("turnOff://" + page, nullptr);
  host.turn("turn://" + page, tag);
  console.pages.config.onDestroy();
  console.pages.exist.onDestroy();
  console.pages.guide.onDestroy();
  console.pages.interaction.onDestroy();
  host.closePage();
}

// --- save reply ---------------------------------------------------------------

void ResourceEditor::onSaveReply(const Json& reply, const Json& error) {
  if (!rec::isSuccess(reply) || !error.is_null()) {
    if (auto toast = failureToast(reply, error, str::TULVA_NET_POST_SPECIFIC_500,
                                  str::TULVA_NET_POST_SPECIFIC_501)) {
      ctx_.page.host.toast(*toast);
    }
    return;
  }
  Config& frame = ctx_.pages.config;
  const bool fullScreen = consoleLayout(ctx_.page.metrics) == ConsoleLayout::portraitFullScreen;
  // The editor stays open only with no review flag, an own resource and a layout other than
  // portrait full screen, which has no start button. Saving a new resource, for instance, goes on
  // to close the frame.
  if (!state_.isNeedAudit && frame.configType() == Config::ConfigType::ownResource && !fullScreen) {
    // Saved without review: the streamer can start it at once.
    frame.setConfigEditType(Config::ConfigEditType::locked);
    // onEditClick hid this button. It can be null, for example when the resource was loaded as
    // refused; a banner from that load stays hidden here.
    if (views_->startButton != nullptr) views_->startButton->setHidden(false);
    layoutList();
    reloadList();
    frame.setTextRight(str::TULVA_CONGIF_EDIT_TEXT);
    return;
  }
  ConsoleContext& console = ctx_;
  console.pages.config.onDestroy();
  console.pages.exist.updateExist();
}

// --- panel --------------------------------------------------------------------

bool ResourceEditor::buildPanel() {
  // Clears an editor that is still open. The call is virtual, so a type's own state is reset along
  // with the common one.
  onDestroy();
  ui::View* framePanel = ctx_.pages.config.panel();
  if (framePanel == nullptr) return false;
  Views views;
  views.panel = ui::view(*framePanel)
                    .at(ctx_.pages.config.editorFrame())
                    .background(kListBackground)
                    .clips()
                    .tag("config_editor_panel");
  views.list = ui::list(*views.panel).background(kListBackground).tag("config_list");
  // Pull-down only ends the refreshing state: the list has nothing to fetch.
  views.list->setPullToRefresh([list = views.list] { list->endRefreshing(); });
  views_.emplace(views);

  ui::ListView::DataSource source = listSource();
  // Without data (a failed load, a record without content) the list is empty.
  source.sectionCount = [this, sections = source.sectionCount] {
    // Looks at the data on each call, so a load changes the count at the next reload. The type's
    // own count function, kept in the capture, is asked only when there is data.
    return state_.data.is_null() ? 0 : sections();
  };
  views_->list->setDataSource(std::move(source));
  layoutList();
  return true;
}

void ResourceEditor::loadResource(const std::string& resourceId, Opening opening) {
  views_->list->pullDown();
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_GET_SPECIFIC;
  // A missing token doesn't stop a load, unlike a save or a start; the field is just left out.
  if (const std::optional<std::string> token = streamerToken()) {
    request.form["streamer_token"] = *token;
  }
  request.form["_id"] = resourceId;
  ctx_.page.host.send(std::move(request),
                      guard_.wrap([this, opening](const Json& reply, const Json&) {
                        onResourceLoaded(toTable(reply), opening);
                      }));
}

void ResourceEditor::onResourceLoaded(const Json& reply, Opening opening) {
  // Ended before the checks so that a failed load stops refreshing too. The data then stays null,
  // which leaves an empty list with no banner and no start button.
  views_->list->endRefreshing();
  const Json* loaded = rec::object(reply, "data");
  if (!rec::isSuccess(reply) || loaded == nullptr) return;
  state_.data = *loaded;
  // Nothing of an earlier resource carries over.
  state_.auditStatus = auditStatusOf(state_.data);
  state_.isNeedAudit = reviewFlag(ctx_.page.host);
  dataReplaced(DataChange::loaded);
  // Status 1 is in review and 3 refused. Outside portrait full screen, an own resource with status
  // 3 gets the banner but no start button; with status 2 it gets the button, plus the banner if
  // the review flag is set. An official one gets the button whatever its status, and no banner.
  const bool inReviewOrRefused = state_.auditStatus == 1 || state_.auditStatus == 3;
  if (opening == Opening::own && (inReviewOrRefused || state_.isNeedAudit)) addBanner();
  if (opening == Opening::official || !inReviewOrRefused) addStartButton();
  layoutList();
  reloadList();
}

void ResourceEditor::addBanner() {
  PageContext& page = ctx_.page;
  ui::Color color = ui::kClear;
  std::string text;
  // A status other than 1, 2 or 3 gets here when the review flag is set, and leaves a clear strip
  // without text that still takes the banner's height.
  if (state_.auditStatus == 1) {
    color = kBannerReviewColor;
    text = TULVA_CONFIG_AUDIT_REVIEW_TEXT;
  } else if (state_.auditStatus == 2) {
    color = kBannerApprovedColor;
    text = TULVA_CONFIG_AUDIT_THROUGH_TEXT;
  } else if (state_.auditStatus == 3) {
    color = kBannerRefusedColor;
    text = TULVA_CONFIG_AUDIT_REFUSED_TEXT;
    const std::string reason = rec::asText(state_.data, "rejectMsg").value_or("");
    if (!reason.empty()) text += ": " + reason;
  }
  const double width = views_->panel->frame().w;
  views_->banner = ui::view(*views_->panel)
                       .at({0, 0, width, page.dp(kBannerHeight)})
                       .background(color)
                       .tag("config_banner");
  ui::label(*views_->banner, text, kBannerStyle).at({0, 0, width, page.dp(kBannerHeight)});
}

void ResourceEditor::addStartButton() {
  PageContext& page = ctx_.page;
  if (consoleLayout(page.metrics) == ConsoleLayout::portraitFullScreen) return;
  const ui::Rect panel = views_->panel->frame();
  const double height = page.dp(kStartButtonHeight);
  const char* text =
      state_.continueData.is_null() ? str::TULVA_CONFIG_START_AD : str::TULVA_CONFIG_CONTINUE_AD;
  views_->startButton = ui::view(*views_->panel)
                            .at({0, panel.h - height, panel.w, height})
                            .background(colors::TULVA_COLOR_START_AD_BACKGROUND)
                            .tag("config_start")
                            .onTap(guard_.wrap([this] { onStartClick(); }));
  ui::label(*views_->startButton, text, kStartStyle).at({0, 0, panel.w, height});
}

void ResourceEditor::setDecorationsShown(bool shown) {
  if (!views_) return;
  // Hidden rather than removed, so that back can show the same views again.
  if (views_->banner != nullptr) views_->banner->setHidden(!shown);
  if (views_->startButton != nullptr) views_->startButton->setHidden(!shown);
  layoutList();
}

void ResourceEditor::layoutPanel() {
  if (!views_) return;
  views_->panel->setFrame(ctx_.pages.config.editorFrame());
  // The banner and the start button span the panel: they are built again
  // for its new size, shown or hidden as they were.
  if (views_->banner != nullptr) {
    const bool hidden = views_->banner->hidden();
    views_->banner->removeFromParent();
    addBanner();
    views_->banner->setHidden(hidden);
  }
  if (views_->startButton != nullptr) {
    const bool hidden = views_->startButton->hidden();
    views_->startButton->removeFromParent();
    views_->startButton = nullptr;
    addStartButton();
    if (views_->startButton != nullptr) views_->startButton->setHidden(hidden);
  }
  if (views_->keyboardShield != nullptr && ctx_.totalView != nullptr) {
    const ui::Rect root = ctx_.totalView->frame();
    views_->keyboardShield->setFrame({0, 0, root.w, root.h});
  }
  const double width = views_->list->frame().w;
  layoutList();
  // Rows were built for the old width. A field being typed in ends its edit
  // first, so the text is kept before its row is built again.
  if (views_->list->frame().w != width) {
    endEditingIn(*views_->list);
    reloadList();
  }
  layoutDialogs();
}

void ResourceEditor::endEditingIn(const ui::View& view) {
  std::vector<ui::NodeId> editing;
  const std::function<void(const ui::View&)> collect = [&](const ui::View& v) {
    if (const auto* field = dynamic_cast<const ui::TextField*>(&v); field && field->editing()) {
      editing.push_back(field->id());
    }
    for (const auto& child : v.children()) collect(*child);
  };
  collect(view);
  // Ending one edit may lay rows out again; each field is looked up anew.
  for (const ui::NodeId id : editing) {
    if (auto* field = dynamic_cast<ui::TextField*>(ctx_.page.scene.find(id))) field->endEditing();
  }
}

// The list fills the panel between the banner and the start button, where
// they show.
void ResourceEditor::layoutList() {
  if (!views_) return;
  PageContext& page = ctx_.page;
  const ui::Rect panel = views_->panel->frame();
  const auto shows = [](const ui::View* v) {
    return v != nullptr && !v->hidden();
  };
  // On a panel 400 high at one pixel per unit, banner and start button give a top of 27 and a
  // bottom of 350, so the list is 323 high. The clamp keeps the height from going negative on a
  // very low panel.
  double top = 0;
  if (shows(views_->banner)) {
    top = page.dp(kBannerHeight);
  } else if (consoleLayout(page.metrics) == ConsoleLayout::portraitFullScreen) {
    top = page.dp(kFullScreenListInset);
  }
  const double bottom =
      shows(views_->startButton) ? panel.h - page.dp(kStartButtonHeight) : panel.h;
  views_->list->setFrame({0, top, panel.w, std::max(0.0, bottom - top)});
}

void ResourceEditor::reloadList() {
  if (views_) views_->list->reloadData();
}

bool ResourceEditor::locked() const {
  return ctx_.pages.config.configEditType() == Config::ConfigEditType::locked;
}

bool ResourceEditor::showsOwnOrNew() const {
  const Config::ConfigType shown = ctx_.pages.config.configType();
  return shown == Config::ConfigType::ownResource || shown == Config::ConfigType::newResource;
}

std::optional<std::string> ResourceEditor::streamerToken() const {
  return ctx_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN);
}

// --- keyboard -----------------------------------------------------------------

void ResourceEditor::keepAboveKeyboard(ui::TextField& field, ui::ListView::Row row,
                                       PanelToMove moving) {
  if (!views_ || ctx_.page.host.os() != platform::Os::ios) return;
  // The shield goes on the console root so that it also covers the area outside the editor panel.
  if (views_->keyboardShield == nullptr && ctx_.totalView != nullptr) {
    const ui::Rect root = ctx_.totalView->frame();
    // A tap anywhere outside the keyboard ends the editing.
    views_->keyboardShield =
        ui::view(*ctx_.totalView)
            .at({0, 0, root.w, root.h})
            .tag("config_keyboard_shield")
            .onTap(guard_.wrap([this, fieldId = field.id()] {
              // Looked up by id because a list reload can replace the cell and its field while the
              // shield stays up. If the field is gone, no end of editing will come from it, so the
              // keyboard state is reset directly.
              if (auto* edited = dynamic_cast<ui::TextField*>(ctx_.page.scene.find(fieldId))) {
                edited->endEditing();
              } else {
                keyboardDismissed();
              }
            }));
  }
  ui::View* target = nullptr;
  if (moving == PanelToMove::frame) target = ctx_.pages.config.panel();
  if (moving == PanelToMove::editor) target = views_->panel;
  if (target == nullptr) return;
  ui::ListView& list = *views_->list;
  const ui::View* cell = list.cellFor(row);
  if (cell == nullptr) return;
  // A row cut by the list's lower edge scrolls fully into view first.
  const double overhang = cell->frame().y + cell->frame().h - list.frame().h;
  // In a list 200 high, a cell at 180 with height 50 overhangs by 30: the list scrolls 30 further,
  // the cell then sits at 150 and the target moves up by 150. The cell is fetched again because
  // scrolling can rebuild it.
  if (overhang > 0) {
    list.setContentOffset(list.contentOffset() + overhang);
    cell = list.cellFor(row);
  }
  // A cell's frame already sits at its row's top less the scroll offset.
  if (cell != nullptr) target->setTranslation(0, -cell->frame().y);
}

void ResourceEditor::keyboardDismissed() {
  if (!views_) return;
  if (views_->keyboardShield != nullptr) {
    views_->keyboardShield->removeFromParent();
    views_->keyboardShield = nullptr;
  }
  // Which panel was moved isn't recorded, so both go back to zero.
  if (ui::View* framePanel = ctx_.pages.config.panel()) framePanel->setTranslation(0, 0);
  views_->panel->setTranslation(0, 0);
}

}  // namespace tulva::console
