#include "console/tulva_config_draw.h"

#include "console/console_pages.h"
#include "console/editor_cells.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {

using namespace editor_cells;
// The sheet texts are also the values onChosen compares to find the key to write. They must all
// differ from each other, or a choice would land in the wrong key.
constexpr const char* kStyleCapsule = "扭蛋机";
constexpr const char* kStyleEgg = "抽蛋机";
constexpr const char* kWayManual = "手动抽奖";
constexpr const char* kWayAuto = "自动抽奖";
// Shown while the record has no known lotteryMethod. It is not offered in the sheet, and when the
// key is absent a save sends 1.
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
constexpr int kLevelThreeValue = 3;
constexpr const char* kLevelSuffix = "级以上";

// Save checks, in the order they run.
constexpr const char* kTitleMissing = "请输入抽奖标题,标题不能为空";
constexpr const char* kCountNotWhole = "抽奖人数须为整数";
constexpr const char* kCountZero = "抽奖人数不能为0";
constexpr const char* kCountTooHigh = "抽奖人数最多为100000";
constexpr const char* kPriceNotWhole = "抽奖价格须为整数";
constexpr const char* kPriceTooHigh = "抽奖价格最多为100000";
constexpr long long kMaxCount = 100000;
constexpr long long kMaxPrice = 100000;
// Mark 2: the watcher's level in this streamer's room (the fan-medal level).
constexpr int kMarkPlatform = 1;
constexpr int kMarkRoom = 2;

// Has to match the enum below. A section added without its own case in listSource gets the default
// height and is built as the way cell.
constexpr int kSectionCount = 5;
enum Section { kStyleSection, kTextSection, kConditionSection, kPromptSection, kWaySection };

// Design units.
constexpr double kRowHeight = 50;
constexpr double kConditionHeight = 100;
constexpr double kPromptHeight = 36;
constexpr double kSheetRowHeight = 50;
constexpr double kSheetGap = 5;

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

// A text or a number of the record as text; anything else counts as absent.
std::optional<std::string> shownValue(const Json& record, const char* key) {
  // The key test must come before the read: operator[] on a const json cannot add a missing key,
  // and reading one is undefined behaviour.
  if (!record.is_object() || !record.contains(key)) return std::nullopt;
  const Json& value = record[key];
  if (!value.is_string() && !value.is_number()) return std::nullopt;
  return rec::asText(record, key);
}

std::optional<std::string> styleText(const Json& record) {
  const std::optional<double> style = rec::number(record, "style");
  // An empty optional is unequal to any number, so a record without a style falls through to
  // nullopt.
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

// The condition as the record holds it; a new lottery's is the form's
// initial one.
Json conditionOf(const Json& record) {
  Json condition = {{"mark", kMarkRoom}, {"level", kLevelThreeValue}};
  // Each member replaces its default separately: a stored {"level": 0} gives mark 2 with level 0.
  if (const Json* stored = rec::object(record, "participateCondition")) {
    if (auto mark = rec::number(*stored, "mark")) condition["mark"] = static_cast<int>(*mark);
    if (auto level = rec::number(*stored, "level")) condition["level"] = static_cast<int>(*level);
  }
  return condition;
}

// Any mark other than 1 is shown as the user level.
std::string kindText(const Json& condition) {
  return condition["mark"] == kMarkPlatform ? kKindPlatform : kKindUser;
}

std::string levelText(const Json& condition) {
  // Relies on conditionOf, which always puts integers here. Level 3 gives the same text as
  // kLevelThree, and 0 or less reads as no limit.
  const int level = condition["level"].get<int>();
  return level <= 0 ? kLevelAny : std::to_string(level) + kLevelSuffix;
}

// A whole number written in digits only (no sign, point or unit).
std::optional<long long> wholeNumber(const std::optional<std::string>& text) {
  // Twelve digits always fit a long long, so stoll below cannot throw for range. A longer number
  // is reported as not whole, not as too high.
  if (!text || text->empty() || text->size() > 12) return std::nullopt;
  if (text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(*text);
}

// Undoes the unit that buildTextCell appends to the shown price, so that wholeNumber later sees
// digits only. Both sizes are in bytes, so a unit of several bytes is cut off whole. A text
// without the unit comes back unchanged.
std::string withoutCurrency(std::string price) {
  const std::string unit = str::TULVA_CURRENCY;
  if (price.ends_with(unit)) price.resize(price.size() - unit.size());
  return price;
}
}  // namespace

ConfigDraw::ConfigDraw(ConsoleContext& ctx) : ResourceEditor(ctx, InteractionType::lottery) {}

ConfigDraw::~ConfigDraw() {
  closeDialogs();
}

Json ConfigDraw::emptyResource() const {
  return Json::object();
}

// Can be called repeatedly. The sheet hangs on the console's root view or the scene root, not on
// the editor's panel, so removing the panel alone would leave it on screen.
void ConfigDraw::closeDialogs() {
  if (!views_) return;
  if (views_->dialogRootView != nullptr) views_->dialogRootView->removeFromParent();
  views_.reset();
}

// The open sheet goes to the bottom of the grown window, with the same
// choices.
void ConfigDraw::layoutDialogs() {
  if (!views_ || views_->dialogRootView == nullptr) return;
  closeDialogs();
  showSelect();
}

// --- save ----------------------------------------------------------------------

std::optional<std::string> ConfigDraw::saveCheck() {
  // Returns the message of the first check that fails, or nullopt when the lottery can be saved.
  const Json& lottery = data();
  if (!editor_cells::textPresent(lottery, "title")) return kTitleMissing;
  // The number row shows 100 until the streamer types another.
  const std::optional<long long> count =
      wholeNumber(rec::has(lottery, "count") ? rec::asText(lottery, "count") : kDefaultCount);
  // A count of "12.5" stops here and "0" at the next check; 100000 still passes, while 100001 is
  // too high.
  if (!count) return kCountNotWhole;
  if (*count == 0) return kCountZero;
  if (*count > kMaxCount) return kCountTooHigh;
  // Unlike the count, the price has no default, so a missing or empty one is refused. A price of 0
  // is accepted.
  const std::optional<long long> price = wholeNumber(rec::asText(lottery, "participatePrice"));
  if (!price) return kPriceNotWhole;
  if (*price > kMaxPrice) return kPriceTooHigh;
  return std::nullopt;
}

void ConfigDraw::addFormFields(Form& form) const {
  const Json& lottery = data();
  form["t"] = typeText(type());
  // Style and lotteryMethod are sent as 1 when the record has no number for them, even though the
  // style row then shows no text.
  form["style"] = static_cast<int>(rec::number(lottery, "style").value_or(1));
  form["title"] = rec::asText(lottery, "title").value_or("");
  // Checked to be whole numbers, so a typed 007 goes as 7.
  form["count"] =
      wholeNumber(rec::has(lottery, "count") ? rec::asText(lottery, "count") : kDefaultCount)
          .value_or(0);
  form["participatePrice"] = wholeNumber(rec::asText(lottery, "participatePrice")).value_or(0);
  form["payCurrency"] = "1";
  // Sends only mark and level, with a missing one filled by its default; other members of a stored
  // condition are left out.
  form["participateCondition"] = conditionOf(lottery);
  form["lotteryMethod"] = static_cast<int>(rec::number(lottery, "lotteryMethod").value_or(1));
  // No row of this form edits this value. It is passed on when the record already has it and
  // otherwise not sent.
  if (auto winners = rec::number(lottery, "winnerAmount")) {
    form["winnerAmount"] = static_cast<int>(*winners);
  }
}

// --- the form ------------------------------------------------------------------

ui::ListView::DataSource ConfigDraw::listSource() {
  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return kSectionCount;
  };
  source.rowCount = [](int section) {
    // The 3 must equal the number of entries in kRows, which buildTextCell indexes by row without
    // a bounds check.
    return section == kTextSection ? 3 : 1;
  };
  source.rowHeight = [this](ui::ListView::Row row) {
    switch (row.section) {
      case kConditionSection:
        // The extra 1 is the divider between the two halves, in plain points like the row spacing.
        // If a design unit were one point, the row would be 100 + 1 + 1 = 102 high.
        return ctx().page.dp(kConditionHeight) + 1 + kRowSpacing;
      case kPromptSection:
        return ctx().page.dp(kPromptHeight) + kRowSpacing;
      default:
        return ctx().page.dp(kRowHeight) + kRowSpacing;
    }
  };
  // One kind for each section, "type1" to "type5", so the three text rows share "type2" and cells
  // of one kind come from the same build method.
  source.cellKind = [](ui::ListView::Row row) {
    return "type" + std::to_string(row.section + 1);
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    switch (row.section) {
      case kStyleSection:
        return buildStyleCell(cell);
      case kTextSection:
        return buildTextCell(cell, row);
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

// The height given here leaves out kRowSpacing, so a thin strip below the content stays uncovered
// and separates the rows.
ui::View& ConfigDraw::rowContent(ui::View& cell, double height) {
  return *ui::view(cell).at({0, 0, cell.frame().w, height}).background(kCellColor);
}

// The down arrow of a choice while editable, the lock while locked.
void ConfigDraw::addTrailingIcon(ui::View& content, double top, double height) {
  PageContext& page = ctx().page;
  // The icon is centred in the trailing area: in design units (50 - 18) / 2 = 16 on each side,
  // which puts its left edge 34 from the right end of the row.
  const double size = page.dp(kIconSize);
  const double w = content.frame().w;
  const char* icon = locked() ? "TULVA_ICON_LOCK" : "TULVA_ICON_BLACK_DOWN_ARROW";
  ui::image(content, page.asset(icon))
      .at({w - page.dp(kTrailingArea) + (page.dp(kTrailingArea) - size) / 2,
           top + (height - size) / 2, size, size})
      .fit();
}

void ConfigDraw::buildStyleCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, page.dp(kRowHeight));
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_VOTE_STYLE_NAME, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::label(content, styleText(data()).value_or(""), kValueStyle)
      .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
      .tag("config_draw_style");
  addTrailingIcon(content, 0, h);
  // Attached in the locked state too, since openSheet itself refuses while locked.
  content.onTap(guard().wrap([this] { openSheet(kStyleCapsule, kStyleEgg); }));
}

void ConfigDraw::buildTextCell(ui::View& cell, ui::ListView::Row row) {
  struct TextRowLook {
    const char* label;
    const char* hint;
    const char* key;
    const char* tag;
  };
  static const TextRowLook kRows[] = {
      {str::TULVA_CONGIF_DRAW_TITLE_TEXT, kTitleHint, "title", "config_draw_title"},
      {str::TULVA_CONGIF_DRAW_NUMBER_TEXT, kCountHint, "count", "config_draw_count"},
      {str::TULVA_CONGIF_DRAW_PRICE_TEXT, kPriceHint, "participatePrice", "config_draw_price"}};
  // The row number picks both the table entry and the TextRow value, so the order of kRows and of
  // that enum must agree.
  const TextRowLook& look = kRows[row.row];
  const auto textRow = static_cast<TextRow>(row.row);
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, page.dp(kRowHeight));
  const double h = content.frame().h;
  const double w = content.frame().w;
  std::string text = shownValue(data(), look.key).value_or("");
  // This default is only shown, not written to the record. saveCheck and addFormFields apply the
  // same one, so all three have to change together.
  if (textRow == TextRow::count && !rec::has(data(), "count")) text = kDefaultCount;
  // A price of 20 is shown as 20 followed by the unit. An empty price stays empty so that the hint
  // remains visible.
  if (textRow == TextRow::price && !text.empty()) text += str::TULVA_CURRENCY;
  ui::label(content, look.label, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::TextField* field =
      ui::field(content, kValueStyle)
          .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
          .hint(look.hint)
          .text(text)
          .enabled(!locked())
          .tag(look.tag);
  // Only the portrait half-screen layout asks for the frame to be moved above the keyboard; the
  // others pass none.
  field->onBeginEditing(guard().wrap([this, field, row] {
    keepAboveKeyboard(*field, row,
                      consoleLayout(ctx().page.metrics) == ConsoleLayout::portraitHalfScreen
                          ? PanelToMove::frame
                          : PanelToMove::none);
  }));
  // What is typed goes into the record, so a reload shows it and a save sends it.
  const char* key = look.key;
  field->onEndEditing(guard().wrap([this, key, textRow](const std::string& typed) {
    // The lock is asked again here because it can have changed since the field was built. Text
    // that ends in a locked form is dropped, but the keyboard is still reported as dismissed.
    if (!locked() && data().is_object()) {
      // Stored as text even where the record held a number; rec::asText reads both forms when the
      // cell is rebuilt or the lottery is saved.
      mutableData()[key] = textRow == TextRow::price ? withoutCurrency(typed) : typed;
    }
    keyboardDismissed();
  }));
  // Called only while locked, because addTrailingIcon would otherwise draw the down arrow of a
  // choice beside a typed field.
  if (locked()) addTrailingIcon(content, 0, h);
}

void ConfigDraw::buildConditionCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, page.dp(kConditionHeight) + 1);
  const double w = content.frame().w;
  // The second half starts one point lower, after the divider. With halves of 50 the rows cover 0
  // to 50 and 51 to 101, which fills the content height of 101 exactly.
  const double half = page.dp(kConditionHeight) / 2;
  // The value text stops before the trailing icon, while the tappable views around it reach the
  // right edge.
  const double valueWidth = w - page.dp(kFieldLeft + kTrailingArea);
  const Json condition = conditionOf(data());
  ui::label(content, str::TULVA_CONGIF_DRAW_CONDITION_TEXT, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), content.frame().h});
  ui::View* kind = ui::view(content)
                       .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft), half})
                       .tag("config_draw_condition_kind")
                       .onTap(guard().wrap([this] { openSheet(kKindPlatform, kKindUser); }));
  ui::label(*kind, kindText(condition), kValueStyle).at({0, 0, valueWidth, half});
  ui::view(content)
      .at({page.dp(kFieldLeft), half, w - page.dp(kFieldLeft), 1})
      .background(kDividerColor);
  ui::View* level = ui::view(content)
                        .at({page.dp(kFieldLeft), half + 1, w - page.dp(kFieldLeft), half})
                        .tag("config_draw_condition_level")
                        .onTap(guard().wrap([this] { openSheet(kLevelThree, kLevelAny); }));
  ui::label(*level, levelText(condition), kValueStyle).at({0, 0, valueWidth, half});
  addTrailingIcon(content, 0, half);
  addTrailingIcon(content, half + 1, half);
}

void ConfigDraw::buildPromptCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::label(cell, str::TULVA_CONGIF_DRAW_PROMPT_TEXT, kPromptStyle)
      .at({page.dp(kInset), 0, cell.frame().w - page.dp(2 * kInset), page.dp(kPromptHeight)});
}

void ConfigDraw::buildWayCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, page.dp(kRowHeight));
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_DRAW_WAY_TEXT, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::label(content, wayText(data()).value_or(kWayInitial), kValueStyle)
      .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
      .tag("config_draw_way");
  addTrailingIcon(content, 0, h);
  content.onTap(guard().wrap([this] { openSheet(kWayManual, kWayAuto); }));
}

// --- selection sheets ---------------------------------------------------------------

void ConfigDraw::openSheet(std::string first, std::string second) {
  // Besides the locked state, this refuses when there is no record to write to and when a sheet is
  // already open, so a second tap cannot stack another one.
  if (locked() || !data().is_object() || (views_ && views_->dialogRootView != nullptr)) return;
  platform::Host& host = ctx().page.host;
  if (host.os() == platform::Os::android) host.hideKeyboard();
  // Has to be filled before showSelect, which takes its two row texts from here.
  selectData_ = {std::move(first), std::move(second)};
  showSelect();
}

void ConfigDraw::showSelect() {
  if (panel() == nullptr || (views_ && views_->dialogRootView != nullptr)) return;
  PageContext& page = ctx().page;
  // The sheet goes on a view outside the editor's panel so that the dimmed area can cover the
  // header as well.
  ui::View& parent = ctx().totalView != nullptr ? *ctx().totalView : page.scene.root();
  const double w = page.metrics.screenWidth;
  const double h = page.metrics.screenHeight;
  ui::View* root = ui::view(parent).at({0, 0, w, h}).tag("config_draw_select");
  // Recorded as soon as the root view exists, because closeDialogs finds the sheet through views_
  // alone.
  views_.emplace(Views{root});
  ui::view(*root).at({0, 0, w, h}).background(kDimColor).onTap(guard().wrap([this] {
    closeDialogs();
  }));
  const double rowHeight = page.dp(kSheetRowHeight);
  // Three rows and the gap: 3 * 50 + 5 = 155 design units. The choices start at 0 and 50 and the
  // cancel row at 105, leaving the sheet's own colour visible from 100 to 105.
  const double sheetHeight = 3 * rowHeight + page.dp(kSheetGap);
  ui::View* sheet =
      ui::view(*root).at({0, h - sheetHeight, w, sheetHeight}).background(kSheetGapColor);
  // Captures locals by reference, so it may only be used within this call. The tap handlers it
  // receives run later and must hold their own copies.
  const auto sheetRow = [&](double top, const std::string& text, std::function<void()> handler) {
    ui::View* row = ui::view(*sheet)
                        .at({0, top, w, rowHeight})
                        .background(kCellColor)
                        .onTap(std::move(handler));
    ui::label(*row, text, kSheetStyle).at({0, 0, w, rowHeight});
  };
  // Copied for the handlers, as the next openSheet overwrites selectData_.
  const std::string first = selectData_.first;
  const std::string second = selectData_.second;
  sheetRow(0, first, guard().wrap([this, first] { onChosen(first); }));
  sheetRow(rowHeight, second, guard().wrap([this, second] { onChosen(second); }));
  sheetRow(sheetHeight - rowHeight, kCancelText, guard().wrap([this] { closeDialogs(); }));
}

// A choice goes into the record at once, like a typed text.
void ConfigDraw::onChosen(const std::string& chosen) {
  const std::string choice = chosen;  // the sheet that holds `chosen` goes now
  closeDialogs();
  // Checked again because the record may have been replaced while the sheet was open.
  if (!data().is_object()) return;
  Json& lottery = mutableData();
  if (choice == kStyleCapsule || choice == kStyleEgg) {
    lottery["style"] = choice == kStyleCapsule ? 1 : 2;
  } else if (choice == kWayManual || choice == kWayAuto) {
    lottery["lotteryMethod"] = choice == kWayManual ? 1 : 2;
  } else {
    // Starts from the full condition so that choosing one half keeps the other. Choosing no limit
    // in a new lottery gives mark 2 with level 0.
    Json condition = conditionOf(lottery);
    if (choice == kKindPlatform || choice == kKindUser) {
      condition["mark"] = choice == kKindPlatform ? kMarkPlatform : kMarkRoom;
    } else {
      condition["level"] = choice == kLevelThree ? kLevelThreeValue : 0;
    }
    lottery["participateCondition"] = condition;
  }
  // The value labels read the record only when their cell is built, so without a reload the old
  // choice would stay visible.
  reloadList();
}

}  // namespace tulva::console
