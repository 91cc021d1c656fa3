#pragma once

// The guide page, page object `guide`: the numbered rules of the type under
// `TULVA_CONFIG_RESOURCE_TYPE`, opened from the resource list's guide
// button. Its back button closes it; the start sequence closes it with the
// rest of the console.
//
// Contents:
//   open     show (chooses the type's lines, builds through onCreate)
//   close    onDestroy

#include <optional>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "console/tulva_head.h"
#include "foundation/callback_guard.h"
#include "ui/list_view.h"
#include "ui/view.h"

namespace tulva::console {

class Guide {
 public:
  explicit Guide(ConsoleContext& ctx);
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // --- open ---
  // Takes the lines of type "1" to "4"; any other type keeps the lines
  // chosen before (none after a close). While open, a second call does
  // nothing.
  void show();
  void onCreate();

  // --- layout: the panel in its place for the current screen, its header
  // and list laid out again ---
  void layoutPanel();

  // --- close: a second call does nothing ---
  void onDestroy();

  // --- for other pages, hosts and tests ---
  ui::View* panel() const { return views_ ? views_->panel : nullptr; }
  const std::vector<std::string>& lines() const { return state_.lines; }

 private:
  struct Views {
    ui::View* panel = nullptr;
    HeadObj headObj;
    ui::ListView* list = nullptr;
  };
  struct State {
    std::vector<std::string> lines;  // the rules shown, dropped at close
  };

  // A line's row: two lines of text when its UTF-8 length would not fit.
  bool needsTwoLines(const std::string& line) const;

  ConsoleContext& ctx_;
  std::optional<Views> views_;
  State state_;
  CallbackGuard guard_;
};

}  // namespace tulva::console
