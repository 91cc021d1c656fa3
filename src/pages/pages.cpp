/*
 * Maps a short page name to a newly built page on the given host, owned by the caller; names must
 * match exactly, case included.
 */
#include "pages/pages.h"

#include "console/tulva_main.h"
#include "overlay/tulva_active_draw.h"
#include "overlay/tulva_active_main.h"

namespace tulva {

std::unique_ptr<Page> openPage(const std::string& name, platform::Host& host) {
  if (name == "overlay") return std::make_unique<overlay::OverlayPage>(host);
  if (name == "console") return std::make_unique<console::ConsolePage>(host);
  if (name == "lottery") return std::make_unique<overlay::LotteryPage>(host);
  return nullptr;
}

}  // namespace tulva
