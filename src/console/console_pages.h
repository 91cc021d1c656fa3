#pragma once

// The page objects of one loaded console, named as documented. The console
// page (tulva_main) owns one ConsolePages; each page object keeps the
// ConsoleContext and reaches the pages it opens through `ctx.pages`.
// Members are constructed in declaration order and destroyed in reverse, so
// a page that another page closes from its own onDestroy is declared after
// it.
//
// Members, as the pages land: interaction (type list), exist (resource
// list), guide, config (editor frame), config_vote, config_riddle,
// config_draw, config_like, history, history_vote, history_draw,
// history_like, history_riddle, history_user_list.

#include "console/console_context.h"
#include "console/tulva_exist.h"
#include "console/tulva_guide.h"
#include "console/tulva_head.h"
#include "console/tulva_main.h"

namespace tulva::console {

struct ConsolePages {
  explicit ConsolePages(ConsoleContext& ctx)
      : context(ctx), head(ctx), interaction(ctx), exist(ctx), guide(ctx) {}
  ConsolePages(const ConsolePages&) = delete;
  ConsolePages& operator=(const ConsolePages&) = delete;

  ConsoleContext& context;
  Head head;  // the header bar every console and history page builds
  Interaction interaction;
  Exist exist;
  Guide guide;
};

}  // namespace tulva::console
