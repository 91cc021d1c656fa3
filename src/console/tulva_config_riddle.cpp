/*
 * Builds the riddle form as a four-section list, validates it and fills the fields that get
 * posted. Four static InputRow tables drive a single cell builder, so the inputs differ only in
 * their table entry. Each field reads its value from data() when its cell is built and writes it
 * back through mutableData() when editing ends. saveCheck and addFormFields then work on that
 * stored data and never look at the fields themselves.
 */
#include "console/tulva_config_riddle.h"

#include <algorithm>
#include <cstring>

#include "console/editor_cells.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {

using namespace editor_cells;
// Save checks, in the order they run.
constexpr const char* kTitleMissing = "请输入猜字谜标题,标题不能为空";
constexpr const char* kAnswerMissing = "请输入猜字谜谜底,谜底不能为空";
constexpr const char* kTipMissing = "请输入猜字谜谜底提示,谜底提示不能为空";
constexpr const char* kPriceMissing = "请输入猜字谜价格,价格不能为空";
constexpr const char* kPriceTooHigh = "猜字谜价格最多为100000";
constexpr double kMaxPrice = 100000;

// The enumerators are the section indexes, so their order is the order on screen. kSectionCount
// has to change with them, and the switches below treat the price section as their default.
enum Section { kResourceSection, kPromptSection, kTipSection, kPriceSection };
constexpr int kSectionCount = 4;

// Design units.
constexpr double kRowHeight = 50;
constexpr double kPromptHeight = 36;
constexpr double kUnitWidth = 40;

constexpr ui::Color kDividerColor = colors::TULVA_COLOR_INTERACTION_DIVIDER;

const ui::TextStyle kUnitStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                               .color = colors::TULVA_COLOR_GAME_SUBTITLE,
                               .align = ui::TextAlign::center};
const ui::TextStyle kPromptStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_12,
                                 .color = colors::TULVA_COLOR_GAME_SUBTITLE};

// Keeps ASCII digits and drops everything else: "12a" becomes "12", "-5" becomes "5", and text
// without digits becomes empty. A minus sign therefore never reaches the stored price from the
// field.
std::string digitsOnly(const std::string& text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}
}  // namespace

ConfigRiddle::ConfigRiddle(ConsoleContext& ctx) : ResourceEditor(ctx, InteractionType::riddle) {}

Json ConfigRiddle::emptyResource() const {
  // A new riddle has no keys at all. The cells turn the absent values into empty text, and the
  // first save check then asks for the title.
  return Json::object();
}

ui::ListView::DataSource ConfigRiddle::listSource() {
  // The rows are static because the list calls the lambdas below after this function has returned.
  // The key in each row is both where the field reads from and where its text is stored, so it
  // must match the keys used in saveCheck and addFormFields.
  static const InputRow kTitle{str::TULVA_CONGIF_RIDDLE_TITLE_TEXT,
                               str::TULVA_CONGIF_RIDDLE_TITLE_HINT,
                               "title",
                               "config_riddle_title",
                               kTitleLength,
                               false};
  static const InputRow kAnswer{str::TULVA_CONGIF_RIDDLE_ANSWER_TEXT,
                                str::TULVA_CONGIF_RIDDLE_ANSWER_HINT,
                                "riddleAnswer",
                                "config_riddle_answer",
                                kAnswerLength,
                                false};
  static const InputRow kTip{str::TULVA_CONGIF_RIDDLE_HINT_TEXT,
                             str::TULVA_CONGIF_RIDDLE_HINT,
                             "riddleTips",
                             "config_riddle_tip",
                             kTipLength,
                             false};
  static const InputRow kPrice{str::TULVA_CONGIF_RIDDLE_PRICE_TEXT,
                               str::TULVA_CONGIF_PRICE_HINT,
                               "participatePrice",
                               "config_riddle_price",
                               kPriceLength,
                               true};
  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return kSectionCount;
  };
  source.rowCount = [](int section) {
    // Title and answer share the first section, the other three sections hold one row each, and an
    // index past the last section gets none.
    return section == kResourceSection ? 2 : section < kSectionCount ? 1 : 0;
  };
  source.rowHeight = [this](ui::ListView::Row row) {
    const double height = row.section == kPromptSection ? kPromptHeight : kRowHeight;
    // The spacing is added after scaling and belongs to the cell, not to the content strip, which
    // is only dp(kRowHeight) tall. The remainder forms the gap under the row.
    return ctx().page.dp(height) + kRowSpacing;
  };
  source.cellKind = [](ui::ListView::Row row) -> std::string {
    switch (row.section) {
      case kResourceSection:
        return "ResourceType";
      case kPromptSection:
        return "ResourceHintType";
      case kTipSection:
        return "RiddleContentHintType";
      default:
        return "RiddlePriceType";
    }
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    switch (row.section) {
      case kResourceSection:
        return buildInputCell(cell, row, row.row == 0 ? kTitle : kAnswer);
      case kPromptSection:
        return buildPromptCell(cell);
      case kTipSection:
        return buildInputCell(cell, row, kTip);
      default:
        return buildInputCell(cell, row, kPrice);
    }
  };
  return source;
}

// Returns the first failing message, or nullopt when the riddle may be saved. The presence test on
// the price comes before the numeric one, and both give the same message.
std::optional<std::string> ConfigRiddle::saveCheck() {
  const Json& riddle = data();
  if (!textPresent(riddle, "title")) return kTitleMissing;
  if (!textPresent(riddle, "riddleAnswer")) return kAnswerMissing;
  if (!textPresent(riddle, "riddleTips")) return kTipMissing;
  if (!textPresent(riddle, "participatePrice")) return kPriceMissing;
  // The field takes digits only, so a price that reads as no number can
  // only come from elsewhere; it counts as no price.
  const std::optional<double> price = rec::numeric(riddle, "participatePrice");
  if (!price) return kPriceMissing;
  // The limit is inclusive: 100000 passes and 100001 does not. The field's six characters would
  // allow 999999, so the length limit cannot replace this check.
  if (*price > kMaxPrice) return kPriceTooHigh;
  return std::nullopt;
}

void ConfigRiddle::addFormFields(Form& form) const {
  const Json& riddle = data();
  form["style"] = 1;
  form["t"] = typeText(type());
  form["title"] = rec::asText(riddle, "title").value_or("");
  // Checked to be a whole number of at most 100000, so a typed 007 goes as 7.
  form["participatePrice"] =
      static_cast<long long>(rec::numeric(riddle, "participatePrice").value_or(0));
  form["payCurrency"] = "1";
  form["riddleTips"] = rec::asText(riddle, "riddleTips").value_or("");
  form["riddleAnswer"] = rec::asText(riddle, "riddleAnswer").value_or("");
}

// --- cells --------------------------------------------------------------------

void ConfigRiddle::buildInputCell(ui::View& cell, ui::ListView::Row row, const InputRow& input) {
  PageContext& page = ctx().page;
  ui::View& content =
      *ui::view(cell).at({0, 0, cell.frame().w, page.dp(kRowHeight)}).background(kCellColor);
  const double h = content.frame().h;
  const double w = content.frame().w;
  // Right edge of the text field. The trailing area stays free for the lock icon on each row, and
  // a numeric row gives up another kUnitWidth for the currency label.
  const double fieldRight = w - page.dp(kTrailingArea) - (input.numbers ? page.dp(kUnitWidth) : 0);
  ui::label(content, input.label, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::Builder<ui::TextField> builder =
      ui::field(content, kFieldStyle)
          .at({page.dp(kFieldLeft), 0, fieldRight - page.dp(kFieldLeft), h})
          .hint(input.hint)
          .maxLength(input.maxLength)
          .text(rec::asText(data(), input.key).value_or(""))
          .enabled(!locked())
          .tag(input.tag);
  if (input.numbers) builder.keyboard(ui::Keyboard::number);
  ui::TextField* field = builder;
  if (input.numbers) {
    // A one-point divider, centred vertically at half the row's height: in a row 50 high it runs
    // from 12.5 to 37.5.
    ui::view(content).at({fieldRight, h / 4, 1, h / 2}).background(kDividerColor);
    ui::label(content, str::TULVA_CURRENCY, kUnitStyle).at({fieldRight, 0, page.dp(kUnitWidth), h});
  }
  // Decided while the cell is built and captured by value, so the focus handler uses this answer
  // until the cell is built again.
  const PanelToMove moving = panelFor(input);
  field->onBeginEditing(
      guard().wrap([this, field, row, moving] { keepAboveKeyboard(*field, row, moving); }));
  // Copied out so that the handler does not hold a reference to the input parameter. The pointer
  // itself stays valid, as the keys are string literals.
  const char* key = input.key;
  const bool numbers = input.numbers;
  field->onEndEditing(guard().wrap([this, field, key, numbers](const std::string& text) {
    std::string value = text;
    if (numbers) {
      // The number keyboard gives digits; anything else a host lets
      // through is dropped here.
      value = digitsOnly(text);
      // The field is corrected before the value is stored, so what the streamer sees and what is
      // saved are the same digits.
      if (value != text) field->setText(value);
    }
    // The lock is tested again here because it may have changed since the cell was built.
    // keyboardDismissed() runs even when nothing is stored, as the counterpart of
    // keepAboveKeyboard().
    if (!locked() && data().is_object()) mutableData()[key] = value;
    keyboardDismissed();
  }));
  if (locked()) {
    const double size = page.dp(kIconSize);
    // Centres the icon in the trailing area: with an area of 40 and an icon of 20, it starts 10
    // from the area's left edge.
    ui::image(content, page.asset("TULVA_ICON_LOCK"))
        .at({w - page.dp(kTrailingArea) + (page.dp(kTrailingArea) - size) / 2, (h - size) / 2, size,
             size})
        .fit();
  }
}

// The label lies directly on the cell, without the coloured strip the input rows have, so the
// prompt reads as text between rows.
void ConfigRiddle::buildPromptCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::label(cell, str::TULVA_CONGIF_RIDDLE_PROMPT, kPromptStyle)
      .at({page.dp(kInset), 0, cell.frame().w - page.dp(2 * kInset), page.dp(kPromptHeight)});
}

// --- keyboard on iOS ------------------------------------------------------------

ResourceEditor::PanelToMove ConfigRiddle::panelFor(const InputRow& input) const {
  // Half-screen moves the whole frame for every row and full-screen moves nothing; only landscape
  // depends on which row has the focus.
  switch (consoleLayout(ctx().page.metrics)) {
    case ConsoleLayout::portraitHalfScreen:
      return PanelToMove::frame;
    case ConsoleLayout::landscape: {
      // The title and the answer sit high enough to stay above the keyboard.
      const bool low = std::strcmp(input.key, "riddleTips") == 0 || input.numbers;
      return low ? PanelToMove::editor : PanelToMove::none;
    }
    case ConsoleLayout::portraitFullScreen:
      return PanelToMove::none;
  }
  // Reached only by a value outside the three enumerators, since each case above returns.
  return PanelToMove::none;
}

}  // namespace tulva::console
