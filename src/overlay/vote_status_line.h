#pragma once

// The bar under the vote's options and its line, in one of three looks: a plain text
// (the price, a hint, a thank-you), the streamer's end button (dimmed and
// deaf while its request is on the way) or the ended badge.

#include <functional>
#include <string>

#include "foundation/page_context.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::overlay {

class VoteStatusLine {
 public:
  enum class Look { plain, endButton, ended };

  // The bar with its line, on the vote's panel.
  void build(ui::View& panel);
  // Shows `text` in `look`; a tap on the end button calls `onEnd`.
  void set(Look look, const std::string& text, bool waiting, std::function<void()> onEnd);
  // The bar spans the panel; a plain text spans the bar, a button or badge
  // stands in its middle.
  void layout(const PageContext& ctx, double panelWidth);

 private:
  ui::View* bar_ = nullptr;
  ui::Label* line_ = nullptr;
  Look look_ = Look::plain;
};

}  // namespace tulva::overlay
