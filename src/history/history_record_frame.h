#pragma once

// The frame the four record pages (vote, lottery, like, riddle) share: the
// history panel with the page's title, a plain list beneath the header whose
// sections each record page describes, the three kinds of row a record page
// shows (info rows, spacers, link rows), and loading a record by its id.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "foundation/callback_guard.h"
#include "history/history_panel.h"
#include "ui/list_view.h"

namespace tulva::history {

using Json = nlohmann::json;

// Row heights in design units.
inline constexpr double kInfoRowHeight = 40;
inline constexpr double kSpacerHeight = 10;
inline constexpr double kLinkRowHeight = 50;
// Rows stand this far apart, in design units.
inline constexpr double kRowGap = 1;

// One section of a record page's list: its cell kind, how many rows, how
// high each is (design units) and what a row shows.
struct RecordSection {
  std::string kind;
  int rows = 0;
  double height = 0;
  std::function<void(ui::View& cell, int row)> build;
};

class RecordFrame {
 public:
  // `sections` is asked again at every reload, so it describes the record
  // the page holds at that moment.
  RecordFrame(console::ConsoleContext& ctx, const std::string& name, const std::string& title,
              std::function<void()> onBack, std::function<std::vector<RecordSection>()> sections);

  // Lays the rows out again from the sections.
  void reload();
  // The panel in its place for the current screen, the list under its
  // header again.
  void layout();

  ui::ListView& list() { return *list_; }

 private:
  PageContext& page_;
  HistoryPanel panel_;
  std::function<std::vector<RecordSection>()> sections_;
  std::vector<RecordSection> shown_;
  ui::ListView* list_ = nullptr;
};

// The hint of every record page's start-time row.
inline constexpr const char* kStartTimeHint = "开始时间";

// Row builders for the sections' `build`: an info row (grey hint at the
// left, the value beside it; "" leaves the value empty), a spacer, and a
// link row (centred text in the link colour; `onTap` is handed to the host,
// so the caller guards it).
void infoRow(const PageContext& page, ui::View& cell, const std::string& hint,
             const std::string& value);
void spacer(ui::View& cell);
void linkRow(ui::View& cell, const std::string& text, std::function<void()> onTap);

// GET `address` with the query {streamer_token, _id}; `done` gets the record
// (the reply's `data`) when the reply succeeded with an object, and is not
// called otherwise. The caller guards `done`.
void loadRecord(PageContext& page, const std::string& address, const std::string& id,
                std::function<void(const Json& record)> done);

// What an info row shows for a count: the whole number in full (never
// shortened with "万"), or "" for anything that is not a number.
std::string wholeNumberText(const Json& record, const char* key);
// `ads.title` of a record, or "".
std::string adsTitle(const Json& record);
// The start time of a record ("%Y-%m-%d %H:%M"), or "" without a number.
std::string startTime(const Json& record);

}  // namespace tulva::history
