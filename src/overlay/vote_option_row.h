#pragma once

// The vote's options side by side: per option a picture, its title, a
// results strip over the picture's foot and a crown over its corner. The
// row shows the results as the vote record chose (shares or counts),
// crowns the leaders at the end and takes a watcher's vote by a tap.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/callback_guard.h"
#include "foundation/page_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

class VoteOptionRow {
 public:
  // One item per entry of `options` (a list, or null for none) on `panel`.
  void build(PageContext& ctx, ui::View& panel, const nlohmann::json* options);
  std::size_t size() const { return items_.size(); }

  // A tap on an option then calls `tapped(index)` through `guard`.
  void enableTaps(const CallbackGuard& guard, const std::function<void(std::size_t)>& tapped);
  void disableTaps();
  // Each option's count (one per option) on its strip, as its share of the
  // total in whole percent or as the count itself.
  void showResults(const std::vector<double>& counts, bool percent);
  // Crowns the options with the most votes: ties share the crown, and
  // nobody leads a vote without votes.
  void crown(const std::vector<double>& counts);

  // Spreads the items evenly across the panel's width, narrower when they
  // do not fit.
  void layout(const PageContext& ctx, double panelWidth);

 private:
  struct Item {
    ui::View* item = nullptr;
    ui::Image* picture = nullptr;
    ui::Label* title = nullptr;
    ui::View* strip = nullptr;  // the results strip over the picture
    ui::Label* result = nullptr;
    ui::Image* crown = nullptr;
  };
  ui::View* row_ = nullptr;
  std::vector<Item> items_;
};

}  // namespace tulva::overlay
