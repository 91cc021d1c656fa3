#include "console/tulva_config.h"

#include "console/console_pages.h"
#include "console/tulva_config_editor.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {
// The like editor's title; the other titles are shared constants.
constexpr const char* TULVA_CONGIF_LIKE_TEXT = "点赞配置";
// The right button of a locked resource when the streamer's resources are
// not reviewed ("重新编辑" when they are).
constexpr const char* kEditText = "编辑";

// Null for an empty or unknown type text; onCreate then sets no centre title.
const char* titleFor(const std::string& typeText) {
  if (typeText == "1") return str::TULVA_CONGIF_VOTE_TEXT;
  if (typeText == "2") return str::TULVA_CONGIF_DRAW_TEXT;
  if (typeText == "3") return str::TULVA_CONGIF_RIDDLE_TEXT;
  if (typeText == "4") return TULVA_CONGIF_LIKE_TEXT;
  return nullptr;
}
}  // namespace

Config::Config(ConsoleContext& ctx) : ctx_(ctx) {}

// Removes the panel without going through onDestroy: ConsolePages declares the editors after this
// frame, so they are already destroyed when this runs and must not be called.
Config::~Config() {
  if (views_ && views_->panel != nullptr) views_->panel->removeFromParent();
}

// --- open ---------------------------------------------------------------------

ui::View* Config::show(const std::optional<std::string>& resourceId,
                       std::optional<int> auditStatus) {
  onDestroy();
  // Must be set before onCreate, whose opening rule and review flag both depend on it.
  configType_ = resourceId ? ConfigType::ownResource : ConfigType::newResource;
  ui::View* panel = onCreate(auditStatus);
  if (panel == nullptr) return nullptr;
  // The editor can be picked only now, because onCreate fills the type text. With an unknown type
  // the frame stays open with a header and no content.
  if (ConfigEditor* typeEditor = editorOfType()) typeEditor->show(resourceId);
  // The editor's panel went in after the header; the header's buttons must
  // stay on top of it.
  if (views_ && views_->headObj.bar != nullptr) panel->bringToFront(views_->headObj.bar);
  return panel;
}

ui::View* Config::showOfficial(const platform::Json& args) {
  onDestroy();
  configType_ = args.is_string() ? ConfigType::officialResource : ConfigType::runningTag;
  ui::View* panel = onCreate(std::nullopt);
  if (panel == nullptr) return nullptr;
  if (ConfigEditor* typeEditor = editorOfType()) typeEditor->showOfficial(args);
  if (views_ && views_->headObj.bar != nullptr) panel->bringToFront(views_->headObj.bar);
  return panel;
}

ui::View* Config::onCreate(std::optional<int> auditStatus) {
  if (ctx_.totalView == nullptr) return nullptr;
  PageContext& page = ctx_.page;
  state_ = {};
  state_.typeText = page.host.cacheRead(keys::TULVA_CONFIG_RESOURCE_TYPE).value_or("");
  state_.auditStatus = auditStatus;
  // For an official resource or the running tag the flag keeps its earlier value, which does no
  // harm: neither gets a right text or reacts to the right button.
  if (configType_ == ConfigType::newResource || configType_ == ConfigType::ownResource) {
    isNeedAudit_ = reviewFlag(page.host);
  }

  Views views;
  const ui::Rect frame = consolePanelFrame(page.metrics);
  // The panel takes taps on its whole area so that none reaches the page
  // beneath it.
  views.panel = ui::view(*ctx_.totalView)
                    .at(frame)
                    .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                    .tag("config_panel")
                    .onTap([] {});
  Head& head = ctx_.pages.head;
  views.headObj = head.show(*views.panel, frame.w, Head::kRightLabel);
  if (const char* title = titleFor(state_.typeText)) head.textCenter(title, views.headObj);
  head.backView(views.headObj).onTap(guard_.wrap([this] { onBackClick(); }));
  head.rightLabel(views.headObj).onTap(guard_.wrap([this] { onRightClick(); }));
  // Must come before applyOpeningRule, since setTextRight does nothing while views_ is empty.
  views_.emplace(std::move(views));
  applyOpeningRule();
  return views_->panel;
}

// The right button's text and the edit state, by where the content comes
// from, its review state, the review flag and the layout.
void Config::applyOpeningRule() {
  const bool fullScreen = consoleLayout(ctx_.page.metrics) == ConsoleLayout::portraitFullScreen;
  std::optional<std::string> rightText;
  ConfigEditType editType = ConfigEditType::locked;
  switch (configType_) {
    case ConfigType::runningTag:
    case ConfigType::officialResource:
      break;
    case ConfigType::newResource:
      rightText = editingText();
      editType = ConfigEditType::editable;
      break;
    case ConfigType::ownResource:
      if (state_.auditStatus == 1) break;
      // For example, status 2 opens locked in every layout. With no status the resource opens
      // editable in full-screen portrait, but locked elsewhere until the right button is pressed.
      if (state_.auditStatus == 2 || state_.auditStatus == 3 || !fullScreen) {
        rightText = lockedText();
      } else {
        rightText = editingText();
        editType = ConfigEditType::editable;
      }
      break;
  }
  configEditType_ = editType;
  setTextRight(rightText);
}

// --- interact -----------------------------------------------------------------

void Config::setTextRight(const std::optional<std::string>& text) {
  // An absent text leaves the button as it is; it does not clear it.
  if (!views_ || !text) return;
  ctx_.pages.head.textRight(text, views_->headObj);
}

bool Config::underReview() const {
  return configType_ == ConfigType::ownResource && state_.auditStatus == 1;
}

void Config::onRightClick() {
  if (configType_ == ConfigType::runningTag || configType_ == ConfigType::officialResource ||
      underReview()) {
    return;
  }
  ConfigEditor* typeEditor = editorOfType();
  // A new resource saves whatever the edit state says, as it has no locked state to be unlocked
  // from.
  if (configType_ == ConfigType::newResource || configEditType_ == ConfigEditType::editable) {
    if (typeEditor != nullptr) typeEditor->onSaveClick();
    return;
  }
  // Changed before the editor is told, so an editor that asks the frame from onEditClick already
  // sees it editable.
  configEditType_ = ConfigEditType::editable;
  setTextRight(editingText());
  if (typeEditor != nullptr) typeEditor->onEditClick();
}

void Config::onBackClick() {
  platform::Host& host = ctx_.page.host;
  if (host.os() == platform::Os::android) host.hideKeyboard();
  const bool editable = configEditType_ == ConfigEditType::editable;
  // A new resource also closes at once, even while editable; its editor gets onDestroy and no
  // onBackClick.
  if (configType_ != ConfigType::ownResource || underReview()) return onDestroy();
  if (state_.auditStatus == 2 || state_.auditStatus == 3) {
    if (editable) return leaveEdit();
    // The list shows review states; an approved or refused resource may
    // have changed since the list loaded.
    ctx_.pages.exist.updateExist();
    return onDestroy();
  }
  // In full-screen portrait such a resource opened editable, so there is no locked view to return
  // to. In other layouts it opened locked, so back during an edit returns to that view and does
  // not close the frame.
  if (consoleLayout(ctx_.page.metrics) == ConsoleLayout::portraitFullScreen || !editable) {
    return onDestroy();
  }
  leaveEdit();
}

void Config::leaveEdit() {
  setTextRight(lockedText());
  if (ConfigEditor* typeEditor = editorOfType()) typeEditor->onBackClick();
}

// --- layout -------------------------------------------------------------------

void Config::layoutPanel() {
  if (!views_) return;
  const ui::Rect frame = consolePanelFrame(ctx_.page.metrics);
  views_->panel->setFrame(frame);
  ctx_.pages.head.layout(views_->headObj, frame.w);
  if (ConfigEditor* typeEditor = editorOfType()) typeEditor->layoutPanel();
}

// --- close --------------------------------------------------------------------

void Config::onDestroy() {
  if (!views_) return;
  platform::Host& host = ctx_.page.host;
  if (host.os() == platform::Os::android) host.hideKeyboard();
  // The editor that was opened goes, even if the type key changed since.
  if (ConfigEditor* typeEditor = editorOfType()) typeEditor->onDestroy();
  ctx_.pages.head.onDestroy(views_->headObj);
  views_->panel->removeFromParent();
  views_.reset();
  // Cleared only after the editor has closed, because editorOfType reads the type text from here.
  state_ = {};
  guard_.close();
}

// --- parts ------------------------------------------------------------------

ui::Rect Config::editorFrame() const {
  // Empty while the frame is closed. With a panel of 375 by 300 and a header of 44, the result is
  // {0, 44, 375, 256}.
  if (!views_) return {};
  const ui::Rect& panel = views_->panel->frame();
  const double top = ctx_.pages.head.headContentHeight();
  return {0, top, panel.w, panel.h - top};
}

// Points into ConsolePages, so the caller owns nothing. Also null once the frame has closed, as
// the type text is then empty.
ConfigEditor* Config::editorOfType() const {
  if (state_.typeText == "1") return &ctx_.pages.config_vote;
  if (state_.typeText == "2") return &ctx_.pages.config_draw;
  if (state_.typeText == "3") return &ctx_.pages.config_riddle;
  if (state_.typeText == "4") return &ctx_.pages.config_like;
  return nullptr;
}

std::string Config::editingText() const {
  return isNeedAudit_ ? str::TULVA_CONFIG_SUBMIT_AUDIT_TEXT : str::TULVA_CONFIG_SAVE_TEXT;
}

std::string Config::lockedText() const {
  return isNeedAudit_ ? str::TULVA_CONGIF_EDIT_TEXT : kEditText;
}

}  // namespace tulva::console
