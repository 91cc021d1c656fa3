/*
 * Shows one record as a sectioned list inside a history panel, and supplies the row builders, the
 * record request and the field formatting for such pages. A reload asks the page's callback for
 * its sections, keeps them as a snapshot and has the list read row counts, heights, kinds and cell
 * contents from it. The formatters turn missing or unusable fields into empty text, so a page can
 * build its rows without checking them first.
 */
#include "history/history_record_frame.h"

#include <cmath>
#include <cstdio>

#include "foundation/tulva_colors.h"
#include "foundation/tulva_common.h"
#include "foundation/tulva_dimens.h"
#include "foundation/tulva_record.h"
#include "foundation/tulva_string.h"
#include "ui/build.h"

namespace tulva::history {

namespace {

constexpr double kSideMargin = 16;
constexpr double kHintWidth = 90;
constexpr ui::Color kLinkColor = 0xFF3B7CFF;

const ui::TextStyle kHintStyle{dimens::TULVA_GANE_TEXT_SIZE_14, colors::TULVA_COLOR_GAME_SUBTITLE};
const ui::TextStyle kValueStyle{dimens::TULVA_GANE_TEXT_SIZE_14, colors::TULVA_COLOR_GAME_TITLE};
const ui::TextStyle kLinkStyle{dimens::TULVA_GANE_TEXT_SIZE_14, kLinkColor, false,
                               ui::TextAlign::center};

}  // namespace

// The constructor ends with a reload, so `sections` already runs here: whatever it reads must be
// ready before the frame is built, and it cannot rely on the finished frame.
RecordFrame::RecordFrame(console::ConsoleContext& ctx, const std::string& name,
                         const std::string& title, std::function<void()> onBack,
                         std::function<std::vector<RecordSection>()> sections)
    : page_(ctx.page), panel_(ctx, name, title, std::move(onBack)), sections_(std::move(sections)) {
  const double gap = page_.dp(kRowGap);
  // The list calls these while it lays rows out, always from inside a call
  // this frame makes or a scroll of its own list, both of which end with the
  // frame (the list is removed with the panel).
  list_ = ui::list(panel_.panel())
              .at(panel_.contentFrame())
              .tag("history_record_list")
              .background(colors::TULVA_COLOR_INTERACTION_DIVIDER);
  list_->setDataSource({
      .sectionCount = [this] { return static_cast<int>(shown_.size()); },
      .rowCount = [this](int s) { return shown_[static_cast<size_t>(s)].rows; },
      .rowHeight =
          [this, gap](ui::ListView::Row r) {
            // The section's height is in design units and is scaled here, while `gap` was scaled
            // once in the constructor. buildCell takes the same gap off again, so the body gets
            // exactly the section's own height.
            return page_.dp(shown_[static_cast<size_t>(r.section)].height) + gap;
          },
      .cellKind =
          [this](ui::ListView::Row r) { return shown_[static_cast<size_t>(r.section)].kind; },
      .buildCell =
          [this, gap](ui::View& cell, ui::ListView::Row r) {
            // The gap below each row shows the list's divider colour.
            ui::Rect frame = cell.frame();
            auto* body = ui::view(cell)
                             .at({0, 0, frame.w, std::max(0.0, frame.h - gap)})
                             .background(colors::TULVA_COLOR_GAME_BACKGROUND)
                             .get();
            const RecordSection& section = shown_[static_cast<size_t>(r.section)];
            // A section without a builder still gets its rows, as blank bodies.
            if (section.build) section.build(*body, r.row);
          },
  });
  reload();
}

void RecordFrame::reload() {
  // The snapshot is replaced before the list reloads, because the list's callbacks index `shown_`
  // by section.
  shown_ = sections_();
  list_->reloadData();
}

void RecordFrame::layout() {
  // The panel moves first, since contentFrame() is derived from its new frame. The sections are
  // not asked for again here.
  panel_.layout();
  console::placeList(*list_, panel_.contentFrame());
}

void infoRow(const PageContext& page, ui::View& cell, const std::string& hint,
             const std::string& value) {
  const double h = cell.frame().h;
  // The value column starts at 16 + 90 = 106 design units. At scale 1, a cell 375 wide leaves 375
  // - 106 - 16 = 253 for the value.
  const double valueLeft = page.dp(kSideMargin + kHintWidth);
  ui::label(cell, hint, kHintStyle).at({page.dp(kSideMargin), 0, page.dp(kHintWidth), h});
  ui::label(cell, value, kValueStyle)
      .at({valueLeft, 0, std::max(0.0, cell.frame().w - valueLeft - page.dp(kSideMargin)), h});
}

void spacer(ui::View& cell) {
  cell.setBackgroundColor(colors::TULVA_COLOR_INTERACTION_DIVIDER);
}

void linkRow(ui::View& cell, const std::string& text, std::function<void()> onTap) {
  const ui::Rect frame = cell.frame();
  // The tap belongs to the cell, so the whole row responds and not just the words.
  cell.onTap(std::move(onTap));
  ui::label(cell, text, kLinkStyle).at({0, 0, frame.w, frame.h});
}

// `done` runs only for a reply with status 0 and an object under `data`; on any other outcome
// nothing is called, so the caller is not told of a failure. The record is lent from a local value
// of the reply handler, so `done` must copy whatever it keeps.
void loadRecord(PageContext& page, const std::string& address, const std::string& id,
                std::function<void(const Json& record)> done) {
  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::get;
  request.url = address;
  // Without a cached token the request still goes out, just without that parameter.
  if (auto token = page.host.cacheRead(keys::TULVA_CONFIG_STREAMER_TOKEN)) {
    request.query["streamer_token"] = *token;
  }
  request.query["_id"] = id;
  page.host.send(std::move(request),
                 [done = std::move(done)](const Json& reply, const Json& error) {
                   if (!error.is_null()) return;
                   const Json decoded = toTable(reply);
                   if (!rec::isSuccess(decoded)) return;
                   const Json* record = rec::object(decoded, "data");
                   if (record != nullptr && record->is_object()) done(*record);
                 });
}

std::string wholeNumberText(const Json& record, const char* key) {
  const auto value = rec::numeric(record, key);
  if (!value || !std::isfinite(*value)) return "";
  char text[400];
  // Truncating first stops "%.0f" from rounding up: 12.9, as a number or as text, gives "12" and
  // not "13". The buffer has room for the largest finite double, which has 309 digits.
  std::snprintf(text, sizeof text, "%.0f", std::trunc(*value));
  return text;
}

std::string adsTitle(const Json& record) {
  const Json* ads = rec::object(record, "ads");
  return ads != nullptr ? rec::text(*ads, "title").value_or("") : "";
}

std::string startTime(const Json& record) {
  const auto created = rec::number(record, "created");
  // The bound keeps the cast below well inside the 64-bit range, as converting a double that does
  // not fit is undefined. A time sent as text counts as missing, unlike in wholeNumberText.
  if (!created || !std::isfinite(*created) || std::abs(*created) > 9.2e15) return "";
  return timeFormat(static_cast<std::int64_t>(*created));
}

}  // namespace tulva::history
