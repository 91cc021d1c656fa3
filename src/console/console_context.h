#pragma once

// What the console page lends its page objects: the loaded page (host,
// metrics, endpoints, scene), the console's root view, and the console's
// page objects, which open one another as the streamer moves through the
// console (type list -> resource list -> editor frame -> editor; header ->
// history -> record -> participants).
//
// Every console and history page places its panel by the console layout,
// chosen from the screen metrics when the page is built.

#include "foundation/page_context.h"
#include "ui/list_view.h"
#include "ui/view.h"

namespace tulva::console {

enum class ConsoleLayout { portraitFullScreen, portraitHalfScreen, landscape };

inline ConsoleLayout consoleLayout(const ScreenMetrics& metrics) {
  if (metrics.isPortraitFullScreen) return ConsoleLayout::portraitFullScreen;
  if (metrics.isPortrait) return ConsoleLayout::portraitHalfScreen;
  return ConsoleLayout::landscape;
}

// Where a console page's panel sits: the whole screen, the lower half, or a
// square of the short side at the right edge.
inline ui::Rect consolePanelFrame(const ScreenMetrics& metrics) {
  const double w = metrics.screenWidth;
  const double h = metrics.screenHeight;
  switch (consoleLayout(metrics)) {
    case ConsoleLayout::portraitFullScreen:
      return {0, 0, w, h};
    case ConsoleLayout::portraitHalfScreen:
      return {0, h / 2, w, h / 2};
    case ConsoleLayout::landscape:
      return {w - h, 0, h, h};
  }
  return {0, 0, w, h};
}

// Moves a page's list to `frame` when its panel is laid out again. The rows
// were built for the list's width, so a new width builds them again; a new
// height only lays out the rows that come into view.
inline void placeList(ui::ListView& list, const ui::Rect& frame) {
  const bool newWidth = list.frame().w != frame.w;
  list.setFrame(frame);
  if (newWidth) list.reloadData();
}

// Every page object of one loaded console, named as documented; defined in
// console_pages.h, which a page's .cpp includes to reach the pages it opens.
struct ConsolePages;

struct ConsoleContext {
  PageContext& page;
  ConsolePages& pages;
  // The console's root view (`totalView`), from the type list's onCreate to
  // its onDestroy; later pages add their panels to it. Null otherwise.
  ui::View* totalView = nullptr;
};

}  // namespace tulva::console
