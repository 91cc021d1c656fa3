#pragma once

#include <memory>
#include <string>

#include "foundation/page.h"
#include "platform/host.h"

namespace tulva {

// Loads a page by its short name: "overlay" (tulva_active_main), "console"
// (tulva_main) or "lottery" (tulva_active_draw), running its load-time code
// on `host`. Null for a name this build does not know.
std::unique_ptr<Page> openPage(const std::string& name, platform::Host& host);

}  // namespace tulva
