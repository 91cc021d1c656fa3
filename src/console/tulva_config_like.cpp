/*
 * Builds the like editor's list of three one-row sections (title, spacer, picture), checks the
 * data before a save and writes the like's form fields. Cells read the shared resource data and
 * `locked()` while they are built, so they show the values of their last build. The title is
 * written back when its field ends editing, the picture's url when an upload succeeds. `state_`
 * counts picked uploads that have not ended, and the picture cell chooses its look from it.
 * `saveCheck` has to run before `addFormFields`, which relies on the default it fills in.
 */
#include "console/tulva_config_like.h"

#include <memory>
#include <utility>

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
constexpr const char* kTitleMissing = "请输入点赞标题,标题不能为空";
constexpr const char* kPictureMissing = "请配置点赞图片,点赞图片不能为空";

constexpr const char* kPictureLabel = "点赞项";
constexpr const char* kPictureLoading = "tulva_vote_loading";
// Watchers never pay for a like.
constexpr const char* kFreePrice = "0";

enum Section { kTitleSection, kSpaceSection, kPictureSection };
// Has to match the enum: `sectionCount` and `rowCount` both take their bound from it.
constexpr int kSectionCount = 3;

// Design units.
constexpr double kTitleHeight = 50;
constexpr double kSpaceHeight = 10;
constexpr double kPictureRowHeight = 68;

double sectionHeight(int section) {
  switch (section) {
    case kTitleSection:
      return kTitleHeight;
    case kSpaceSection:
      return kSpaceHeight;
    default:
      return kPictureRowHeight;
  }
}
}  // namespace

ConfigLike::ConfigLike(ConsoleContext& ctx) : ResourceEditor(ctx, InteractionType::like) {}

void ConfigLike::onDestroy() {
  if (panel() == nullptr) return;
  ResourceEditor::onDestroy();
  // An upload callback arriving after this finds a count of 0, so `ended` returns false instead of
  // counting below zero.
  state_ = {};
}

Json ConfigLike::emptyResource() const {
  return Json{{"likeMultiple", 1}};
}

void ConfigLike::dataReplaced(DataChange change) {
  // Putting the copy back keeps a pending upload's look; a new or loaded
  // resource has none.
  if (change != DataChange::restored) state_ = {};
}

ui::ListView::DataSource ConfigLike::listSource() {
  ui::ListView::DataSource source;
  source.sectionCount = [] {
    return kSectionCount;
  };
  source.rowCount = [](int section) {
    return section >= 0 && section < kSectionCount ? 1 : 0;
  };
  // The spacing is added after scaling, while the cell builders size their content to the scaled
  // height alone; the difference stays as a gap below the content.
  source.rowHeight = [this](ui::ListView::Row row) {
    return ctx().page.dp(sectionHeight(row.section)) + kRowSpacing;
  };
  source.cellKind = [](ui::ListView::Row row) -> std::string {
    switch (row.section) {
      case kTitleSection:
        return "TitleType";
      case kSpaceSection:
        return "SpaceType";
      default:
        return "ResourceType";
    }
  };
  source.buildCell = [this](ui::View& cell, ui::ListView::Row row) {
    switch (row.section) {
      case kTitleSection:
        return buildTitleCell(cell, row);
      case kSpaceSection:
        return;
      default:
        return buildPictureCell(cell);
    }
  };
  return source;
}

std::optional<std::string> ConfigLike::saveCheck() {
  Json& like = mutableData();
  if (!textPresent(like, "title")) return kTitleMissing;
  if (!textPresent(like, "likeImage")) return kPictureMissing;
  const Json* multiple =
      like.is_object() && like.contains("likeMultiple") ? &like["likeMultiple"] : nullptr;
  // Absent, null and empty text become 1; any other value, 0 included, is kept.
  if (multiple == nullptr || multiple->is_null() || *multiple == "") like["likeMultiple"] = 1;
  return std::nullopt;
}

void ConfigLike::addFormFields(Form& form) const {
  const Json& like = data();
  form["t"] = typeText(type());
  form["title"] = rec::asText(like, "title").value_or("");
  form["participatePrice"] = kFreePrice;
  form["payCurrency"] = "1";
  form["likeImage"] = rec::asText(like, "likeImage").value_or("");
  // `[]` on a const Json cannot insert a missing key, so the key must already exist here.
  form["likeMultiple"] = like["likeMultiple"];
}

// --- cells --------------------------------------------------------------------

void ConfigLike::addLock(ui::View& content) {
  if (!locked()) return;
  PageContext& page = ctx().page;
  const ui::Rect row = content.frame();
  const double size = page.dp(kIconSize);
  // Centres the icon in the trailing area: with a row 300 wide, an area of 40 and an icon of 20
  // after scaling, x is 300 - 40 + 10 = 270.
  ui::image(content, page.asset("TULVA_ICON_LOCK"))
      .at({row.w - page.dp(kTrailingArea) + (page.dp(kTrailingArea) - size) / 2, (row.h - size) / 2,
           size, size})
      .fit();
}

void ConfigLike::buildTitleCell(ui::View& cell, ui::ListView::Row row) {
  PageContext& page = ctx().page;
  ui::View& content =
      *ui::view(cell).at({0, 0, cell.frame().w, page.dp(kTitleHeight)}).background(kCellColor);
  const double h = content.frame().h;
  const double w = content.frame().w;
  ui::label(content, str::TULVA_CONGIF_LIKE_TITLE_TEXT, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  ui::TextField* field =
      ui::field(content, kFieldStyle)
          .at({page.dp(kFieldLeft), 0, w - page.dp(kFieldLeft + kTrailingArea), h})
          .hint(str::TULVA_CONGIF_LIKE_TITLE_HINT)
          .maxLength(kTitleLength)
          .text(rec::asText(data(), "title").value_or(""))
          .enabled(!locked())
          .tag("config_like_title");
  field->onBeginEditing(guard().wrap([this, field, row] {
    // Only the half-height console's panel sits low enough to need moving.
    const bool half = consoleLayout(ctx().page.metrics) == ConsoleLayout::portraitHalfScreen;
    keepAboveKeyboard(*field, row, half ? PanelToMove::frame : PanelToMove::none);
  }));
  field->onEndEditing(guard().wrap([this](const std::string& text) {
    // Text is dropped if the frame was locked before editing ended, so a late end of editing
    // cannot change locked data.
    if (!locked() && data().is_object()) mutableData()["title"] = text;
    keyboardDismissed();
  }));
  addLock(content);
}

void ConfigLike::buildPictureCell(ui::View& cell) {
  PageContext& page = ctx().page;
  ui::View& content =
      *ui::view(cell).at({0, 0, cell.frame().w, page.dp(kPictureRowHeight)}).background(kCellColor);
  const double h = content.frame().h;
  const double w = content.frame().w;
  const double pictureSize = page.dp(kPictureSize);
  const std::string pic = rec::asText(data(), "likeImage").value_or("");
  ui::label(content, kPictureLabel, kLabelStyle)
      .at({page.dp(kInset), 0, page.dp(kFieldLeft - kInset), h});
  // Ends where the trailing area begins, leaving that area to the lock icon. A radius of half the
  // side makes the box a circle.
  ui::Builder<ui::View> box = ui::view(content)
                                  .at({w - page.dp(kTrailingArea) - pictureSize,
                                       (h - pictureSize) / 2, pictureSize, pictureSize})
                                  .background(kPictureColor)
                                  .corner(pictureSize / 2)
                                  .clips()
                                  .tag("config_like_pic");
  // A reload ends the look a failed upload left; a pending one keeps it.
  state_.failedLookShown = false;
  // Tested before the stored picture, so replacing an existing one shows the loading look until no
  // upload is pending.
  if (state_.uploadsPending > 0) {
    ui::image(*box, page.asset(kPictureLoading)).at({0, 0, pictureSize, pictureSize}).fill();
  } else if (!pic.empty()) {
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
  addLock(content);
  if (!locked()) box.onTap(guard().wrap([this] { onPictureClick(); }));
}

void ConfigLike::onPictureClick() {
  // The tap handler stays on a box built while unlocked, so the lock is checked again at tap time.
  if (locked()) return;
  PictureUpload report;
  // Whether this sequence got as far as a picked file (a closed picker
  // fails before that, with nothing pending).
  auto picked = std::make_shared<bool>(false);
  // Ends this sequence's share of the count at most once: `exchange` clears the flag, so a second
  // call returns false. It also returns false when the count was reset meanwhile. With two uploads
  // pending, the first to end takes the count from 2 to 1 and the box keeps loading.
  const auto ended = [this, picked] {
    if (!std::exchange(*picked, false) || state_.uploadsPending == 0) return false;
    --state_.uploadsPending;
    return true;
  };
  report.picked = [this, picked] {
    *picked = true;
    ++state_.uploadsPending;
    reloadList();
  };
  report.uploaded = [this, ended](const std::string& url) {
    // Runs before the reload, which would otherwise still see this upload as pending, and before
    // the early return, so the count drops even without an object to store the url in.
    ended();
    if (!data().is_object()) return;
    mutableData()["likeImage"] = url;
    reloadList();
  };
  report.failed = [this, ended] {
    // Left as it is: the box shows the loading look until the list reloads.
    if (ended()) state_.failedLookShown = true;
  };
  pickAndUploadPicture(ctx(), guard(), std::move(report));
}

}  // namespace tulva::console
