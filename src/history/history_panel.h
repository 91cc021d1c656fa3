#pragma once

// The place and the header every history page shares: a panel in the console
// layout's place on the console's root view (above whatever lies there), a
// header bar of create type 0 across its top, and the content area beneath.
// Destroying the HistoryPanel removes the header and the panel, so a page
// that keeps one in its `Views` closes with `views_.reset()`.

#include <functional>
#include <string>

#include "console/console_context.h"
#include "console/tulva_head.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::history {

class HistoryPanel {
 public:
  // `name` (the page object's name) tags the panel, so scenarios and tests
  // find each page. `onBack` runs when the header's back button is tapped;
  // it is handed to the host, so the caller guards it. An empty `title`
  // leaves the header's first title standing.
  HistoryPanel(console::ConsoleContext& ctx, const std::string& name, const std::string& title,
               std::function<void()> onBack);
  ~HistoryPanel();
  HistoryPanel(const HistoryPanel&) = delete;
  HistoryPanel& operator=(const HistoryPanel&) = delete;

  ui::View& panel() { return *panel_; }
  // Puts the panel in the console layout's place for the current screen
  // and its header across it; the page then lays out its content again.
  void layout();
  // Below the header, in the panel's coordinates.
  ui::Rect contentFrame() const;
  // The header's right label (the history list shows the selected type in it).
  ui::Label& rightLabel();

 private:
  console::ConsoleContext& ctx_;
  ui::View* panel_ = nullptr;
  console::HeadObj headObj_;
};

}  // namespace tulva::history
