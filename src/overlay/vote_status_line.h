#pragma once

// The line under the vote's options, in one of three looks: a plain text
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

  void build(ui::View& bar);
  // Shows `text` in `look`; a tap on the end button calls `onEnd`.
  void set(Look look, const std::string& text, bool waiting, std::function<void()> onEnd);
  // A plain text spans the bar; a button or badge stands in its middle.
  void layout(const PageContext& ctx, double barWidth, double barHeight);

 private:
  ui::Label* line_ = nullptr;
  Look look_ = Look::plain;
};

}  // namespace tulva::overlay
