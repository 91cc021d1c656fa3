#pragma once

// What the overlay page lends its widgets: the loaded page (host, metrics,
// endpoints, scene), the dispatcher's removeCurrentID, and the other page
// objects a widget talks to. The overlay page owns every page object and
// fills these pointers once, before any entry function runs; none is ever
// null while the page lives.

#include <string>

#include "foundation/page_context.h"

namespace tulva::overlay {

class ActiveVote;
class ActiveLike;
class ActiveRiddleClient;
class ActiveRiddleUserList;
class ActiveRiddleAnchor;
class ActiveRiddleAnchorDraw;

// The dispatcher's side of the widgets' closing contract.
class CurrentIdRegistry {
 public:
  virtual ~CurrentIdRegistry() = default;
  // Clears the key of interaction type 1, 3 or 4; `id` is not compared.
  virtual void removeCurrentID(int type, const std::string& id) = 0;
};

struct OverlayContext {
  PageContext& page;
  CurrentIdRegistry* active_main = nullptr;
  ActiveVote* activeVote = nullptr;
  ActiveLike* active_like = nullptr;
  ActiveRiddleClient* active_riddle_client = nullptr;
  ActiveRiddleUserList* active_riddle_user_list = nullptr;
  ActiveRiddleAnchor* active_riddle_anchor = nullptr;
  ActiveRiddleAnchorDraw* active_riddle_anchor_draw = nullptr;
};

}  // namespace tulva::overlay
