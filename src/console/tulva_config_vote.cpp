/*
 * Draws a vote's settings as a list of five sections and writes edits into the editor's editable
 * JSON, which saveCheck judges and addFormFields turns into the posted form. rowVoteCount sets how
 * many option rows are drawn, while the `options` array may be shorter or hold nulls, so the
 * option methods find records by row position. Adding or deleting a row, a new picture and a new
 * display mode end in reloadList, which redraws from the data; typed text is stored without a
 * redraw. saveCheck has to come before addFormFields, because it fills in defaults the form reads.
 * The display-mode picker lives outside the list and exists exactly while views_ is set.
 */
#include "console/tulva_config_vote.h"

#include <algorithm>

#include "console/console_pages.h"
#include "console/editor_cells.h"
#include "console/tulva_config_picture.h"
#include "foundation/tulva_colors.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::console {

namespace {

using namespace editor_cells;
// Save checks, in the order they run.
constexpr const char* kTitleMissing = "请输入投票标题,标题不能为空";
constexpr const char* kPriceMissing = "请输入投票价格,价格不能为空";
// The number in this text repeats kMaxPrice, so the two have to change together.
constexpr const char* kPriceTooHigh = "投票价格最多为100000";
constexpr const char* kTooFewOptions = "请添加投票选项,投票选项最少2个最多4个";
constexpr const char* kOptionTitleMissing = "请输入投票选项标题,投票标题不能为空";
constexpr const char* kOptionPictureMissing = "请配置投票图片,投票图片不能为空";
constexpr double kMaxPrice = 100000;

constexpr const char* kCancelText = "取消";
constexpr const char* kPictureLoading = "tulva_vote_loading";

// The values are the list's section indexes, so their order is the order on screen. kSectionCount
// has to follow when a section is added, and so do the switches in listSource.
enum Section { kStyleSection, kResourceSection, kDisplaySection, kOptionSection, kAddSection };
constexpr int kSectionCount = 5;
// Row 0 of kResourceSection is the title; the section's other row is the price.
constexpr int kTitleRow = 0;

// Design units.
constexpr double kRowHeight = 50;
constexpr double kOptionRowHeight = 68;
constexpr double kPictureGap = 10;
constexpr double kUnitWidth = 40;
// Three rows of 50 leave 5.5: half a point between the two choices and, at a scale of 1, 5 above
// the cancel row.
constexpr double kSheetHeight = 155.5;
constexpr double kSheetRowHeight = 50;

constexpr ui::Color kDimColor = ui::argb(0x80000000);
constexpr ui::Color kSheetGapColor = ui::rgb(0xF0F0F0);
constexpr ui::Color kDividerColor = colors::TULVA_COLOR_INTERACTION_DIVIDER;
constexpr ui::Color kAddColor = ui::rgb(0x3B7CFF);

const ui::TextStyle kValueStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_14,
                                .color = colors::TULVA_COLOR_GAME_SUBTITLE};
const ui::TextStyle kAddStyle{
    .size = dimens::TULVA_GANE_TEXT_SIZE_14, .color = kAddColor, .align = ui::TextAlign::center};
const ui::TextStyle kSheetStyle{.size = dimens::TULVA_GANE_TEXT_SIZE_16,
                                .color = colors::TULVA_COLOR_GAME_TITLE,
                                .align = ui::TextAlign::center};

// Works byte by byte, so a sign, a decimal point or a multi-byte character is dropped: "12元" gives
// "12", and "12.5" gives "125". Text without digits gives an empty string, which stands for no
// price.
std::string digitsOnly(const std::string& text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

// The price as the form sends it: a whole number when it is one.
Json priceNumber(double price) {
  // The round trip through long long changes a value with a fraction: 5.0 comes back equal and is
  // sent as 5, while 2.5 comes back as 2 and is sent as 2.5. The cast needs a value within long
  // long's range; saveCheck turns away prices above 100000 before the form is built.
  if (price == static_cast<double>(static_cast<long long>(price))) {
    return static_cast<long long>(price);
  }
  return price;
}
}  // namespace

ConfigVote::ConfigVote(ConsoleContext& ctx) : ResourceEditor(ctx, InteractionType::vote) {}

// The picker hangs on the console's total view or the scene root, not on the editor's list, so it
// has to be taken down here explicitly.
ConfigVote::~ConfigVote() {
  closeSelect();
}

// Without a panel there is nothing to take down. The state is reset after the common part has
// finished, so the next opening starts from two option rows again.
void ConfigVote::onDestroy() {
  if (panel() == nullptr) return;
  ResourceEditor::onDestroy();
  state_ = {};
}

// --- the vote's part of the editor --------------------------------------------------

Json ConfigVote::emptyResource() const {
  // `options` has to be present as an array from the start, because onOptionNamed ignores a name
  // when the data has no such list. Display mode 1 is the percent choice of the picker.
  return Json{{"optionDisplay", 1}, {"options", Json::array()}};
}

// Sets the row count to fit the new data. A created vote has an empty `options` array but still
// shows two blank rows; a loaded one shows a row per entry, so three options give three rows. Data
// without an options list gives none.
void ConfigVote::dataReplaced(DataChange change) {
  if (change == DataChange::created) {
    state_.rowVoteCount = kMinOptions;
    return;
  }
  const Json* options = rec::list(data(), "options");
  state_.rowVoteCount = options != nullptr ? static_cast<int>(options->size()) : 0;
}

// The callbacks read state_ and the data each time they run, so a reloadList after a change is
// enough to bring the list up to date.
ui::ListView::DataSource ConfigVote::listSource() {
  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return kSectionCount;
  };
  source.rowCount = [this](int section) {
    switch (section) {
      case kStyleSection:
      case kDisplaySection:
        return 1;
      case kResourceSection:
        return 2;
      case kOptionSection:
        return state_.rowVoteCount;
      case kAddSection:
        // The add row comes and goes with the row count: it disappears once the fourth option is
        // there and returns when one is deleted.
        return addRowShown() ? 1 : 0;
      default:
        return 0;
    }
  };
  source.rowHeight = [this](ui::ListView::Row row) {
    // These heights have to match the ones the cells pass to rowContent. kRowSpacing is added
    // outside dp, so the strip of background under a row does not scale with the screen.
    const double height = row.section == kOptionSection ? kOptionRowHeight : kRowHeight;
    return ctx().page.dp(height) + kRowSpacing;
  };
  source.cellKind = [](ui::ListView::Row row) -> std::string {
    switch (row.section) {
      case kStyleSection:
        return "StyleType";
      case kResourceSection:
        return "ResourceType";
      case kDisplaySection:
        return "DisplayType";
      case kOptionSection:
        return "VoteType";
      default:
        return "AddType";
    }
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    switch (row.section) {
      case kStyleSection:
        return buildStyleCell(cell);
      case kResourceSection:
        return row.row == kTitleRow ? buildTitleCell(cell, row) : buildPriceCell(cell, row);
      case kDisplaySection:
        return buildDisplayCell(cell);
      case kOptionSection:
        return buildOptionCell(cell, row);
      default:
        return buildAddCell(cell);
    }
  };
  return source;
}

// Returns the text of the first check that fails, or nothing when the vote may be saved. It also
// writes to the data: a missing display mode or vote multiple becomes 1, which addFormFields
// relies on.
std::optional<std::string> ConfigVote::saveCheck() {
  Json& vote = mutableData();
  if (!textPresent(vote, "title")) return kTitleMissing;
  if (!textPresent(vote, "participatePrice")) return kPriceMissing;
  // The field takes digits only, so a price that reads as no number can
  // only come from elsewhere; it counts as no price.
  const std::optional<double> price = rec::numeric(vote, "participatePrice");
  if (!price) return kPriceMissing;
  // A price of exactly 100000 passes; 100001 does not.
  if (*price > kMaxPrice) return kPriceTooHigh;
  if (!rec::has(vote, "optionDisplay")) vote["optionDisplay"] = 1;
  if (!textPresent(vote, "voteMultiple")) vote["voteMultiple"] = 1;
  // Records are counted here, not rows. With four rows of which two were never touched, two
  // records remain and the count passes. A row from the add button has an empty record at once, so
  // leaving it blank stops the save at its missing title.
  const std::vector<Json> records = optionRecords();
  if (records.size() < static_cast<std::size_t>(kMinOptions)) return kTooFewOptions;
  for (const Json& record : records) {
    if (!textPresent(record, "title")) return kOptionTitleMissing;
    if (!textPresent(record, "pic")) return kOptionPictureMissing;
  }
  return std::nullopt;
}

// The skin and the currency are fixed values, as the editor offers no way to change them. The
// price is held as digits in a string after an edit and goes out as a number.
void ConfigVote::addFormFields(Form& form) const {
  const Json& vote = data();
  form["t"] = typeText(type());
  form["style"] = "1";
  form["title"] = rec::asText(vote, "title").value_or("");
  form["participatePrice"] = priceNumber(rec::numeric(vote, "participatePrice").value_or(0));
  form["payCurrency"] = "1";
  // The data is const here, and the JSON library's const operator[] requires the key to exist.
  // saveCheck guarantees that for this field and for `voteMultiple`, so it has to have run on the
  // same data.
  form["optionDisplay"] = vote["optionDisplay"];
  // The records as they stand (loaded ones keep their other fields); rows
  // never touched have none and are not sent.
  form["options"] = optionRecords();
  form["voteMultiple"] = vote["voteMultiple"];
}

// --- cells --------------------------------------------------------------------

// The white strip of a row; the list's background shows through the
// spacing under it.
ui::View& ConfigVote::rowContent(ui::View& cell, double height) {
  return *ui::view(cell).at({0, 0, cell.frame().w, ctx().page.dp(height)}).background(kCellColor);
}

// Centres the lock icon in the trailing area at the row's right end. An editable row gets nothing,
// which leaves that area free for the arrow or the delete button.
void ConfigVote::addLock(ui::View& content) {
  if (!locked()) return;
  PageContext& page = ctx().page;
  const ui::Rect row = content.frame();
  const double size = page.dp(kIconSize);
  ui::image(content, page.asset("TULVA_ICON_LOCK"))
      .at({row.w - page.dp(kTrailingArea) + (page.dp(kTrailingArea) - size) / 2, (row.h - size) / 2,
           size, size})
      .fit();
}

// This row has neither a field nor a tap handler; it shows the one skin there is.
void ConfigVote::buildStyleCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, kRowHeight);
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_VOTE_STYLE_NAME, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::label(content, str::TULVA_CONGIF_VOTE_STYLE, kValueStyle)
      .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h});
  addLock(content);
}

void ConfigVote::buildTitleCell(ui::View& cell, ui::ListView::Row row) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, kRowHeight);
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_VOTE_TITLE_NAME, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  // The hint asks for 15 characters; the field and the save leave it at
  // advice.
  ui::TextField* field =
      ui::field(content, kFieldStyle)
          .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
          .hint(str::TULVA_CONGIF_VOTE_TITLE_HINT)
          .text(rec::asText(data(), "title").value_or(""))
          .enabled(!locked())
          .tag("config_vote_title");
  field->onBeginEditing(guard().wrap(
      [this, field, row] { keepAboveKeyboard(*field, row, panelForTitleAndPrice()); }));
  // The title reaches the data when editing ends, not while it is being typed. The lock and the
  // data are checked at that moment, since either may have changed since the cell was built, and a
  // vote that never loaded has no object to write into.
  field->onEndEditing(guard().wrap([this](const std::string& text) {
    if (!locked() && data().is_object()) mutableData()["title"] = text;
    keyboardDismissed();
  }));
  addLock(content);
}

void ConfigVote::buildPriceCell(ui::View& cell, ui::ListView::Row row) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, kRowHeight);
  const double h = content.frame().h;
  const double w = content.frame().w;
  // The currency label takes the 40 units left of the trailing area, and the field ends where it
  // begins.
  const double unitLeft = w - page.dp(kTrailingArea + kUnitWidth);
  ui::label(content, str::TULVA_CONGIF_VOTE_PRICE, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::TextField* field = ui::field(content, kFieldStyle)
                             .at({page.dp(kFieldLeft), 0, unitLeft - page.dp(kFieldLeft), h})
                             .hint(str::TULVA_CONGIF_PRICE_HINT)
                             .keyboard(ui::Keyboard::number)
                             .text(rec::asText(data(), "participatePrice").value_or(""))
                             .enabled(!locked())
                             .tag("config_vote_price");
  ui::view(content).at({unitLeft, h / 4, 1, h / 2}).background(kDividerColor);
  ui::label(content, str::TULVA_CURRENCY, kValueStyle.withAlign(ui::TextAlign::center))
      .at({unitLeft, 0, page.dp(kUnitWidth), h});
  field->onBeginEditing(guard().wrap(
      [this, field, row] { keepAboveKeyboard(*field, row, panelForTitleAndPrice()); }));
  field->onEndEditing(guard().wrap([this, field](const std::string& text) {
    // The number keyboard gives digits; anything else a host lets through
    // is dropped here.
    const std::string digits = digitsOnly(text);
    // Writing the cleaned text back keeps the field and the data the same: after "1a2" both hold
    // "12". The field is left alone when nothing was dropped.
    if (digits != text) field->setText(digits);
    if (!locked() && data().is_object()) mutableData()["participatePrice"] = digits;
    keyboardDismissed();
  }));
  addLock(content);
}

void ConfigVote::buildDisplayCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::View& content = rowContent(cell, kRowHeight);
  const double h = content.frame().h;
  const double w = content.frame().w;
  // A missing display mode compares unequal to 2 and reads as percent, in line with the 1 that
  // saveCheck fills in for it.
  const std::optional<double> display = rec::number(data(), "optionDisplay");
  const char* value = display == 2.0 ? str::TULVA_CONGIF_VOTE_DISPLAY_NUMBER
                                     : str::TULVA_CONGIF_VOTE_DISPLAY_PERCENT;
  ui::label(content, str::TULVA_CONGIF_VOTE_DISPLAY_NAME, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::label(content, value, kValueStyle)
      .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
      .tag("config_vote_display");
  if (locked()) {
    addLock(content);
    return;
  }
  const double size = page.dp(kIconSize);
  ui::image(content, page.asset("TULVA_ICON_BLACK_DOWN_ARROW"))
      .at({w - page.dp(kTrailingArea) + (page.dp(kTrailingArea) - size) / 2, (h - size) / 2, size,
           size})
      .fit();
  content.onTap(guard().wrap([this] {
    if (locked()) return;
    platform::Host& host = ctx().page.host;
    // On Android the keyboard is hidden first, so it does not stay up over the sheet at the bottom
    // of the screen.
    if (host.os() == platform::Os::android) host.hideKeyboard();
    showSelect();
  }));
}

// Draws the row from its record, or blank when it has none. Handlers keep the zero-based index,
// while the label and the tags count from 1: index 0 is "config_vote_option_1". The name field
// ends a gap before the picture, which itself ends at the trailing area.
void ConfigVote::buildOptionCell(ui::View& cell, ui::ListView::Row row) {
  PageContext& page = ctx().page;
  const int index = row.row;
  const std::string number = std::to_string(index + 1);
  ui::View& content = rowContent(cell, kOptionRowHeight);
  const double h = content.frame().h;
  const double w = content.frame().w;
  const Json* record = optionRecord(index);
  const std::string name = record != nullptr ? rec::asText(*record, "title").value_or("") : "";
  const std::string pic = record != nullptr ? rec::asText(*record, "pic").value_or("") : "";
  const double pictureSize = page.dp(kPictureSize);
  const double pictureLeft = w - page.dp(kTrailingArea) - pictureSize;

  ui::label(content, str::TULVA_CONGIF_VOTE_OPTION + number, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::TextField* field =
      ui::field(content, kFieldStyle)
          .at({page.dp(kFieldLeft), 0, pictureLeft - page.dp(kFieldLeft + kPictureGap), h})
          .hint(str::TULVA_CONGIF_VOTE_OPTION_HINT)
          .text(name)
          .enabled(!locked())
          .tag("config_vote_option_" + number);
  field->onBeginEditing(guard().wrap(
      [this, field, row] { keepAboveKeyboard(*field, row, panelForOption(row.row)); }));
  field->onEndEditing(guard().wrap([this, index](const std::string& text) {
    onOptionNamed(index, text);
    keyboardDismissed();
  }));

  ui::Builder<ui::View> box =
      ui::view(content)
          .at({pictureLeft, (h - pictureSize) / 2, pictureSize, pictureSize})
          .background(kPictureColor)
          .corner(page.dp(6))
          .clips()
          .tag("config_vote_pic_" + number);
  // With an address the box shows the picture, with a loading image until it arrives. Without one,
  // the plus sign appears if the row can be edited; a locked row keeps the plain box.
  if (!pic.empty()) {
    ui::image(*box, ui::Asset{"", pic})
        .at({0, 0, pictureSize, pictureSize})
        .fill()
        .placeholder(page.asset(kPictureLoading));
  } else if (!locked()) {
    const double size = page.dp(kAddIconSize);
    ui::image(*box, page.asset("TULVA_ICON_WHITE_LEFT_ADD"))
        .at({(pictureSize - size) / 2, (pictureSize - size) / 2, size, size})
        .fit();
  }
  // A locked row ends here, before the picture and delete handlers are attached.
  if (locked()) {
    addLock(content);
    return;
  }
  box.onTap(guard().wrap([this, index] { onPictureClick(index); }));
  // At two rows no row gets a delete button, and at three they all do. Adding or deleting
  // therefore has to redraw the whole list, not just the row concerned.
  if (state_.rowVoteCount > kMinOptions) {
    const double size = page.dp(kIconSize);
    ui::Builder<ui::View> action =
        ui::view(content)
            .at({w - page.dp(kTrailingArea), 0, page.dp(kTrailingArea), h})
            .tag("config_vote_delete_" + number)
            .onTap(guard().wrap([this, index] { onDeleteClick(index); }));
    ui::image(*action, page.asset("TULVA_ICON_DELETE"))
        .at({(page.dp(kTrailingArea) - size) / 2, (h - size) / 2, size, size})
        .fit();
  }
}

void ConfigVote::buildAddCell(ui::View& cell) {
  ui::View& content = rowContent(cell, kRowHeight);
  ui::label(content, str::TULVA_CONGIF_VOTE_ADD, kAddStyle)
      .at({0, 0, content.frame().w, content.frame().h});
  content.onTap(guard().wrap([this] { onAddClick(); }));
}

// --- option rows --------------------------------------------------------------

bool ConfigVote::addRowShown() const {
  return !locked() && showsOwnOrNew() && state_.rowVoteCount < kMaxOptions;
}

// The new row's record is created at once, unlike the first two rows of a new vote. With those
// untouched, `options` becomes [null, null, {}].
void ConfigVote::onAddClick() {
  if (!addRowShown() || !data().is_object()) return;
  ++state_.rowVoteCount;
  Json& record = ensureOptionRecord(state_.rowVoteCount - 1);
  // Starts the row blank even if a record already stood at this position.
  record = Json::object();
  reloadList();
}

// Takes out the row and its record together, so that later records move up with their rows. An
// untouched row at the end may lie beyond the array: with three rows and one record, deleting
// index 2 lowers the count alone.
void ConfigVote::onDeleteClick(int index) {
  if (locked() || state_.rowVoteCount <= kMinOptions) return;
  --state_.rowVoteCount;
  Json* options = data().is_object() ? &mutableData()["options"] : nullptr;
  if (options != nullptr && options->is_array() && index < static_cast<int>(options->size())) {
    options->erase(options->begin() + index);
  }
  reloadList();
}

// Ending an edit creates the row's record even when the name is empty, so from then on the row
// counts in saveCheck. A name equal to the stored one leaves the record unchanged.
void ConfigVote::onOptionNamed(int index, const std::string& name) {
  if (locked() || rec::list(data(), "options") == nullptr) return;
  Json& record = ensureOptionRecord(index);
  if (rec::asText(record, "title") != name) record["title"] = name;
}

void ConfigVote::onPictureClick(int index) {
  if (locked()) return;
  PictureUpload report;
  // This is the one callback set, so the row keeps its look until an address arrives. The data is
  // checked again then, because the upload ends much later than the tap.
  report.uploaded = [this, index](const std::string& url) {
    if (!data().is_object()) return;
    ensureOptionRecord(index)["pic"] = url;
    reloadList();
  };
  pickAndUploadPicture(ctx(), guard(), std::move(report));
}

// The pointer leads into the data and stays good only until the options change. A null entry and a
// position past the end both count as no record.
const Json* ConfigVote::optionRecord(int index) const {
  const Json* options = rec::list(data(), "options");
  if (options == nullptr || index < 0 || index >= static_cast<int>(options->size())) {
    return nullptr;
  }
  const Json& record = (*options)[static_cast<std::size_t>(index)];
  return record.is_object() ? &record : nullptr;
}

// Callers make sure the data is an object and the index is not negative. Index 3 on an empty array
// first pads it to four nulls, then turns the last into an empty object, so earlier rows stay
// untouched. Use the returned reference before the array grows again, as growth may move the
// records.
Json& ConfigVote::ensureOptionRecord(int index) {
  Json& options = mutableData()["options"];
  if (!options.is_array()) options = Json::array();
  while (static_cast<int>(options.size()) <= index) options.push_back(nullptr);
  Json& record = options[static_cast<std::size_t>(index)];
  if (!record.is_object()) record = Json::object();
  return record;
}

// Returns copies in row order with null entries left out, so a position in the result need not be
// the row's index.
std::vector<Json> ConfigVote::optionRecords() const {
  std::vector<Json> records;
  if (const Json* options = rec::list(data(), "options")) {
    for (const Json& record : *options) {
      if (record.is_object()) records.push_back(record);
    }
  }
  return records;
}

// --- display-mode picker ------------------------------------------------------------

void ConfigVote::showSelect() {
  if (views_) return;
  PageContext& page = ctx().page;
  // Over the total view the picker covers the whole console; the scene root stands in when there
  // is none.
  ui::View& host = ctx().totalView != nullptr ? *ctx().totalView : page.scene.root();
  const double w = page.metrics.screenWidth;
  const double h = page.metrics.screenHeight;
  Views views;
  views.dialogRootView = ui::view(host).at({0, 0, w, h}).tag("config_vote_select");
  // The dimmed layer is added before the sheet and so lies beneath it. A tap on it closes the
  // picker and leaves the display mode as it was.
  ui::view(*views.dialogRootView).at({0, 0, w, h}).background(kDimColor).onTap(guard().wrap([this] {
    closeSelect();
  }));
  const double sheetHeight = page.dp(kSheetHeight);
  ui::View* sheet = ui::view(*views.dialogRootView)
                        .at({0, h - sheetHeight, w, sheetHeight})
                        .background(kSheetGapColor);
  const double rowHeight = page.dp(kSheetRowHeight);
  const auto sheetRow = [&](double top, const char* text, auto handler) {
    ui::View* row =
        ui::view(*sheet).at({0, top, w, rowHeight}).background(kCellColor).onTap(handler);
    ui::label(*row, text, kSheetStyle).at({0, 0, w, rowHeight});
  };
  sheetRow(0, str::TULVA_CONGIF_VOTE_DISPLAY_PERCENT, guard().wrap([this] { onDisplayChosen(1); }));
  // Half a point divides the two choices; the sheet's grey shows through it
  // and through the gap above "取消".
  sheetRow(rowHeight + 0.5, str::TULVA_CONGIF_VOTE_DISPLAY_NUMBER,
           guard().wrap([this] { onDisplayChosen(2); }));
  sheetRow(sheetHeight - rowHeight, kCancelText, guard().wrap([this] { closeSelect(); }));
  // Set last, when all the views exist. From here on showSelect does nothing until closeSelect
  // clears it.
  views_.emplace(views);
}

void ConfigVote::onDisplayChosen(int optionDisplay) {
  // A vote loaded without a display mode takes the streamer's choice like
  // any other; only a vote that never loaded has nothing to set it on.
  if (!data().is_object()) return;
  mutableData()["optionDisplay"] = optionDisplay;
  reloadList();
  closeSelect();
}

// Does nothing when no picker is open, so the destructor, closeDialogs and the tap handlers can
// call it without asking first.
void ConfigVote::closeSelect() {
  if (!views_) return;
  if (views_->dialogRootView != nullptr) views_->dialogRootView->removeFromParent();
  views_.reset();
}

void ConfigVote::closeDialogs() {
  closeSelect();
}

// The picker is rebuilt rather than moved, because its sizes are worked out in showSelect. Closing
// has to come first: showSelect returns at once while views_ is set.
void ConfigVote::layoutDialogs() {
  if (!views_) return;
  closeSelect();
  showSelect();
}

// --- keyboard on iOS ------------------------------------------------------------

ResourceEditor::PanelToMove ConfigVote::panelForTitleAndPrice() const {
  return consoleLayout(ctx().page.metrics) == ConsoleLayout::portraitHalfScreen ? PanelToMove::frame
                                                                                : PanelToMove::none;
}

// Says what has to move to keep the option's field above the keyboard. It depends on the row just
// in full-screen portrait; the other two layouts move the same panel for every option.
ResourceEditor::PanelToMove ConfigVote::panelForOption(int index) const {
  switch (consoleLayout(ctx().page.metrics)) {
    case ConsoleLayout::portraitFullScreen:
      // Only the third and fourth options sit low enough to need it.
      return index >= 2 ? PanelToMove::editor : PanelToMove::none;
    case ConsoleLayout::portraitHalfScreen:
      return PanelToMove::frame;
    case ConsoleLayout::landscape:
      return PanelToMove::editor;
  }
  return PanelToMove::none;
}

}  // namespace tulva::console
