#pragma once

// What the overlay page lends its widgets: the loaded page (host, metrics,
// endpoints, scene) and the dispatcher's side of the closing contract. A
// widget reaches nothing else of the page: what it opens over itself (the
// riddle's winners list and lottery settings panel) it owns.

#include <string>

#include "foundation/page_context.h"

namespace tulva::overlay {

// The dispatcher's side of the widgets' closing contract.
class CurrentIdRegistry {
 public:
  virtual ~CurrentIdRegistry() = default;
  // Clears the key of interaction type 1, 3 or 4; `id` is not compared.
  virtual void removeCurrentID(int type, const std::string& id) = 0;
};

struct OverlayContext {
  PageContext& page;
  CurrentIdRegistry& active_main;
};

}  // namespace tulva::overlay
