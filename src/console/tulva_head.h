#pragma once

// The header bar `head` that every console and history page starts with: a
// back button at the left, a centred title, and either a text button at the
// right (create type 0) or a guide button and a new button (create type 1).
//
// One `Head` serves the whole console; each page keeps the `HeadObj` that
// `show` hands back (in its struct of views) and sets texts and handlers
// through the accessors:
//
//   views.headObj = ctx.pages.head.show(*views.panel, width, Head::kRightLabel);
//   ctx.pages.head.textCenter(TULVA_GUIDE_TEXT, views.headObj);
//   ctx.pages.head.backView(views.headObj).onTap(guard_.wrap([this] { onDestroy(); }));
//   ...
//   ctx.pages.head.onDestroy(views.headObj);  // before the panel goes
//
// Contents, in the order a page uses them:
//   header heights    headY, appendY, headContentHeight (fixed at page load)
//   building          show, layout
//   texts             textCenter, textRight
//   parts             backView, centerLabel, rightLabel, guideView, newView
//   closing           onDestroy

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_context.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/view.h"

namespace tulva::console {

// One page's header. The pointers are views inside the page's panel (null
// where this header's create type has no such part); `detached` keeps the
// stand-ins that the accessors made for missing parts, which lie outside
// the scene, so a handler or text set on them shows nowhere.
struct HeadObj {
  double localWidth = 0;
  ui::View* bar = nullptr;
  ui::Label* centerLabel = nullptr;
  ui::View* leftBackView = nullptr;
  ui::Image* leftBackImage = nullptr;
  ui::Label* rightLabel = nullptr;
  ui::View* guideView = nullptr;
  ui::Image* guideImage = nullptr;
  ui::View* newView = nullptr;
  ui::Image* newImage = nullptr;

  struct Detached {
    std::unique_ptr<ui::Image> backView;
    std::unique_ptr<ui::Label> centerLabel;
    std::unique_ptr<ui::Label> rightLabel;
    std::unique_ptr<ui::Image> guideView;
    std::unique_ptr<ui::Image> newView;
  } detached;
};

class Head {
 public:
  // What a header holds besides its back button and title.
  static constexpr int kRightLabel = 0;    // console, editor frame, guide, history
  static constexpr int kGuideAndNew = 1;   // resource list
  static constexpr int kBackAndTitle = 2;  // any other number: nothing more

  explicit Head(ConsoleContext& ctx);
  Head(const Head&) = delete;
  Head& operator=(const Head&) = delete;

  // --- header heights, fixed when the console loads ---
  // Offset of the bar from its page's top: 44 on iOS in portrait full
  // screen with a home-indicator inset, else 0 (plain points).
  double headY() const { return headY_; }
  // Offset of the bar's items inside the bar: 20 on iOS in portrait full
  // screen without the inset (the status bar), else 0 (plain points).
  double appendY() const { return appendY_; }
  // 44 design units + appendY + headY: where a page's content starts.
  double headContentHeight() const { return headContentHeight_; }
  // Where the type list, the resource list and the guide put their list
  // in a panel: under the header, and in portrait full screen 10 design
  // units lower.
  ui::Rect listFrame(const ui::Rect& panel) const;

  // --- building ---
  // Builds a header `localWidth` wide into `panel`. Colours and icons follow
  // the console layout at the time of the call: light parts on the header
  // colour in portrait full screen, dark parts on white otherwise.
  HeadObj show(ui::View& panel, double localWidth, int createType = kRightLabel);
  // Places the header's parts for a panel `localWidth` wide (when the
  // window grows, the panel is laid out again); texts and handlers stay.
  void layout(HeadObj& headObj, double localWidth);

  // --- texts: ignored when the header has no such label or no text ---
  void textCenter(const std::optional<std::string>& text, HeadObj& headObj);
  void textRight(const std::optional<std::string>& text, HeadObj& headObj);

  // --- parts; a part the header lacks is made detached and kept ---
  ui::View& backView(HeadObj& headObj);
  ui::Label& centerLabel(HeadObj& headObj);
  ui::Label& rightLabel(HeadObj& headObj);
  ui::View& guideView(HeadObj& headObj);
  ui::View& newView(HeadObj& headObj);

  // --- closing ---
  // Removes the bar from its panel and forgets the parts. Call it before the
  // panel is removed; a second call does nothing.
  void onDestroy(HeadObj& headObj);

 private:
  ConsoleContext& ctx_;
  double headY_ = 0;
  double appendY_ = 0;
  double headContentHeight_ = 0;
};

}  // namespace tulva::console
