#include "console/tulva_config_draw.h"

#include "console/console_pages.h"
#include "console/editor_cells.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {

using namespace editor_cells;
constexpr const char* kStyleCapsule = "扭蛋机";
constexpr const char* kStyleEgg = "抽蛋机";
constexpr const char* kWayManual = "手动抽奖";
constexpr const char* kWayAuto = "自动抽奖";
constexpr const char* kWayInitial = "手动开奖";
constexpr const char* kKindPlatform = "平台等级";
constexpr const char* kKindUser = "用户等级";
constexpr const char* kLevelThree = "3级以上";
constexpr const char* kLevelAny = "不限";
constexpr const char* kCancelText = "取消";
constexpr const char* kTitleHint = "请输入抽奖标题,最多15个汉字";
constexpr const char* kCountHint = "请输入抽奖最多参与人数";
constexpr const char* kPriceHint = "单位:萤币";
constexpr const char* kDefaultCount = "100";
constexpr const char* kStarted = "发起互动成功";

constexpr int kSectionCount = 5;
enum Section { kStyleSection, kTextSection, kConditionSection, kPromptSection, kWaySection };
enum TextRow { kTitleRow, kCountRow, kPriceRow };

// Design units.
constexpr double kRowHeight = 50;
constexpr double kConditionHeight = 100;
constexpr double kPromptHeight = 36;
constexpr double kStartButtonHeight = 50;
constexpr double kSheetRowHeight = 50;
constexpr double kSheetGap = 5;

constexpr ui::Color kListBackground = ui::rgb(0xF5F5F5);
constexpr ui::Color kDimColor = ui::argb(0x80000000);
constexpr ui::Color kSheetGapColor = ui::rgb(0xF0F0F0);
constexpr ui::Color kDividerColor = colors::TULVA_COLOR_INTERACTION_DIVIDER;

const ui::TextStyle kValueStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                                .color = colors::TULVA_COLOR_GAME_SUBTITLE};
const ui::TextStyle kPromptStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_10,
                                 .color = colors::TULVA_COLOR_GAME_SUBTITLE};
const ui::TextStyle kSheetStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_16,
                                .color = colors::TULVA_COLOR_GAME_TITLE,
                                .align = ui::TextAlign::center};
const ui::TextStyle kStartStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_16,
                                .color = colors::TULVA_COLOR_START_AD_TEXT,
                                .bold = true,
                                .align = ui::TextAlign::center};

// A text or a number of the record as text; anything else counts as absent.
std::optional<std::string> shownValue(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return std::nullopt;
  const Json& value = record[key];
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  return rec::asText(record, key);
}

std::optional<std::string> styleText(const Json& record) {
  const std::optional<double> style = rec::number(record, "style");
  if (style == 1.0) return kStyleCapsule;
  if (style == 2.0) return kStyleEgg;
  return std::nullopt;
}

std::optional<std::string> wayText(const Json& record) {
  const std::optional<double> way = rec::number(record, "lotteryMethod");
  if (way == 1.0) return kWayManual;
  if (way == 2.0) return kWayAuto;
  return std::nullopt;
}
}  // namespace

ConfigDraw::ConfigDraw(ConsoleContext& ctx) : ctx_(ctx) {}

ConfigDraw::~ConfigDraw() {
  onDestroy();
}

const Json& ConfigDraw::record() const {
  static const Json kNone = nullptr;
  const Json* data = rec::object(state_.configDrawData, "data");
  return data != nullptr ? *data : kNone;
}

Json* ConfigDraw::mutableRecord() {
  if (!state_.configDrawData.is_object()) return nullptr;
  Json& data = state_.configDrawData["data"];
  return data.is_object() ? &data : nullptr;
}

// --- opening and closing ------------------------------------------------------------

ui::View* ConfigDraw::show(const std::optional<std::string>& resourceId) {
  onCreate(resourceId);
  if (!views_) return nullptr;
  if (!resourceId) {
    state_.sectionCount = kSectionCount;
    views_->configView->reloadData();
    return views_->panel;
  }
  platform::HttpRequest request;
  request.url = ctx_.page.http.TULVA_HTTP_GET_SPECIFIC;
  if (std::optional<std::string> token =
          ctx_.page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN)) {
    request.form["streamer_token"] = *token;
  }
  request.form["_id"] = *resourceId;
  ctx_.page.host.send(std::move(request),
                      guard_.wrap([this](const Json& reply, const Json&) { onLoaded(reply); }));
  return views_->panel;
}

ui::View* ConfigDraw::showOfficial(const Json& /*args*/) {
  return nullptr;
}

void ConfigDraw::onCreate(const std::optional<std::string>& resourceId) {
  onDestroy();
  ui::View* framePanel = ctx_.pages.config.panel();
  if (framePanel == nullptr) return;
  PageContext& page = ctx_.page;
  state_.isAgainEdit = resourceId.has_value() && !page.metrics.isFullScreen;
  Views views;
  views.panel = ui::view(*framePanel)
                    .at(ctx_.pages.config.editorFrame())
                    .background(kListBackground)
                    .clips()
                    .tag("config_editor_panel");
  views.configView = ui::list(*views.panel).background(kListBackground).tag("config_list");
  if (state_.isAgainEdit) {
    const ui::Rect panel = views.panel->frame();
    const double height = page.dp(kStartButtonHeight);
    views.bottomButton = ui::view(*views.panel)
                             .at({0, panel.h - height, panel.w, height})
                             .background(colors::TULVA_COLOR_START_AD_BACKGROUND)
                             .tag("config_start")
                             .onTap(guard_.wrap([this] { ctx_.page.host.toast(kStarted); }));
    ui::label(*views.bottomButton, str::TULVA_CONFIG_START_AD, kStartStyle)
        .at({0, 0, panel.w, height});
  }
  views_.emplace(views);
  views_->configView->setDataSource(formSource());
  layoutForm();
}

void ConfigDraw::onLoaded(const Json& reply) {
  if (!views_) return;
  // Whatever came back, the form shows: a reply without a record shows the
  // initial texts.
  const Json decoded = toTable(reply);
  state_.configDrawData = decoded.is_object() ? decoded : Json(nullptr);
  state_.sectionCount = kSectionCount;
  views_->configView->reloadData();
}

void ConfigDraw::layoutForm() {
  const ui::Rect panel = views_->panel->frame();
  const double bottom = views_->bottomButton != nullptr ? ctx_.page.dp(kStartButtonHeight) : 0;
  views_->configView->setFrame({0, 0, panel.w, panel.h - bottom});
}

void ConfigDraw::updateAgainEdit() {
  if (!views_ || views_->bottomButton == nullptr) return;
  views_->bottomButton->removeFromParent();
  views_->bottomButton = nullptr;
  state_.isAgainEdit = false;
  layoutForm();
  views_->configView->reloadData();
}

void ConfigDraw::onDestroy() {
  if (!views_) return;
  closeSelect();
  views_->panel->removeFromParent();
  views_.reset();
  state_ = {};
}

Form ConfigDraw::drawForm() const {
  Form form;
  const Json& data = record();
  if (const std::optional<std::string> id = rec::asText(data, "_id")) form["_id"] = *id;
  form["t"] = typeText(InteractionType::lottery);
  if (rec::has(data, "style")) form["style"] = data["style"];
  form["title"] = state_.shownTexts[kTitleRow];
  form["count"] = state_.shownTexts[kCountRow];
  std::string price = state_.shownTexts[kPriceRow];
  const std::string unit = str::TULVA_CURRENCY;
  if (price.ends_with(unit)) price.resize(price.size() - unit.size());
  form["participatePrice"] = price;
  if (const Json* condition = rec::object(data, "participateCondition")) {
    form["participateCondition"] = *condition;
  }
  if (rec::has(data, "lotteryMethod")) form["lotteryMethod"] = data["lotteryMethod"];
  return form;
}

// --- the form ------------------------------------------------------------------

ui::ListView::DataSource ConfigDraw::formSource() {
  ui::ListView::DataSource source;
  source.sectionCount = [this] {
    return state_.sectionCount;
  };
  source.rowCount = [](int section) {
    return section == kTextSection ? 3 : 1;
  };
  source.rowHeight = [this](ui::ListView::Row row) {
    switch (row.section) {
      case kConditionSection:
        return ctx_.page.dp(kConditionHeight) + 1 + kRowSpacing;
      case kPromptSection:
        return ctx_.page.dp(kPromptHeight) + kRowSpacing;
      default:
        return ctx_.page.dp(kRowHeight) + kRowSpacing;
    }
  };
  source.cellKind = [](ui::ListView::Row row) {
    return "type" + std::to_string(row.section + 1);
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    switch (row.section) {
      case kStyleSection:
        return buildStyleCell(cell);
      case kTextSection:
        return buildTextCell(cell, row.row);
      case kConditionSection:
        return buildConditionCell(cell);
      case kPromptSection:
        return buildPromptCell(cell);
      default:
        return buildWayCell(cell);
    }
  };
  return source;
}

ui::View& ConfigDraw::rowContent(ui::View& cell, double height) {
  return *ui::view(cell).at({0, 0, cell.frame().w, height}).background(kCellColor);
}

// The down arrow of a choice in editable mode, the lock in locked mode.
void ConfigDraw::addTrailingIcon(ui::View& content, double top, double height) {
  PageContext& page = ctx_.page;
  const double size = page.dp(kIconSize);
  const double w = content.frame().w;
  const char* icon = state_.isAgainEdit ? "TULVA_ICON_LOCK" : "TULVA_ICON_BLACK_DOWN_ARROW";
  ui::image(content, page.asset(icon))
      .at({w - page.dp(kTrailingArea) + (page.dp(kTrailingArea) - size) / 2,
           top + (height - size) / 2, size, size})
      .fit();
}

void ConfigDraw::buildStyleCell(ui::View& cell) {
  PageContext& page = ctx_.page;
  ui::View& content = rowContent(cell, page.dp(kRowHeight));
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_VOTE_STYLE_NAME, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  const std::string name = state_.styleName.value_or(styleText(record()).value_or(""));
  ui::label(content, name, kValueStyle)
      .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
      .tag("config_draw_style");
  addTrailingIcon(content, 0, h);
  content.onTap(guard_.wrap([this] { openSheet(kStyleCapsule, kStyleEgg); }));
}

void ConfigDraw::buildTextCell(ui::View& cell, int row) {
  PageContext& page = ctx_.page;
  ui::View& content = rowContent(cell, page.dp(kRowHeight));
  const double h = content.frame().h;
  const double w = content.frame().w;
  const Json& data = record();
  const char* label = str::TULVA_CONGIF_DRAW_TITLE_TEXT;
  const char* hint = kTitleHint;
  const char* tag = "config_draw_title";
  std::string text = shownValue(data, "title").value_or("");
  if (row == kCountRow) {
    label = str::TULVA_CONGIF_DRAW_NUMBER_TEXT;
    hint = kCountHint;
    tag = "config_draw_count";
    text = shownValue(data, "count").value_or(kDefaultCount);
  } else if (row == kPriceRow) {
    label = str::TULVA_CONGIF_DRAW_PRICE_TEXT;
    hint = kPriceHint;
    tag = "config_draw_price";
    const std::optional<std::string> price = shownValue(data, "participatePrice");
    text = price ? *price + str::TULVA_CURRENCY : "";
  }
  ui::label(content, label, kLabelStyle).at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  state_.shownTexts[row] = text;
  ui::TextField* field =
      ui::field(content, kValueStyle)
          .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
          .hint(hint)
          .text(text)
          .enabled(!state_.isAgainEdit)
          .tag(tag);
  field->onEndEditing(
      guard_.wrap([this, row](const std::string& typed) { state_.shownTexts[row] = typed; }));
  if (state_.isAgainEdit) addTrailingIcon(content, 0, h);
}

void ConfigDraw::buildConditionCell(ui::View& cell) {
  PageContext& page = ctx_.page;
  ui::View& content = rowContent(cell, page.dp(kConditionHeight) + 1);
  const double w = content.frame().w;
  const double half = page.dp(kConditionHeight) / 2;
  const double valueWidth = w - page.dp(kFieldLeft + kTrailingArea);
  ui::label(content, str::TULVA_CONGIF_DRAW_CONDITION_TEXT, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), content.frame().h});
  ui::View* kind = ui::view(content)
                       .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft), half})
                       .tag("config_draw_condition_kind")
                       .onTap(guard_.wrap([this] { openSheet(kKindPlatform, kKindUser); }));
  ui::label(*kind, state_.userLevelName.value_or(kKindUser), kValueStyle)
      .at({0, 0, valueWidth, half});
  ui::view(content)
      .at({page.dp(kFieldLeft), half, w - page.dp(kFieldLeft), 1})
      .background(kDividerColor);
  ui::View* level = ui::view(content)
                        .at({page.dp(kFieldLeft), half + 1, w - page.dp(kFieldLeft), half})
                        .tag("config_draw_condition_level")
                        .onTap(guard_.wrap([this] { openSheet(kLevelThree, kLevelAny); }));
  ui::label(*level, state_.userLeveNumberlName.value_or(kLevelThree), kValueStyle)
      .at({0, 0, valueWidth, half});
  addTrailingIcon(content, 0, half);
  addTrailingIcon(content, half + 1, half);
}

void ConfigDraw::buildPromptCell(ui::View& cell) {
  PageContext& page = ctx_.page;
  ui::label(cell, str::TULVA_CONGIF_DRAW_PROMPT_TEXT, kPromptStyle)
      .at({page.dp(kInset), 0, cell.frame().w - page.dp(2 * kInset), page.dp(kPromptHeight)});
}

void ConfigDraw::buildWayCell(ui::View& cell) {
  PageContext& page = ctx_.page;
  ui::View& content = rowContent(cell, page.dp(kRowHeight));
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_DRAW_WAY_TEXT, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  const std::string name = state_.drawWayName.value_or(wayText(record()).value_or(kWayInitial));
  ui::label(content, name, kValueStyle)
      .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
      .tag("config_draw_way");
  addTrailingIcon(content, 0, h);
  content.onTap(guard_.wrap([this] { openSheet(kWayManual, kWayAuto); }));
}

// --- selection sheets ---------------------------------------------------------------

void ConfigDraw::openSheet(std::string first, std::string second) {
  if (!views_ || state_.isAgainEdit || views_->dialogRootView != nullptr) return;
  platform::Host& host = ctx_.page.host;
  if (host.os() == platform::Os::android) host.hideKeyboard();
  state_.selectData = {std::move(first), std::move(second)};
  showSelect();
}

void ConfigDraw::showSelect() {
  if (!views_ || views_->dialogRootView != nullptr) return;
  PageContext& page = ctx_.page;
  ui::View& parent = ctx_.totalView != nullptr ? *ctx_.totalView : page.scene.root();
  const double w = page.metrics.screenWidth;
  const double h = page.metrics.screenHeight;
  ui::View* root = ui::view(parent).at({0, 0, w, h}).tag("config_draw_select");
  views_->dialogRootView = root;
  ui::view(*root).at({0, 0, w, h}).background(kDimColor).onTap(guard_.wrap([this] {
    closeSelect();
  }));
  const double rowHeight = page.dp(kSheetRowHeight);
  const double sheetHeight = 3 * rowHeight + page.dp(kSheetGap);
  ui::View* sheet =
      ui::view(*root).at({0, h - sheetHeight, w, sheetHeight}).background(kSheetGapColor);
  const auto sheetRow = [&](double top, const std::string& text, std::function<void()> handler) {
    ui::View* row = ui::view(*sheet)
                        .at({0, top, w, rowHeight})
                        .background(kCellColor)
                        .onTap(std::move(handler));
    ui::label(*row, text, kSheetStyle).at({0, 0, w, rowHeight});
  };
  const std::string first = state_.selectData.first;
  const std::string second = state_.selectData.second;
  sheetRow(0, first, guard_.wrap([this, first] { onChosen(first); }));
  sheetRow(rowHeight, second, guard_.wrap([this, second] { onChosen(second); }));
  sheetRow(sheetHeight - rowHeight, kCancelText, guard_.wrap([this] { closeSelect(); }));
}

void ConfigDraw::onChosen(const std::string& choice) {
  Json* data = mutableRecord();
  if (choice == kStyleCapsule || choice == kStyleEgg) {
    state_.styleName = choice;
    if (data != nullptr) (*data)["style"] = choice == kStyleCapsule ? 1 : 2;
  } else if (choice == kWayManual || choice == kWayAuto) {
    state_.drawWayName = choice;
    if (data != nullptr) (*data)["lotteryMethod"] = choice == kWayManual ? 1 : 2;
  } else if (choice == kKindPlatform || choice == kKindUser) {
    state_.userLevelName = choice;
    if (choice == kKindPlatform && data != nullptr && rec::object(*data, "participateCondition")) {
      (*data)["participateCondition"]["mark"] = 1;
    }
  } else {
    state_.userLeveNumberlName = choice;
  }
  closeSelect();
  if (views_) views_->configView->reloadData();
}

void ConfigDraw::closeSelect() {
  if (!views_ || views_->dialogRootView == nullptr) return;
  views_->dialogRootView->removeFromParent();
  views_->dialogRootView = nullptr;
}

}  // namespace tulva::console
